#pragma once
// Drive lines for the drive lists, the two path forms of a drive letter, and
// size texts.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/IDriveSystem.h"

struct TDriveInfo {
  char16_t Letter = 0;
  std::string FileSystem;
  std::string VolumeName;
  std::int64_t TotalBytes = 0;
  std::int64_t FreeBytes = 0;
  std::int32_t FreePercent = 0;
  std::int64_t UsedBytes = 0;
  std::int32_t UsedPercent = 0;
};

class TWDrives {
 public:
  TWDrives() = delete;
  // The system whose drives are listed; set by the front end.
  static IDriveSystem* System;

  static std::vector<std::string> ListDrives(bool IncludeRemovable);
  static std::string DevicePath(char16_t Letter);
  static std::string DriveRoot(char16_t Letter);
  static void ReadDriveInfo(char16_t Letter, TDriveInfo& Info);
  static std::string DriveInfoLine(const TDriveInfo& Info);
};

// Percentage of Part in Total, rounded to the nearest whole number, ties to even; 0 for a Total of 0.
std::int32_t PercentOf(std::int64_t Total, std::int64_t Part);
// Appends to List every piece before each Separator, then the rest when it is not empty.
void SplitText(const std::string& Text, char Separator, std::vector<std::string>& List);

// Separators of numbers in texts shown to the user.
struct TFormatSettings {
  std::string DecimalSeparator = ".";
  std::string ThousandSeparator = ",";
};
// The user's locale (LC_NUMERIC), English where it sets nothing.
TFormatSettings LocaleFormatSettings();

// A whole number with thousands separators.
std::string IntegerText(std::int64_t Value, const TFormatSettings& Format = LocaleFormatSettings());

class TWConversionSize {
 public:
  TWConversionSize() = delete;
  static std::string SizeText(std::int64_t Bytes, const TFormatSettings& Format = LocaleFormatSettings());
};

inline std::string SizeText(std::int64_t Bytes) {
  return TWConversionSize::SizeText(Bytes);
}
