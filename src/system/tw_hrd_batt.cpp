/*
 * Reads the power status through Power() into PowerStatus and maps its mains field. A failed read
 * leaves the old status, so before any successful read MainsState reports offline.
 */
#include "system/tw_hrd_batt.h"

SYSTEM_POWER_STATUS PowerStatus{};

bool TWBattery::RefreshPowerStatus() {
  SYSTEM_POWER_STATUS Read = PowerStatus;
  if (!Power().GetSystemPowerStatus(Read)) return false;
  PowerStatus = Read;
  return true;
}

TWACLineStatus TWBattery::MainsState() {
  RefreshPowerStatus();
  switch (PowerStatus.ACLineStatus) {
    case 0:
      return aclOffline;
    case 1:
      return aclOnline;
    case 2:
      return aclBackup;
    default:
      return aclUnknown;
  }
}

bool TWBattery::OnBattery() {
  return MainsState() == aclOffline;
}
