/*
 * Enables the backup privilege and takes a non-blocking shared flock on a per-user lock file,
 * keeping its descriptor until destruction.
 */
#include "ui/TWStartup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/IPrivileges.h"

bool BackupPrivilegeEnabled() {
  return Privileges().HasBackupPrivilege() && Privileges().AdjustBackupPrivilege(true, nullptr);
}

std::string TProgramLock::FileName() {
  const char* Runtime = std::getenv("XDG_RUNTIME_DIR");
  if (Runtime && *Runtime) return std::string(Runtime) + "/RODEZEDOZIDARO.lock";
  // Without a runtime directory the user id keeps users apart, e.g. uid 1000 gives
  // /tmp/RODEZEDOZIDARO-1000.lock.
  return "/tmp/RODEZEDOZIDARO-" + std::to_string(::getuid()) + ".lock";
}

TProgramLock::TProgramLock() {
  Handle = ::open(FileName().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // A failed open and a lock refused because of an exclusive holder both end with Handle at -1, so
  // Held is false.
  if (Handle >= 0 && ::flock(Handle, LOCK_SH | LOCK_NB) != 0) {
    ::close(Handle);
    Handle = -1;
  }
}

TProgramLock::~TProgramLock() {
  if (Handle >= 0) ::close(Handle);
}
