/*
 * Loads, saves and queries the exclusion list, a file of one entry per line in the program folder.
 * Loading decodes the bytes by their byte-order mark (UTF-8 or UTF-16) and splits them into lines;
 * saving writes every entry followed by CR LF into a temporary file that is then renamed over the
 * target. ExcludedLock guards the list while it is parsed, formatted, changed or tested, but file
 * reading and writing happen outside it. The skip test matches an entry against the whole path, or
 * against the extension when the entry starts with an asterisk; otherwise it skips files larger
 * than the engine's SkipSize, which PrepareSkipSize sets before a pass.
 */
#include "engine/TWunit_Exclusions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "engine/TWunit_Analyzer.h"
#include "engine/TWunit_Kernel.h"
#include "platform/TWAppFolder.h"
#include "settings/TWunit_OptionsAdvanced.h"

// Held while any list is parsed into, formatted, changed or tested, so the worker's skip test
// never sees it half-built.
std::mutex ExcludedLock;

namespace {

// Size limit of the fast modes: 64 MiB.
constexpr std::int64_t FastModeSkipSize = 67108864;

// Pairs bytes from Start into UTF-16 code units in the given byte order, and an odd trailing byte
// is dropped. For example, bytes 41 00 read little-endian give unit 0x0041.
std::string DecodeUtf16(const std::string& Bytes, std::size_t Start, bool BigEndian) {
  std::u16string Units;
  for (std::size_t I = Start; I + 1 < Bytes.size(); I += 2) {
    auto A = static_cast<unsigned char>(Bytes[I]);
    auto B = static_cast<unsigned char>(Bytes[I + 1]);
    Units += static_cast<char16_t>(BigEndian ? (A << 8) | B : (B << 8) | A);
  }
  return Utf16ToUtf8(Units);
}

// Upper-cases the letters a to z only, as the skip rule compares.
std::string UpperAscii(std::string_view Text) {
  std::string Out(Text);
  for (char& C : Out)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
  return Out;
}

// From the last dot of the last path component, dot included; empty without one.
std::string_view ExtensionOf(std::string_view Path) {
  // The last dot or separator decides. "C:\a.b\c" ends its search at '\', so it has no extension,
  // while "C:\d\e.TXT" gives ".TXT".
  const std::size_t Dot = Path.find_last_of(".\\/:");
  if (Dot == std::string_view::npos || Path[Dot] != '.') return {};
  return Path.substr(Dot);
}

[[noreturn]] void Fail(const std::string& What, const std::string& FileName, int Error) {
  throw std::runtime_error(What + " \"" + FileName + "\". " + std::strerror(Error));
}

// Writes all of Bytes to Fd.
bool WriteAll(int Fd, const std::string& Bytes) {
  std::size_t Done = 0;
  while (Done < Bytes.size()) {
    const ssize_t N = ::write(Fd, Bytes.data() + Done, Bytes.size() - Done);
    if (N < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    Done += static_cast<std::size_t>(N);
  }
  return true;
}

}  // namespace

std::string ExclusionFileName() {
  return ApplicationFolder() + "excluded.txt";
}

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
    // A CR, an LF or a CR LF pair each end one line. A last line without an ending is still added,
    // but a trailing ending adds no empty line. For example, "a\r\n\r\nb" yields "a", "" and "b".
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
  const int Fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) {
    if (errno == ENOENT) return;  // missing: the list stays empty
    throw std::runtime_error("Cannot open file \"" + FileName + "\". " + std::strerror(errno));
  }
  std::string Bytes;
  char Chunk[65536];
  for (;;) {
    const ssize_t Got = ::read(Fd, Chunk, sizeof(Chunk));
    if (Got == 0) break;
    if (Got < 0) {
      if (errno == EINTR) continue;
      const int Error = errno;
      ::close(Fd);
      throw std::runtime_error("Cannot read file \"" + FileName + "\". " + std::strerror(Error));
    }
    Bytes.append(Chunk, static_cast<std::size_t>(Got));
  }
  ::close(Fd);
  // Only the parse holds the lock, so the file read does not block the skip test.
  std::lock_guard<std::mutex> Guard(ExcludedLock);
  ParseExclusionText(Bytes, List);
}

