/*
 * Each [General] accessor reads or writes one key of config.ini directly through IniFile. A getter
 * returns its default when the key is missing or is not an integer, and a setter stores "1" or
 * "0".
 */
#include "settings/TWunit_OptionsGeneral.h"

namespace {
constexpr const char* Section = "General";
}

bool TOptionsGeneral::GetAutoUpdate() const {
  return IniFile().ReadBool(Section, "AutoUpdate", true);
}
// A setter raises EIniFileException when config.ini cannot be written.
void TOptionsGeneral::SetAutoUpdate(bool Value) {
  IniFile().WriteBool(Section, "AutoUpdate", Value);
}

bool TOptionsGeneral::GetMyComputer() const {
  return IniFile().ReadBool(Section, "MyComputer", false);
}
void TOptionsGeneral::SetMyComputer(bool Value) {
  IniFile().WriteBool(Section, "MyComputer", Value);
}

bool TOptionsGeneral::GetStartup() const {
  return IniFile().ReadBool(Section, "Startup", false);
}
void TOptionsGeneral::SetStartup(bool Value) {
  IniFile().WriteBool(Section, "Startup", Value);
}

bool TOptionsGeneral::GetTrayIcon() const {
  return IniFile().ReadBool(Section, "TrayIcon", true);
}
void TOptionsGeneral::SetTrayIcon(bool Value) {
  IniFile().WriteBool(Section, "TrayIcon", Value);
}
