/*
 * Each [Advanced] accessor maps to one key of config.ini and goes straight through IniFile with no
 * caching, so a getter sees the last setter's value at once. A getter returns its default only
 * when the key is missing or, for the integer and boolean keys, when the text is not an integer. A
 * setter raises EIniFileException when the file cannot be written.
 */
#include "settings/TWunit_OptionsAdvanced.h"

namespace {
constexpr const char* Section = "Advanced";
}

bool TOptionsAdvanced::GetStopBattery() const {
  return IniFile().ReadBool(Section, "StopBattery", false);
}
void TOptionsAdvanced::SetStopBattery(bool Value) {
  IniFile().WriteBool(Section, "StopBattery", Value);
}

bool TOptionsAdvanced::GetCleanTemp() const {
  return IniFile().ReadBool(Section, "CleanTemp", false);
}
void TOptionsAdvanced::SetCleanTemp(bool Value) {
  IniFile().WriteBool(Section, "CleanTemp", Value);
}

std::int32_t TOptionsAdvanced::GetSkipFilePos() const {
  return IniFile().ReadInteger(Section, "SkipFilePos", 0);
}
void TOptionsAdvanced::SetSkipFilePos(std::int32_t Value) {
  IniFile().WriteInteger(Section, "SkipFilePos", Value);
}

// The 64-bit read lets sizes above 2147483647 bytes be stored and read back.
std::int64_t TOptionsAdvanced::GetSkipFileValue() const {
  return IniFile().ReadInt64(Section, "SkipFileValue", 0);
}
void TOptionsAdvanced::SetSkipFileValue(std::int64_t Value) {
  IniFile().WriteInt64(Section, "SkipFileValue", Value);
}

bool TOptionsAdvanced::GetShowRemovable() const {
  return IniFile().ReadBool(Section, "ShowRemovable", true);
}
void TOptionsAdvanced::SetShowRemovable(bool Value) {
  IniFile().WriteBool(Section, "ShowRemovable", Value);
}
