#include "ui/TWStartup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "platform/IPrivileges.h"

bool BackupPrivilegeEnabled() {
  return Privileges().HasBackupPrivilege() && Privileges().AdjustBackupPrivilege(true, nullptr);
}

std::string TProgramLock::FileName() {
  const char* Runtime = std::getenv("XDG_RUNTIME_DIR");
  if (Runtime && *Runtime) return std::string(Runtime) + "/RODEZEDOZIDARO.lock";
  return "/tmp/RODEZEDOZIDARO-" + std::to_string(::getuid()) + ".lock";
}

TProgramLock::TProgramLock() {
  Handle = ::open(FileName().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (Handle >= 0 && ::flock(Handle, LOCK_SH | LOCK_NB) != 0) {
    ::close(Handle);
    Handle = -1;
  }
}

TProgramLock::~TProgramLock() {
  if (Handle >= 0) ::close(Handle);
}

TUnattendedRun ReadSwitches(const std::vector<std::string>& Arguments) {
  std::vector<std::string> Given;
  for (const auto& Argument : Arguments) {
    if (Argument.empty()) break;
    Given.push_back(Argument);
  }
  TUnattendedRun Run;
  if (Given.size() != 6) return Run;
  for (char C : Given[1]) Run.Drive += static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  Run.Job = 1;
  if (Given[2] == "-e")
    Run.Job = 2;
  else if (Given[2] == "-o")
    Run.Job = 3;
  else if (Given[2] == "-f")
    Run.Job = 4;
  if (Given[3] == "-t") Run.Flags |= pfHideToTray;
  if (Given[4] == "-c") Run.Flags |= pfCloseWhenDone;
  if (Given[5] == "-s") Run.Flags |= pfTurnOffWhenDone;
  Run.Armed = true;
  return Run;
}
