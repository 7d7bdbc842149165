/*
 * Reads and writes keys of INI-style profile files without keeping them open: each call loads the
 * whole file under one process-wide lock, finds the first section and key of the given names, and
 * answers from or edits that line. Writes rebuild the full text and put it in place through a
 * temporary file and a rename. Values are text; the integer readers accept an optional sign and
 * decimal or hexadecimal ("$" or "0x") digits and otherwise fall back to the caller's default.
 */
#include "settings/TWProfileFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <type_traits>
#include <vector>

#include "platform/TWAppFolder.h"
#include "platform/TWStrings.h"

namespace {

// One lock for every profile file of the process: the worker thread reads
// while the user-interface thread may write.
std::mutex ProfileLock;

template <typename T>
bool ParseInteger(std::string_view Text, T& Value) {
  using U = std::make_unsigned_t<T>;
  std::size_t I = 0;
  bool Negative = false;
  if (I < Text.size() && (Text[I] == '-' || Text[I] == '+')) Negative = Text[I++] == '-';
  unsigned Base = 10;
  if (I < Text.size() && Text[I] == '$') {
    Base = 16;
    ++I;
  } else if (I + 1 < Text.size() && Text[I] == '0' && (Text[I + 1] == 'x' || Text[I + 1] == 'X')) {
    Base = 16;
    I += 2;
  }
  // A text holding only a sign or a base prefix ("", "-", "$", "0x") is rejected; blanks are
  // rejected anywhere.
  if (I == Text.size()) return false;
  // Hexadecimal may use every bit; decimal stops at the type's range.
  constexpr U Largest = static_cast<U>(~U{0});
  constexpr U Positive = Largest >> 1;
  // Example for int32: decimal "2147483648" fails because at the last digit 214748364 >
  // (2147483647 - 8) / 10, while "-2147483648" passes with the negative limit 2147483648; hex
  // "$FFFFFFFF" fills all 32 bits and yields -1.
  const U Limit = Base == 16 ? Largest : Negative ? static_cast<U>(Positive + 1) : Positive;
  U Accumulated = 0;
  for (; I < Text.size(); ++I) {
    const char C = Text[I];
    unsigned Digit;
    if (C >= '0' && C <= '9')
      Digit = static_cast<unsigned>(C - '0');
    else if (Base == 16 && C >= 'a' && C <= 'f')
      Digit = static_cast<unsigned>(C - 'a' + 10);
    else if (Base == 16 && C >= 'A' && C <= 'F')
      Digit = static_cast<unsigned>(C - 'A' + 10);
    else
      return false;
    // Proves Accumulated * Base + Digit <= Limit before computing it, so the unsigned accumulator
    // never wraps.
    if (Digit > Limit || Accumulated > (Limit - Digit) / Base) return false;
    Accumulated = static_cast<U>(Accumulated * Base + Digit);
  }
  // Negating in the unsigned type and casting back gives the two's-complement value: 5 becomes -5.
  if (Negative) Accumulated = static_cast<U>(U{0} - Accumulated);
  Value = static_cast<T>(Accumulated);
  return true;
}

std::string_view Trim(std::string_view S) {
  // '\r' counts as a blank, so lines of CRLF files, which keep their '\r', trim like the others;
  // an all-blank line becomes empty.
  constexpr std::string_view Blanks = " \t\r\v\f";
  const auto First = S.find_first_not_of(Blanks);
  if (First == std::string_view::npos) return {};
  return S.substr(First, S.find_last_not_of(Blanks) - First + 1);
}

bool IsSectionLine(std::string_view Line, std::string_view& Name) {
  Line = Trim(Line);
  if (Line.empty() || Line.front() != '[') return false;
  Line.remove_prefix(1);
  // Without a closing ']' the rest of the line is the name; text after ']' is ignored.
  Name = Trim(Line.substr(0, Line.find(']')));
  return true;
}

bool IsKeyLine(std::string_view Line, std::string_view& Key, std::string_view& Value) {
  Line = Trim(Line);
  if (Line.empty() || Line.front() == ';' || Line.front() == '[') return false;
  // Split at the first '=', so a value may itself hold '='; lines starting with ';' are comments.
  const auto Equals = Line.find('=');
  if (Equals == std::string_view::npos) return false;
  Key = Trim(Line.substr(0, Equals));
  Value = Trim(Line.substr(Equals + 1));
  return true;
}

// Where a key is, or where it would go.
struct TPlace {
  std::ptrdiff_t SectionLine = -1;  // header of the first section of the name
  std::ptrdiff_t KeyLine = -1;      // first line of the key in that section
  std::ptrdiff_t LastLine = -1;     // last non-blank line of that section
  std::string_view Value;
};

TPlace Locate(const std::vector<std::string>& Lines, std::string_view Section, std::string_view Key) {
  TPlace Place;
  for (std::size_t I = 0; I < Lines.size(); ++I) {
    std::string_view Name, LineKey, Value;
    if (IsSectionLine(Lines[I], Name)) {
      // Stops at the next header after a match, so only the first section of that name is searched
      // and later duplicates are never read or written; lines before any header are never matched.
      if (Place.SectionLine >= 0) break;
      if (SameText(Name, Section)) Place.SectionLine = Place.LastLine = static_cast<std::ptrdiff_t>(I);
      continue;
    }
    if (Place.SectionLine < 0) continue;
    // LastLine follows the last non-blank line, so a new key goes before the section's trailing
    // blank lines.
    if (!Trim(Lines[I]).empty()) Place.LastLine = static_cast<std::ptrdiff_t>(I);
    if (Place.KeyLine < 0 && IsKeyLine(Lines[I], LineKey, Value) && SameText(LineKey, Key)) {
      Place.KeyLine = static_cast<std::ptrdiff_t>(I);
      Place.Value = Value;
    }
  }
  return Place;
}

enum class TLoad { Loaded, Missing, Failed };

// The file's lines without their '\n' (a '\r' before it stays in the line).
TLoad LoadLines(const std::string& FileName, std::vector<std::string>& Lines) {
  const int Fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
  // ENOENT is told apart so that a missing file reads as having no keys and a write can create it,
  // while any other error stays a failure.
  if (Fd < 0) return errno == ENOENT ? TLoad::Missing : TLoad::Failed;
  std::string Content;
  char Chunk[65536];
  for (;;) {
    const ssize_t Got = ::read(Fd, Chunk, sizeof(Chunk));
    if (Got < 0 && errno == EINTR) continue;
    if (Got < 0) {
      ::close(Fd);
      return TLoad::Failed;
    }
    if (Got == 0) break;
    Content.append(Chunk, static_cast<std::size_t>(Got));
  }
  ::close(Fd);
  std::size_t Start = 0;
  // A final '\n' ends the last line without adding an empty one; an empty file gives no lines.
  // Lines is appended to, not cleared.
  while (Start < Content.size()) {
    auto End = Content.find('\n', Start);
    if (End == std::string::npos) End = Content.size();
    Lines.emplace_back(Content, Start, End - Start);
    Start = End + 1;
  }
  return TLoad::Loaded;
}

bool WriteAll(int Fd, const std::string& Content) {
  std::size_t Done = 0;
  while (Done < Content.size()) {
    const ssize_t Put = ::write(Fd, Content.data() + Done, Content.size() - Done);
    if (Put < 0 && errno == EINTR) continue;
    if (Put <= 0) return false;
    Done += static_cast<std::size_t>(Put);
  }
  return true;
}

// Writes Content to a fresh file beside FileName and renames it over FileName,
// so that readers see the old file or the new one, never a part.
bool ReplaceFile(const std::string& FileName, const std::string& Content) {
  static std::atomic<unsigned> Counter{0};
  // The program folder of an installed program appears with its first file.
  if (!MakeFolderOf(FileName)) return false;
  std::string Temp;
  int Fd = -1;
  // The name joins the process id and a per-process counter; O_EXCL skips names already taken, up
  // to 100 tries, while any other open error gives up at once.
  for (int Attempt = 0; Fd < 0 && Attempt < 100; ++Attempt) {
    Temp = FileName + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(Counter++);
    Fd = ::open(Temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (Fd < 0 && errno != EEXIST) return false;
  }
  if (Fd < 0) return false;
  struct stat Old;
  bool Ok = true;
  // The replacement takes the permission bits of the existing file; a new file gets 0666 less the
  // umask.
  if (::stat(FileName.c_str(), &Old) == 0) Ok = ::fchmod(Fd, Old.st_mode & 07777) == 0;
  // fsync before the rename makes the new content durable before it becomes visible under
  // FileName.
  Ok = Ok && WriteAll(Fd, Content) && ::fsync(Fd) == 0;
  // close runs even after a failed write, and its own failure also fails the call.
  Ok = ::close(Fd) == 0 && Ok;
  Ok = Ok && ::rename(Temp.c_str(), FileName.c_str()) == 0;
  if (!Ok) {
    ::unlink(Temp.c_str());
    return false;
  }
  // Make the rename itself durable; a failure here loses nothing already written.
  const auto Slash = FileName.rfind('/');
  // Example: "/etc/x.ini" gives "/etc", "/x.ini" gives "/", and "x.ini" gives ".".
  const std::string Folder = Slash == std::string::npos ? "." : Slash == 0 ? "/" : FileName.substr(0, Slash);
  if (const int Dir = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); Dir >= 0) {
    ::fsync(Dir);
    ::close(Dir);
  }
  return true;
}

}  // namespace

