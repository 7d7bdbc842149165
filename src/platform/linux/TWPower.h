#pragma once
// Power services on Linux. The mains state comes from the power-supply class
// of sysfs (a root folder tests can replace): a mains or USB adapter online
// means mains power; adapters present but all offline, or no adapter and a
// discharging battery, mean battery power; nothing known means unknown.
// Keeping awake takes a logind "sleep:idle" inhibitor over the system bus
// (through libsystemd, loaded at run time); where logind does not answer it
// silently does nothing.

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/IPower.h"

class TLinuxPower : public IPower {
 public:
  // Root: the power-supply folder; empty means $TWDV_POWER_SUPPLY_ROOT, else /sys/class/power_supply.
  explicit TLinuxPower(std::string Root = {});
  ~TLinuxPower() override;
  TLinuxPower(const TLinuxPower&) = delete;
  TLinuxPower& operator=(const TLinuxPower&) = delete;

  bool GetSystemPowerStatus(SYSTEM_POWER_STATUS& Out) override;
  std::uint32_t SetThreadExecutionState(std::uint32_t Flags) override;

  const std::string& Root() const { return SupplyRoot; }
  // Whether an inhibitor is held now.
  bool Inhibiting() const;

 private:
  std::string SupplyRoot;
  mutable std::mutex Lock;
  std::uint32_t State = 0;  // the last state set successfully
  int InhibitFd = -1;
};

// The mains state of a power-supply folder: 0, 1 or 255; -1 when the folder cannot be read.
int ReadMainsState(const std::string& Root);
