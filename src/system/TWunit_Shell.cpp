/*
 * Writes and removes freedesktop desktop entry files for start-up and the drive menu, and passes
 * open requests to Opener(). Each Add call checks the name and path, builds the entry text with
 * EscapeString and DesktopExecValue, writes it through ReplaceFile, and reports whether a regular
 * file now stands at the path. Each Remove call unlinks only an existing regular file. The
 * Use64View flag and the show command are accepted and ignored.
 */
#include "system/TWunit_Shell.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/IOpener.h"
#include "platform/TWFiles.h"

namespace {

bool Exists(const std::string& FileName) {
  struct stat Info;
  return ::stat(FileName.c_str(), &Info) == 0 && S_ISREG(Info.st_mode);
}

// Values of type string and localestring: their escapes, on one line.
std::string EscapeString(const std::string& Text) {
  std::string Escaped;
  for (char C : Text) {
    if (C == '\\')
      Escaped += "\\\\";
    else if (C == '\n')
      Escaped += "\\n";
    else if (C == '\t')
      Escaped += "\\t";
    else if (C == '\r')
      Escaped += "\\r";
    else
      Escaped += C;
  }
  return Escaped;
}

bool HasControlCharacters(const std::string& Text) {
  for (char C : Text)
    if (static_cast<unsigned char>(C) < 0x20 || C == 0x7f) return true;
  return false;
}

// Writes Text to FileName; true when FileName exists afterwards.
bool WriteEntry(const std::string& FileName, const std::string& Text) {
  ReplaceFile(FileName, Text);
  // Success is judged by the file being there afterwards, not by ReplaceFile; a file left from
  // before also counts.
  return Exists(FileName);
}

bool DeleteEntry(const std::string& FileName) {
  // Only a regular file is unlinked; a missing entry gives false.
  return Exists(FileName) && ::unlink(FileName.c_str()) == 0;
}

}  // namespace

// The path /opt/a$b/50% gives "/opt/a\$b/50%%" with its quotes after the loop, and EscapeString
// then doubles that backslash, giving \\$.
std::string DesktopExecValue(const std::string& Path) {
  // The argument in double quotes, where '"', '`', '$' and '\' take a backslash
  // and '%' is doubled; then the escapes of every string value on top.
  std::string Quoted = "\"";
  for (char C : Path) {
    if (C == '"' || C == '`' || C == '$' || C == '\\') Quoted += '\\';
    if (C == '%') Quoted += '%';
    Quoted += C;
  }
  return EscapeString(Quoted + "\"");
}

std::string StartupEntryFile(const std::string& ValueName) {
  return UserBaseFolder("XDG_CONFIG_HOME", "/.config") + "autostart/" + ValueName + ".desktop";
}

std::string MyComputerEntryFile(const std::string& VerbName) {
  return UserBaseFolder("XDG_DATA_HOME", "/.local/share") + "applications/" + VerbName + "-defrag.desktop";
}

bool AddStartupEntry(bool, const std::string& ValueName, const std::string& ExecutablePath) {
  // A name with '/' would place the file outside the autostart folder, and an empty one would name
  // just ".desktop"; these, and control characters in the path, are refused with false.
  if (ValueName.empty() || ValueName.find('/') != std::string::npos || HasControlCharacters(ExecutablePath))
    return false;
  return WriteEntry(StartupEntryFile(ValueName),
                    "[Desktop Entry]\nType=Application\nName=" + EscapeString(ValueName) +
                        "\nExec=" + DesktopExecValue(ExecutablePath) + "\nX-GNOME-Autostart-enabled=true\n");
}

bool RemoveStartupEntry(bool, const std::string& ValueName) {
  if (ValueName.empty() || ValueName.find('/') != std::string::npos) return false;
  return DeleteEntry(StartupEntryFile(ValueName));
}

bool AddMyComputerEntry(bool, const std::string& MenuText, const std::string& VerbName,
                        const std::string& ExecutablePath) {
  if (VerbName.empty() || VerbName.find('/') != std::string::npos || HasControlCharacters(ExecutablePath))
    return false;
  return WriteEntry(MyComputerEntryFile(VerbName),
                    "[Desktop Entry]\nType=Application\nName=" + EscapeString(MenuText) +
                        "\nExec=" + DesktopExecValue(ExecutablePath) +
                        "\nIcon=drive-harddisk\nMimeType=application/x-raw-disk-image;inode/blockdevice;\n"
                        "NoDisplay=true\n");
}

bool RemoveMyComputerEntry(bool, const std::string& VerbName) {
  if (VerbName.empty() || VerbName.find('/') != std::string::npos) return false;
  return DeleteEntry(MyComputerEntryFile(VerbName));
}

bool TWX64Redirection::SetRedirectionOff(bool) {
  return true;
}

// The show command is ignored; Opener() decides how Target opens.
void TWProcess::ShellOpen(const std::string& Target, int) {
  Opener().Open(Target);
}
