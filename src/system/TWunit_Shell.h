#pragma once
// Ties the program to the desktop: an autostart entry that starts it when the
// user logs on, a desktop entry "Defrag with ..." that file managers offer for
// disk images and block devices, opening web pages and files, and the two
// helpers of 32-bit programs on 64-bit Windows, which have nothing to do here.
//
// The entries are freedesktop files: the start-up entry is
// $XDG_CONFIG_HOME/autostart/<value name>.desktop, the drive-menu entry
// $XDG_DATA_HOME/applications/<verb name>-defrag.desktop. Use64View is kept
// for the callers' sake and changes nothing.

#include <string>

#include "platform/TWWow64.h"

// The show command of ShellOpen: a normal window.
constexpr int SW_SHOWNORMAL = 1;

// Writes the start-up entry that runs ExecutablePath without switches; true when it exists afterwards.
bool AddStartupEntry(bool Use64View, const std::string& ValueName, const std::string& ExecutablePath);
// True only when the entry existed and was deleted.
bool RemoveStartupEntry(bool Use64View, const std::string& ValueName);
// Writes the drive-menu entry with MenuText that runs ExecutablePath without switches; true when it exists
// afterwards.
bool AddMyComputerEntry(bool Use64View, const std::string& MenuText, const std::string& VerbName,
                        const std::string& ExecutablePath);
// True only when the entry existed and was deleted.
bool RemoveMyComputerEntry(bool Use64View, const std::string& VerbName);

// The files of the two entries.
std::string StartupEntryFile(const std::string& ValueName);
std::string MyComputerEntryFile(const std::string& VerbName);
// An Exec= value that starts Path with no arguments, escaped as desktop entries require.
std::string DesktopExecValue(const std::string& Path);

class TWWindowsInfo {
 public:
  TWWindowsInfo() = delete;
  // False: no 32-bit emulation with redirected system folders here.
  static bool IsWow64() { return ::IsWow64(); }
};

class TWX64Redirection {
 public:
  TWX64Redirection() = delete;
  // Nothing to switch: always true.
  static bool SetRedirectionOff(bool Off);
};

class TWProcess {
 public:
  TWProcess() = delete;
  // Hands a web address or a file to the desktop's opener; the result is not reported.
  static void ShellOpen(const std::string& Target, int ShowCommand = SW_SHOWNORMAL);
};

inline bool SetRedirectionOff(bool Off) {
  return TWX64Redirection::SetRedirectionOff(Off);
}
inline void ShellOpen(const std::string& Target, int ShowCommand = SW_SHOWNORMAL) {
  TWProcess::ShellOpen(Target, ShowCommand);
}
