#pragma once
// Power services for tests: the mains state is whatever the test sets, and
// keeping the computer awake always succeeds.

#include <cstdint>

#include "platform/IPower.h"

class TFakeMains : public IPower {
 public:
  bool GetSystemPowerStatus(SYSTEM_POWER_STATUS& Out) override {
    Out.ACLineStatus = Mains;
    return true;
  }
  std::uint32_t SetThreadExecutionState(std::uint32_t) override { return ES_CONTINUOUS; }
  std::uint8_t Mains = 1;  // 0 on battery
};
