#pragma once
// Start-up steps of the desktop program that need no window: the backup
// privilege, the per-user program lock and the switch set of an unattended run.

#include <string>
#include <vector>

#include "ui/frmMain.h"

// Enables the backup privilege (read and search every file); false when the
// process does not hold it.
bool BackupPrivilegeEnabled();

// A shared lock on a per-user file named after "RODEZEDOZIDARO", held for the
// object's lifetime. Every copy of the program takes it; none is refused.
class TProgramLock {
 public:
  TProgramLock();
  ~TProgramLock();
  TProgramLock(const TProgramLock&) = delete;
  TProgramLock& operator=(const TProgramLock&) = delete;
  bool Held() const { return Handle >= 0; }
  static std::string FileName();

 private:
  int Handle = -1;
};

// The five positional switches (drive, job, tray, close, turn off) after the
// program path in Arguments[0]; armed only when exactly five are given. An
// empty argument ends the list there.
TUnattendedRun ReadSwitches(const std::vector<std::string>& Arguments);
