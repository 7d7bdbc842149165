#include "engine/TWunit_Exclusions.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>

std::mutex ExcludedLock;

namespace {

std::string DecodeUtf16(const std::string& Bytes, std::size_t Start, bool BigEndian) {
  std::u16string Units;
  for (std::size_t I = Start; I + 1 < Bytes.size(); I += 2) {
    auto A = static_cast<unsigned char>(Bytes[I]);
    auto B = static_cast<unsigned char>(Bytes[I + 1]);
    Units += static_cast<char16_t>(BigEndian ? (A << 8) | B : (B << 8) | A);
  }
  return Utf16ToUtf8(Units);
}

}  // namespace

void ParseExclusionText(const std::string& Bytes, TSortedStringList& Into) {
  std::string Text;
  if (Bytes.size() >= 3 && Bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
    Text = Bytes.substr(3);
  else if (Bytes.size() >= 2 && Bytes.compare(0, 2, "\xFF\xFE") == 0)
    Text = DecodeUtf16(Bytes, 2, false);
  else if (Bytes.size() >= 2 && Bytes.compare(0, 2, "\xFE\xFF") == 0)
    Text = DecodeUtf16(Bytes, 2, true);
  else
    Text = Bytes;
  std::size_t Pos = 0;
  while (Pos < Text.size()) {
    std::size_t End = Text.find_first_of("\r\n", Pos);
    if (End == std::string::npos) {
      Into.Add(Text.substr(Pos));
      break;
    }
    Into.Add(Text.substr(Pos, End - Pos));
    Pos = End + 1;
    if (Text[End] == '\r' && Pos < Text.size() && Text[Pos] == '\n') ++Pos;
  }
}

void LoadExclusions(const std::string& FileName, TSortedStringList& List) {
  struct stat Info {};
  if (::stat(FileName.c_str(), &Info) != 0) return;  // missing: the list stays empty
  std::ifstream In(FileName, std::ios::binary);
  if (!In) throw std::runtime_error("Cannot open file \"" + FileName + "\". " + std::strerror(errno));
  std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  if (In.bad()) throw std::runtime_error("Cannot read file \"" + FileName + "\"");
  std::lock_guard<std::mutex> Guard(ExcludedLock);
  ParseExclusionText(Bytes, List);
}
