/*
 * Reads, edits and writes the drive table. Load parses drives.ini into Entries, keeps the lines of
 * other sections as text and collects problems. Add, Remove and MapTemporary change Entries in
 * memory only. Save writes [Drives] followed by the kept text. Letters are stored upper-case, so
 * Target upper-cases its argument before looking it up.
 */
#include "platform/drives/TDriveTable.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/TWAppFolder.h"

namespace {
std::string Trim(const std::string& S) {
  const auto First = S.find_first_not_of(" \t\r\n");
  // A line of only blanks trims to an empty string.
  if (First == std::string::npos) return "";
  const auto Last = S.find_last_not_of(" \t\r\n");
  return S.substr(First, Last - First + 1);
}
}  // namespace

bool TDriveTable::ValidLetter(char Letter) {
  return std::isalpha(static_cast<unsigned char>(Letter)) != 0;
}

std::string TDriveTable::DefaultFileName() {
  return ProgramFolder() + "drives.ini";
}

void TDriveTable::Load(const std::string& FileName) {
  // State is reset first, so a missing file leaves an empty table with no problems.
  Entries.clear();
  OtherSections.clear();
  LoadProblems.clear();
  std::ifstream In(FileName);
  if (!In) return;
  // With no '/', rfind gives npos and npos + 1 wraps to 0, so the whole name is used.
  const std::string Name = FileName.substr(FileName.rfind('/') + 1);
  std::map<char, int> FirstLine;
  bool InDrives = false, InOther = false;
  std::string Raw;
  for (int Number = 1; std::getline(In, Raw); ++Number) {
    const std::string Line = Trim(Raw);
    auto Problem = [&](const std::string& What) {
      LoadProblems.push_back(Name + " line " + std::to_string(Number) + ": " + What + " (passed over)");
    };
    if (!Line.empty() && Line.front() == '[') {
      // The section name is the text between '[' and the first ']', lower-cased, so [DRIVES] and [
      // drives ] both open the drive section. A later [Drives] section adds to the first.
      std::string Section = Trim(Line.substr(1, Line.find(']') - 1));
      for (auto& C : Section) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
      InDrives = Section == "drives";
      InOther = !InDrives;
      if (InOther) OtherSections += Line + "\n";
      continue;
    }
    // Lines of other sections are kept as read, comments included, because this check comes before
    // the comment skip; only blank lines are dropped.
    if (InOther) {
      if (!Line.empty()) OtherSections += Raw + "\n";
      continue;
    }
    if (Line.empty() || Line[0] == ';' || Line[0] == '#') continue;
    if (!InDrives) {
      Problem("not in a section: " + Line);
      continue;
    }
    const auto Equals = Line.find('=');
    const std::string Key = Equals == std::string::npos ? "" : Trim(Line.substr(0, Equals));
    const std::string Value = Equals == std::string::npos ? "" : Trim(Line.substr(Equals + 1));
    // Example: "d = /img/a.img" gives Key "d" and Value "/img/a.img", while "DE=x", "D=" and a
    // line without '=' are problems. Unlike Add, Load does not check the path.
    if (Key.size() != 1 || !ValidLetter(Key[0]) || Value.empty()) {
      Problem("not a LETTER=PATH line: " + Line);
      continue;
    }
    const char Letter = static_cast<char>(std::toupper(static_cast<unsigned char>(Key[0])));
    // "d" and "D" name the same letter. FirstLine keeps the line of the first mapping for the
    // message.
    if (const auto Seen = FirstLine.find(Letter); Seen != FirstLine.end()) {
      Problem(std::string("drive ") + Letter + ": is already mapped on line " + std::to_string(Seen->second));
      continue;
    }
    FirstLine[Letter] = Number;
    Entries[Letter] = Value;
  }
}

void TDriveTable::Save(const std::string& FileName) const {
  std::ostringstream Text;
  Text << "[Drives]\n";
  for (const auto& [Letter, Path] : Entries) Text << Letter << '=' << Path << '\n';
  if (!OtherSections.empty()) Text << '\n' << OtherSections;
  // Writing beside the file and renaming it over the old one means a reader never sees a
  // half-written table.
  const std::string Temporary = FileName + ".tmp";
  if (!MakeFolderOf(FileName)) throw EDriveTableError("Unable to create the folder of " + FileName);
  {
    std::ofstream Out(Temporary, std::ios::trunc);
    Out << Text.str();
    Out.flush();
    if (!Out) throw EDriveTableError("Unable to write to " + FileName);
  }
  if (std::rename(Temporary.c_str(), FileName.c_str()) != 0) {
    // errno is saved before remove, which may change it.
    const int Error = errno;
    std::remove(Temporary.c_str());
    throw EDriveTableError("Unable to write to " + FileName + ": " + std::strerror(Error));
  }
}

void TDriveTable::Add(char Letter, const std::string& Path) {
  if (!ValidLetter(Letter)) throw EDriveTableError(std::string("Not a drive letter: ") + Letter);
  const char Upper = static_cast<char>(std::toupper(static_cast<unsigned char>(Letter)));
  if (Entries.count(Upper))
    throw EDriveTableError(std::string("Drive ") + Upper + ": is already mapped to " + Entries[Upper]);
  struct stat Info {};
  if (Path.empty() || ::stat(Path.c_str(), &Info) != 0)
    throw EDriveTableError("No such file or device: " + Path);
  if (!S_ISREG(Info.st_mode) && !S_ISBLK(Info.st_mode))
    throw EDriveTableError("Not an image file or block device: " + Path);
  // A path that realpath cannot resolve is stored as given.
  char* Absolute = ::realpath(Path.c_str(), nullptr);
  Entries[Upper] = Absolute ? Absolute : Path;
  std::free(Absolute);
}

void TDriveTable::Remove(char Letter) {
  const char Upper = static_cast<char>(std::toupper(static_cast<unsigned char>(Letter)));
  // The message shows the letter as it was passed, not upper-cased.
  if (!ValidLetter(Letter) || !Entries.erase(Upper))
    throw EDriveTableError(std::string("Drive ") + Letter + ": is not mapped");
}

char TDriveTable::MapTemporary(const std::string& Path) {
  // A and B are never handed out. Add still checks the path and may throw.
  for (char Letter = 'C'; Letter <= 'Z'; ++Letter) {
    if (Entries.count(Letter)) continue;
    Add(Letter, Path);
    return Letter;
  }
  throw EDriveTableError("No free drive letter");
}

std::string TDriveTable::Target(char Letter) const {
  // An unmapped letter gives an empty string, which TDriveRouter reads as not in the drive table.
  auto It = Entries.find(static_cast<char>(std::toupper(static_cast<unsigned char>(Letter))));
  return It == Entries.end() ? "" : It->second;
}
