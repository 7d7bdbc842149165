#pragma once
// drives.ini: which image file or unmounted device stands behind each drive
// letter. Section [Drives], one line per letter: D=/path/to/volume.img

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

class EDriveTableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TDriveTable {
 public:
  // Reads FileName; a missing file gives an empty table. Comments (; or #)
  // are ignored; other sections are kept for Save as they are. A line of
  // [Drives] that maps no letter, or maps one again (the first line counts),
  // is passed over and named in Problems with its line number.
  void Load(const std::string& FileName);
  // Writes the table to FileName, replacing it atomically; the sections that
  // Load found besides [Drives] follow it unchanged.
  void Save(const std::string& FileName) const;
  // What the last Load passed over, one text per line ("drives.ini line 3: ...").
  const std::vector<std::string>& Problems() const { return LoadProblems; }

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
  std::string OtherSections;  // the lines of every section but [Drives], as read
  std::vector<std::string> LoadProblems;
};
