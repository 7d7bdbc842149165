#pragma once
// Whether the computer runs on battery power. Used through the class
// operations only; the status of the last successful read is kept in PowerStatus.

#include "platform/IPower.h"

enum TWACLineStatus { aclOffline, aclOnline, aclBackup, aclUnknown };

// The last power status read; all zero until the first successful read.
extern SYSTEM_POWER_STATUS PowerStatus;

class TWBattery {
 public:
  TWBattery() = delete;
  // Reads the system's power status into PowerStatus; false (PowerStatus
  // unchanged) when it cannot be read.
  static bool RefreshPowerStatus();
  // Refreshes, then maps the mains state: 0 offline, 1 online, 2 backup, others unknown.
  static TWACLineStatus MainsState();
  // Exactly when the mains state reads offline: an unknown state is not battery.
  static bool OnBattery();
};
