/*
 * Reads drive facts through the static System pointer and turns them into text, alongside helpers
 * for percentages, splitting and size formatting. ListDrives walks the logical-drive bit mask and
 * filters each drive by type. For each drive it keeps, it fills a TDriveInfo through ReadDriveInfo
 * and formats it with DriveInfoLine as eight semicolon-separated fields, which callers split with
 * SplitText. While System is null, ListDrives returns no lines, and ReadDriveInfo yields a "NO
 * MEDIA" record with zero sizes.
 */
#include "system/TWunit_Drives.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/IVolumeControl.h"
#include "platform/TWStrings.h"

IDriveSystem* TWDrives::System = nullptr;

namespace {
std::string LetterText(char16_t Letter) {
  return Utf16ToUtf8(std::u16string(1, Letter));
}
}  // namespace

// For the letter 'c' this gives "\\.\c:", and DriveRoot gives "c:\".
std::string TWDrives::DevicePath(char16_t Letter) {
  return "\\\\.\\" + LetterText(Letter) + ":";
}

std::string TWDrives::DriveRoot(char16_t Letter) {
  return LetterText(Letter) + ":\\";
}

void TWDrives::ReadDriveInfo(char16_t Letter, TDriveInfo& Info) {
  Info = {};
  Info.Letter = Letter;
  Info.FileSystem = "NO MEDIA";
  if (System) {
    const std::string Root = DriveRoot(Letter);
    std::string Name, FileSystem;
    if (System->GetVolumeInformation(Root, Name, FileSystem) == ERROR_SUCCESS) {
      // When the name has no NUL, find returns npos and substr keeps the whole string; otherwise
      // the text is cut at the first NUL.
      Info.VolumeName = Name.substr(0, Name.find('\0'));
      Info.FileSystem = FileSystem.substr(0, FileSystem.find('\0'));
    }
    std::uint64_t Available = 0, Total = 0, Free = 0;
    if (System->GetDiskFreeSpaceEx(Root, Available, Total, Free) == ERROR_SUCCESS) {
      Info.TotalBytes = static_cast<std::int64_t>(Total);
      // FreeBytes takes the bytes available to the caller rather than Free, so UsedBytes is Total
      // minus that figure.
      Info.FreeBytes = static_cast<std::int64_t>(Available);
    }
  }
  // With no data every size stays 0, and PercentOf's zero guard makes both percentages 0.
  Info.FreePercent = PercentOf(Info.TotalBytes, Info.FreeBytes);
  Info.UsedBytes = Info.TotalBytes - Info.FreeBytes;
  Info.UsedPercent = PercentOf(Info.TotalBytes, Info.UsedBytes);
}

std::string TWDrives::DriveInfoLine(const TDriveInfo& Info) {
  return Info.VolumeName + ";" + LetterText(Info.Letter) + ";" + Info.FileSystem + ";" +
         SizeText(Info.TotalBytes) + ";" + SizeText(Info.UsedBytes) + ";" + std::to_string(Info.UsedPercent) +
         "%;" + SizeText(Info.FreeBytes) + ";" + std::to_string(Info.FreePercent) + "%";
}

std::vector<std::string> TWDrives::ListDrives(bool IncludeRemovable) {
  std::vector<std::string> Lines;
  if (!System) return Lines;
  const std::uint32_t Mask = System->GetLogicalDrives();
  // Bit K of the mask stands for the lowercase letter 'a' + K; a mask of 0x4 sets only bit 2,
  // which is 'c'.
  for (int K = 0; K < 26; ++K) {
    if (!(Mask & (1u << K))) continue;
    const auto Letter = static_cast<char16_t>(u'a' + K);
    const std::uint32_t Type = System->GetDriveType(DriveRoot(Letter));
    // Fixed drives are always kept. Removable and RAM drives are kept only when IncludeRemovable
    // is set, and every other type is dropped.
    const bool Keep =
        Type == DRIVE_FIXED || (IncludeRemovable && (Type == DRIVE_REMOVABLE || Type == DRIVE_RAMDISK));
    if (!Keep) continue;
    TDriveInfo Info;
    ReadDriveInfo(Letter, Info);
    Lines.push_back(DriveInfoLine(Info));
  }
  return Lines;
}

