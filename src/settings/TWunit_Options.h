#pragma once
// Base of the settings sections: the profile file config.ini in the program
// folder. Section objects are cheap and short-lived; they cache nothing, so a
// value written anywhere is seen by the next read on any thread.

#include <string>

#include "settings/TWProfileFile.h"

inline constexpr const char* ConfigFileName = "config.ini";

class TINIOptions {
 public:
  // config.ini in the program folder. Touches no file.
  TINIOptions();
  // config.ini in Folder (with or without a trailing '/').
  explicit TINIOptions(const std::string& Folder);
  TINIOptions(const TINIOptions&) = delete;
  TINIOptions& operator=(const TINIOptions&) = delete;

  TProfileFile& IniFile() { return File; }
  const TProfileFile& IniFile() const { return File; }

 private:
  TProfileFile File;
};