bool TryStrToInt(std::string_view Text, std::int32_t& Value) {
  return ParseInteger(Text, Value);
}
bool TryStrToInt64(std::string_view Text, std::int64_t& Value) {
  return ParseInteger(Text, Value);
}

std::optional<std::string> TProfileFile::ReadValue(std::string_view Section, std::string_view Key) const {
  std::vector<std::string> Lines;
  std::lock_guard<std::mutex> Guard(ProfileLock);
  if (LoadLines(Name, Lines) != TLoad::Loaded) return std::nullopt;
  const TPlace Place = Locate(Lines, Section, Key);
  if (Place.KeyLine < 0) return std::nullopt;
  std::string_view Value = Place.Value;
  // Only matching quotes of one kind are removed: 'a' gives a, while "a' stays as it is.
  if (Value.size() >= 2 && (Value.front() == '"' || Value.front() == '\'') && Value.back() == Value.front())
    Value = Value.substr(1, Value.size() - 2);
  return std::string(Value);
}

std::string TProfileFile::ReadString(std::string_view Section, std::string_view Key,
                                     const std::string& Default) const {
  return ReadValue(Section, Key).value_or(Default);
}

std::int32_t TProfileFile::ReadInteger(std::string_view Section, std::string_view Key,
                                       std::int32_t Default) const {
  std::int32_t Value;
  const auto Text = ReadValue(Section, Key);
  return Text && TryStrToInt(*Text, Value) ? Value : Default;
}