std::string FormatExclusionText(const TSortedStringList& List) {
  std::string Text;
  for (const std::string& Entry : List) {
    Text += Entry;
    Text += "\r\n";
  }
  return Text;
}

void SaveExclusions(const std::string& FileName, const TSortedStringList& List) {
  std::string Bytes;
  {
    std::lock_guard<std::mutex> Guard(ExcludedLock);
    Bytes = FormatExclusionText(List);
  }
  // A temporary file beside the target, flushed, then renamed over it: a crash
  // or a full disk leaves the old list intact.
  MakeFolderOf(FileName);  // a folder that cannot be made fails below, with its error
  std::vector<char> Temp(FileName.begin(), FileName.end());
  const std::string Suffix = ".XXXXXX";
  Temp.insert(Temp.end(), Suffix.begin(), Suffix.end());
  Temp.push_back('\0');
  // mkstemp replaces the six X characters with a unique name and opens the file, so it needs the
  // writable, null-terminated copy built above.
  const int Fd = ::mkstemp(Temp.data());
  if (Fd < 0) Fail("Cannot create file", FileName, errno);
  const std::string TempName(Temp.data());
  // mkstemp creates 0600; an exclusion list is an ordinary file of the program folder.
  const mode_t Mask = ::umask(0);
  ::umask(Mask);
  ::fchmod(Fd, 0666 & ~Mask);
  if (!WriteAll(Fd, Bytes) || ::fsync(Fd) != 0) {
    const int Error = errno;
    ::close(Fd);
    ::unlink(TempName.c_str());
    Fail("Cannot write file", FileName, Error);
  }
  // A failed close or rename also removes the temporary file, so the target keeps its old
  // contents.
  if (::close(Fd) != 0 || ::rename(TempName.c_str(), FileName.c_str()) != 0) {
    const int Error = errno;
    ::unlink(TempName.c_str());
    Fail("Cannot write file", FileName, Error);
  }
}

void SaveExclusions() {
  if (ExcludedList) SaveExclusions(ExclusionFileName(), *ExcludedList);
}

bool AddExclusion(const std::string& Entry) {
  std::lock_guard<std::mutex> Guard(ExcludedLock);
  if (!ExcludedList) return false;
  // Reports true only when the count grew, so an Add that leaves the list unchanged reports false.
  const std::size_t Before = ExcludedList->Count();
  ExcludedList->Add(Entry);
  return ExcludedList->Count() != Before;
}

bool DeleteExclusion(std::size_t Index) {
  std::lock_guard<std::mutex> Guard(ExcludedLock);
  if (!ExcludedList || Index >= ExcludedList->Count()) return false;
  ExcludedList->Delete(Index);
  return true;
}

// Fast mode always uses 64 MiB. Otherwise a nonzero SkipSize already set is kept, and only zero is
// replaced by the advanced option's value.
void PrepareSkipSize(TAnalyzer* Engine) {
  if (Engine->FastMode) {
    Engine->SkipSize = FastModeSkipSize;
    return;
  }
  if (Engine->SkipSize != 0) return;
  Engine->SkipSize = TOptionsAdvanced().GetSkipFileValue();
}

bool IsSkippedBy(const TSortedStringList& List, std::int64_t SkipSize, const std::string& Path,
                 std::int64_t Size) {
  // A zero SkipSize or an empty list skips nothing, not even a listed path. For example, with
  // entry "*.iso", "D:\x\disk.ISO" matches. An unlisted file of 70000000 bytes is skipped under
  // the 67108864 fast limit.
  if (SkipSize == 0 || List.Count() == 0) return false;
  const std::string UpperPath = UpperAscii(Path);
  const std::string UpperExtension = UpperAscii(ExtensionOf(Path));
  for (const std::string& Entry : List) {
    if (Entry.empty()) continue;
    if (Entry[0] == '*') {
      if (UpperAscii(std::string_view(Entry).substr(1)) == UpperExtension) return true;
    } else if (UpperAscii(Entry) == UpperPath) {
      return true;
    }
  }
  return Size > SkipSize;
}

// When no list exists, nothing is skipped.
bool IsSkipped(TAnalyzer* Engine, const std::string& Path, std::int64_t Size) {
  std::lock_guard<std::mutex> Guard(ExcludedLock);
  if (!ExcludedList) return false;
  return IsSkippedBy(*ExcludedList, Engine->SkipSize, Path, Size);
}
