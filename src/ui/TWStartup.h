#pragma once
// Start-up steps of the desktop program that need no window: the backup
// privilege and the per-user program lock.

#include <string>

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
