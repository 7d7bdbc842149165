#pragma once
// The program's common helpers: where it runs from, its short name, and the
// version texts read back from the version note of the running executable.

#include <cstdint>
#include <string>

// Build constants: this build is a beta, not a release candidate.
inline constexpr bool IsBetaBuild = true;
inline constexpr bool IsReleaseCandidate = false;

// Full path of the running executable.
std::string ApplicationPath();
// The program folder, always ending in '/': where config.ini, excluded.txt and drives.ini live.
std::string ApplicationFolder();
// ApplicationFolder followed by Name.
std::string ApplicationFile(const std::string& Name);
// "TwDaraVudade": scheduled tasks and the start-up entry are named after it.
std::string ProgramShortName();
// The version form of the running executable followed by " BETA" or " RC" as the build is; "1.16 BETA".
std::string VersionText();
// The build number of the running executable; "13". Empty without a version note.
std::string BuildText();
// The version form without suffix, as the update check sends it; "1.16". Empty without a version note.
std::string FileVersionText();

// The file version of an executable: four 16-bit numbers major.minor.release.build.
struct TFileVersion {
  std::uint16_t Major = 0;
  std::uint16_t Minor = 0;
  std::uint16_t Release = 0;
  std::uint16_t Build = 0;
};

// The version note of an executable: an ELF note of owner "TwDaraVudade" and
// type TWExecutableVersion::NoteType whose description holds the four numbers.
class TWExecutableVersion {
 public:
  TWExecutableVersion() = delete;
  static constexpr std::uint32_t NoteType = 0x5644;

  // Reads the note of FileName; false when the file cannot be read, is no
  // ELF file of this machine's kind, or holds no version note.
  static bool ReadFileVersion(const std::string& FileName, TFileVersion& Version);
  // "%d.%d%d" of major, minor and release: 1.1.6.13 gives "1.16", 2.0.10.5 "2.010".
  static std::string VersionForm(const TFileVersion& Version);
  // "%d" of build.
  static std::string BuildForm(const TFileVersion& Version);
  // The two forms of FileName; empty when it holds no version note.
  static std::string VersionForm(const std::string& FileName);
  static std::string BuildForm(const std::string& FileName);
};
