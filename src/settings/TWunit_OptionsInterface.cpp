/*
 * Reads and writes [Interface] of config.ini: seven colour keys, each defaulting to its member of
 * DefaultMapColors, and four window switches. Every colour passes through GetColor and SetColor,
 * which carry the unsigned value through the profile file's signed 32-bit integer calls.
 * GetMapColors gathers all seven colours through their getters, so it reads the file seven times.
 */
#include "settings/TWunit_OptionsInterface.h"

namespace {
constexpr const char* Section = "Interface";
}

// A colour is stored as the 32-bit integer of its value.
std::uint32_t TOptionsInterface::GetColor(const char* Key, std::uint32_t Default) const {
  // A stored "16711680", "0xFF0000" or "$FF0000" reads back as 0xFF0000 (blue in this byte order).
  // Text that is not an integer, or a missing key, gives Default back unchanged.
  return static_cast<std::uint32_t>(IniFile().ReadInteger(Section, Key, static_cast<std::int32_t>(Default)));
}
void TOptionsInterface::SetColor(const char* Key, std::uint32_t Value) {
  // The cast keeps all 32 bits. For example, 0xFF000000 is written as -16777216, and the unsigned
  // cast in GetColor turns it back into 0xFF000000.
  IniFile().WriteInteger(Section, Key, static_cast<std::int32_t>(Value));
}

std::uint32_t TOptionsInterface::GetcFreeSpace() const {
  return GetColor("cFreeSpace", DefaultMapColors.FreeColor);
}
void TOptionsInterface::SetcFreeSpace(std::uint32_t Value) {
  SetColor("cFreeSpace", Value);
}
std::uint32_t TOptionsInterface::GetcFiles() const {
  return GetColor("cFiles", DefaultMapColors.FileColor);
}
void TOptionsInterface::SetcFiles(std::uint32_t Value) {
  SetColor("cFiles", Value);
}
std::uint32_t TOptionsInterface::GetcDirs() const {
  return GetColor("cDirs", DefaultMapColors.DirectoryColor);
}
void TOptionsInterface::SetcDirs(std::uint32_t Value) {
  SetColor("cDirs", Value);
}
std::uint32_t TOptionsInterface::GetcFragmented() const {
  return GetColor("cFragmented", DefaultMapColors.FragmentedColor);
}
void TOptionsInterface::SetcFragmented(std::uint32_t Value) {
  SetColor("cFragmented", Value);
}
std::uint32_t TOptionsInterface::GetcMoved() const {
  return GetColor("cMoved", DefaultMapColors.MovedColor);
}
void TOptionsInterface::SetcMoved(std::uint32_t Value) {
  SetColor("cMoved", Value);
}
std::uint32_t TOptionsInterface::GetcLocked() const {
  return GetColor("cLocked", DefaultMapColors.LockedColor);
}
void TOptionsInterface::SetcLocked(std::uint32_t Value) {
  SetColor("cLocked", Value);
}
std::uint32_t TOptionsInterface::GetcMFT() const {
  return GetColor("cMFT", DefaultMapColors.MftColor);
}
void TOptionsInterface::SetcMFT(std::uint32_t Value) {
  SetColor("cMFT", Value);
}

TMapColors TOptionsInterface::GetMapColors() const {
  // Values fill TMapColors in member order: free, file, directory, fragmented, moved, locked, MFT.
  // Each getter reads the file separately.
  return {GetcFreeSpace(), GetcFiles(), GetcDirs(), GetcFragmented(), GetcMoved(), GetcLocked(), GetcMFT()};
}

// The four window switches below all default to true and are stored as "1" or "0".
bool TOptionsInterface::GetShowAnalyzeResults() const {
  return IniFile().ReadBool(Section, "ShowAnalyzeResults", true);
}
void TOptionsInterface::SetShowAnalyzeResults(bool Value) {
  IniFile().WriteBool(Section, "ShowAnalyzeResults", Value);
}
bool TOptionsInterface::GetBalloonHint() const {
  return IniFile().ReadBool(Section, "BalloonHint", true);
}
void TOptionsInterface::SetBalloonHint(bool Value) {
  IniFile().WriteBool(Section, "BalloonHint", Value);
}
bool TOptionsInterface::GetShowDefragResults() const {
  return IniFile().ReadBool(Section, "ShowDefragResults", true);
}
void TOptionsInterface::SetShowDefragResults(bool Value) {
  IniFile().WriteBool(Section, "ShowDefragResults", Value);
}
bool TOptionsInterface::GetSplashScreen() const {
  return IniFile().ReadBool(Section, "SplashScreen", true);
}
void TOptionsInterface::SetSplashScreen(bool Value) {
  IniFile().WriteBool(Section, "SplashScreen", Value);
}
