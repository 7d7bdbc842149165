#pragma once
// Section [Advanced] of config.ini.

#include <cstdint>

#include "settings/TWunit_Options.h"

class TOptionsAdvanced : public TINIOptions {
 public:
  using TINIOptions::TINIOptions;

  // Abort a defragmentation or optimisation on battery (default false).
  bool GetStopBattery() const;
  void SetStopBattery(bool Value);
  // Empty the user's temporary folder before a job (default false).
  bool GetCleanTemp() const;
  void SetCleanTemp(bool Value);
  // Position 0 to 9 of the options dialog's size slider (default 0).
  std::int32_t GetSkipFilePos() const;
  void SetSkipFilePos(std::int32_t Value);
  // Files larger than this many bytes are skipped; 0 means no limit (default 0).
  std::int64_t GetSkipFileValue() const;
  void SetSkipFileValue(std::int64_t Value);
  // List removable drives (default true).
  bool GetShowRemovable() const;
  void SetShowRemovable(bool Value);
};