std::int64_t TProfileFile::ReadInt64(std::string_view Section, std::string_view Key,
                                     std::int64_t Default) const {
  std::int64_t Value;
  const auto Text = ReadValue(Section, Key);
  return Text && TryStrToInt64(*Text, Value) ? Value : Default;
}

bool TProfileFile::ReadBool(std::string_view Section, std::string_view Key, bool Default) const {
  // Any nonzero integer is true; text such as "yes" is not an integer and gives Default.
  return ReadInteger(Section, Key, Default ? 1 : 0) != 0;
}

void TProfileFile::WriteString(std::string_view Section, std::string_view Key, std::string_view Value) {
  std::lock_guard<std::mutex> Guard(ProfileLock);
  std::vector<std::string> Lines;
  // A file that exists but cannot be read is not overwritten: its other lines would be lost.
  if (LoadLines(Name, Lines) == TLoad::Failed) throw EIniFileException("Unable to write to " + Name);
  // New lines follow the file's line ends.
  const std::string End =
      !Lines.empty() && !Lines.front().empty() && Lines.front().back() == '\r' ? "\r" : "";
  std::string Line;
  Line.append(Key).append("=").append(Value).append(End);
  const TPlace Place = Locate(Lines, Section, Key);
  // An existing key is rewritten in place with the given spelling of Key; a missing key goes after
  // the section's last non-blank line; a missing section is appended, preceded by a blank line
  // unless the file already ends with one.
  if (Place.KeyLine >= 0) {
    Lines[static_cast<std::size_t>(Place.KeyLine)] = std::move(Line);
  } else if (Place.SectionLine >= 0) {
    Lines.insert(Lines.begin() + Place.LastLine + 1, std::move(Line));
  } else {
    if (!Lines.empty() && !Trim(Lines.back()).empty()) Lines.push_back(End);
    std::string Header;
    Header.append("[").append(Section).append("]").append(End);
    Lines.push_back(std::move(Header));
    Lines.push_back(std::move(Line));
  }
  std::string Content;
  // Every line, the last included, gets '\n', so the written file ends with a newline.
  for (const auto& L : Lines) Content.append(L).append("\n");
  if (!ReplaceFile(Name, Content)) throw EIniFileException("Unable to write to " + Name);
}

void TProfileFile::WriteInteger(std::string_view Section, std::string_view Key, std::int32_t Value) {
  WriteString(Section, Key, std::to_string(Value));
}

void TProfileFile::WriteInt64(std::string_view Section, std::string_view Key, std::int64_t Value) {
  WriteString(Section, Key, std::to_string(Value));
}

void TProfileFile::WriteBool(std::string_view Section, std::string_view Key, bool Value) {
  WriteString(Section, Key, Value ? "1" : "0");
}
