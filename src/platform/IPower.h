#pragma once
// Power services of the system: the power status (mains or battery) and the
// request that keeps the computer from sleeping while a pass runs.

#include <cstdint>

// The system's power status; the engine reads only ACLineStatus
// (0 offline, 1 online, 2 backup power, 255 unknown).
struct SYSTEM_POWER_STATUS {
  std::uint8_t ACLineStatus = 0;
  std::uint8_t BatteryFlag = 0;
  std::uint8_t BatteryLifePercent = 0;
  std::uint8_t SystemStatusFlag = 0;
  std::uint32_t BatteryLifeTime = 0;
  std::uint32_t BatteryFullLifeTime = 0;
};

// Flags of SetThreadExecutionState.
constexpr std::uint32_t ES_SYSTEM_REQUIRED = 0x00000001u;
constexpr std::uint32_t ES_DISPLAY_REQUIRED = 0x00000002u;
constexpr std::uint32_t ES_CONTINUOUS = 0x80000000u;

class IPower {
 public:
  virtual ~IPower() = default;
  // False when the status cannot be read; Out is then unchanged.
  virtual bool GetSystemPowerStatus(SYSTEM_POWER_STATUS& Out) = 0;
  // ES_CONTINUOUS with ES_SYSTEM_REQUIRED and/or ES_DISPLAY_REQUIRED keeps the
  // computer (and display) awake until a call with ES_CONTINUOUS alone. Returns
  // the previous state, or 0 when the request could not be carried out.
  virtual std::uint32_t SetThreadExecutionState(std::uint32_t Flags) = 0;
};

// The power services in use: the system's unless a test set others.
IPower& Power();
// Replaces the power services (nullptr: back to the system's).
void SetPower(IPower* Replacement);