std::int32_t PercentOf(std::int64_t Total, std::int64_t Part) {
  // Example: Part 1 of Total 8 gives 12.5, which rounds to 12, while 37.5 rounds to 38.
  if (Total == 0) return 0;
  // nearbyint rounds to the even neighbour in the default rounding mode.
  const long double Value = static_cast<long double>(Part) / static_cast<long double>(Total) * 100.0L;
  return static_cast<std::int32_t>(std::nearbyint(Value));
}

void SplitText(const std::string& Text, char Separator, std::vector<std::string>& List) {
  std::size_t Start = 0;
  // The results are appended without clearing List. "a;;b" gives "a", "" and "b", while "a;" gives
  // only "a", and an empty text adds nothing.
  for (std::size_t Pos = Text.find(Separator); Pos != std::string::npos; Pos = Text.find(Separator, Start)) {
    List.push_back(Text.substr(Start, Pos - Start));
    Start = Pos + 1;
  }
  if (Start < Text.size()) List.push_back(Text.substr(Start));
}

TFormatSettings LocaleFormatSettings() {
  TFormatSettings Format;
  // The C library's numeric conventions of the user's locale, read without
  // changing the program's own locale.
  const char* Previous = std::setlocale(LC_NUMERIC, nullptr);
  const std::string Saved = Previous ? Previous : "C";
  // If the user's locale cannot be set, the locale is left untouched and the separators keep
  // TFormatSettings' defaults. The old name is copied first because the next setlocale call may
  // overwrite the string it returned.
  if (std::setlocale(LC_NUMERIC, "")) {
    const std::lconv* Conv = std::localeconv();
    if (Conv->decimal_point && *Conv->decimal_point) Format.DecimalSeparator = Conv->decimal_point;
    if (Conv->thousands_sep && *Conv->thousands_sep) Format.ThousandSeparator = Conv->thousands_sep;
    std::setlocale(LC_NUMERIC, Saved.c_str());
  }
  return Format;
}

std::string TWConversionSize::SizeText(std::int64_t Bytes, const TFormatSettings& Format) {
  auto Fixed = [&](double Value, const char* Unit) {
    char Buffer[64];
    std::snprintf(Buffer, sizeof(Buffer), "%.2f", Value);
    std::string Text = Buffer;
    if (const auto Dot = Text.find('.'); Dot != std::string::npos)
      Text.replace(Dot, 1, Format.DecimalSeparator);
    return Text + " " + Unit;
  };
  // The integer division picks the unit: 1610612736 bytes is at least 1073741824, so the result is
  // "1.50 GB", or "1,50 GB" with a comma separator. Values below 1024, including negatives, go to
  // IntegerText with no unit.
  if (Bytes / 1073741824 > 0) return Fixed(static_cast<double>(Bytes) / 1073741824.0, "GB");
  if (Bytes / 1048576 > 0) return Fixed(static_cast<double>(Bytes) / 1048576.0, "MB");
  if (Bytes / 1024 > 0) return Fixed(static_cast<double>(Bytes) / 1024.0, "KB");
  return IntegerText(Bytes, Format);
}

std::string IntegerText(std::int64_t Value, const TFormatSettings& Format) {
  const bool Negative = Value < 0;
  const std::string Digits =
      std::to_string(Negative ? 0 - static_cast<std::uint64_t>(Value) : static_cast<std::uint64_t>(Value));
  std::string Text;
  for (std::size_t K = 0; K < Digits.size(); ++K) {
    // A separator goes before each digit whose remaining count is a multiple of 3. For "1234567",
    // K = 1 and K = 4 qualify, giving "1,234,567".
    if (K > 0 && (Digits.size() - K) % 3 == 0) Text += Format.ThousandSeparator;
    Text += Digits[K];
  }
  return Negative ? "-" + Text : Text;
}
