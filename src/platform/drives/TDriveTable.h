#pragma once
// drives.ini: which image file or unmounted device stands behind each drive
// letter. Section [Drives], one line per letter: D=/path/to/volume.img

#include <map>
#include <stdexcept>
#include <string>

class EDriveTableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TDriveTable {
 public:
  // Reads FileName; a missing file gives an empty table. Lines outside
  // [Drives], comments (; or #) and malformed lines are ignored.
  void Load(const std::string& FileName);
  // Writes the table to FileName, replacing it atomically.
  void Save(const std::string& FileName) const;

  // Maps Letter (A-Z, either case) to Path. Throws EDriveTableError for a bad
  // letter, a letter in use or a path that does not exist.
  void Add(char Letter, const std::string& Path);
  // Throws EDriveTableError when the letter is not mapped.
  void Remove(char Letter);
  // Maps Path to the first free letter from C on, for one run; returns the letter.
  char MapTemporary(const std::string& Path);

  // Upper-case letter -> target path.
  const std::map<char, std::string>& Targets() const { return Entries; }
  std::string Target(char Letter) const;
  static bool ValidLetter(char Letter);
  // The file in the program folder.
  static std::string DefaultFileName();

 private:
  std::map<char, std::string> Entries;
};
