#pragma once
// The computer rather than the drive: ending the session or turning the
// computer off, the user's name and folders, and emptying the user's
// temporary folder before a job on the drive that holds it.

#include <functional>
#include <string>

#include "platform/ISession.h"

class TWShutdown {
 public:
  TWShutdown() = delete;
  // Asks the system to end the session or the computer as Flags say; true when it took the request.
  static bool ExitWindowsSession(std::uint32_t Flags);
  // Safe: EWX_LOGOFF; otherwise EWX_LOGOFF with EWX_FORCE.
  static bool LogOff(bool Safe);
  // Safe: EWX_POWEROFF; otherwise EWX_POWEROFF with EWX_FORCE.
  static bool PowerOff(bool Safe);
};

class TWWindowsUser {
 public:
  TWWindowsUser() = delete;
  // The name of the user running the program; empty when it cannot be read.
  static std::string UserName();
};

class TWWindowsEnvironment {
 public:
  TWWindowsEnvironment() = delete;
  // Text with each %NAME% replaced by the variable's value; an undefined one stays as written.
  static std::string ExpandVariables(const std::string& Text);
};

class TWWindowsFolders {
 public:
  TWWindowsFolders() = delete;
  // The system's folder: "/".
  static std::string WindowsFolder();
  // The system's temporary folder: "/tmp/".
  static std::string WindowsTempFolder();
  // The letter whose drives.ini target is the block device that holds the
  // user's temporary folder; 0 when there is none (the normal case: a mounted
  // volume cannot be a job's).
  static char16_t SystemDriveLetter();
  // The first of $TMPDIR, %TMP%, %TEMP% and the home folder that names an
  // existing folder (the system's temporary folder when none does), with a
  // trailing '/'. FromProfile (when given) tells whether it is the home folder.
  static std::string UserTempFolder(bool* FromProfile = nullptr);
};

class TWDirectories {
 public:
  TWDirectories() = delete;
  // Deletes the files of Folder that match Mask ("*.*" is every name), and
  // with Recursive the same in every subfolder, removing each subfolder that
  // ends up empty. Folder itself stays. Nothing outside Folder is touched:
  // symbolic links are removed, never followed, and other file systems
  // mounted inside are left alone. Failures are skipped silently.
  static void DeleteFiles(const std::string& Folder, const std::string& Mask, bool Recursive);
};

// "Cleaning Temporary Files %s:\" for the letter.
std::string CleaningStatusText(char16_t Letter);

// Before a defragmentation or optimisation of JobLetter: when it is the
// SystemDriveLetter and [Advanced] CleanTemp is set, shows the status text and
// empties the user's temporary folder. The home folder, a folder shared by
// several users (sticky or writable by others, as /tmp is) and a folder of
// another user are never emptied.
void CleanTemporaryFiles(char16_t JobLetter,
                         const std::function<void(const std::string& Status)>& ShowStatus);
