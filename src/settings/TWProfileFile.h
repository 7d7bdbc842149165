#pragma once
// A profile (INI) file: [Section] headers and Key=Value lines, names matched
// without regard to case. Every read goes to the file and every write reaches
// it at once; a write replaces the whole file atomically (a temporary file
// renamed over it) and keeps every other line. Reads and writes of all
// profile files of the process are serialised.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// A write that the system refused: "Unable to write to <file>".
class EIniFileException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Integer texts: decimal with an optional sign, or hexadecimal after "0x",
// "0X" or "$" (hexadecimal fills all bits, so $FFFFFFFF is -1 in 32 bits).
// False for anything else, trailing characters and values out of range included.
bool TryStrToInt(std::string_view Text, std::int32_t& Value);
bool TryStrToInt64(std::string_view Text, std::int64_t& Value);

class TProfileFile {
 public:
  explicit TProfileFile(std::string FileName) : Name(std::move(FileName)) {}
  const std::string& FileName() const { return Name; }

  // The value of the first Key in the first Section of that name, trimmed of
  // blanks and of one pair of enclosing quotes; nothing when the file, the
  // section or the key is missing.
  std::optional<std::string> ReadValue(std::string_view Section, std::string_view Key) const;
  std::string ReadString(std::string_view Section, std::string_view Key, const std::string& Default) const;
  // Default when missing or not an integer.
  std::int32_t ReadInteger(std::string_view Section, std::string_view Key, std::int32_t Default) const;
  std::int64_t ReadInt64(std::string_view Section, std::string_view Key, std::int64_t Default) const;
  // An integer, non-zero meaning true.
  bool ReadBool(std::string_view Section, std::string_view Key, bool Default) const;

  // Replaces the key's line, or adds the key at the end of its section, or
  // the section at the end of the file; creates the file when it is missing.
  // Raises EIniFileException when the file cannot be written.
  void WriteString(std::string_view Section, std::string_view Key, std::string_view Value);
  void WriteInteger(std::string_view Section, std::string_view Key, std::int32_t Value);
  void WriteInt64(std::string_view Section, std::string_view Key, std::int64_t Value);
  // "1" or "0".
  void WriteBool(std::string_view Section, std::string_view Key, bool Value);

 private:
  std::string Name;
};
