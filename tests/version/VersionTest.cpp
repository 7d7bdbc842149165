// The program's common helpers and the version note of executables.

#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/TWAppFolder.h"
#include "system/TWunit_Version.h"
#include "testutil/TShell.h"
#include "testutil/TTempDir.h"

namespace {

// The folder of the built programs, passed in as a compile-time definition.
const std::string BinaryDir = TWDV_BINARY_DIR;

TEST(VersionTest, RunningFileCarriesTheProjectVersion) {
  // The test executable itself carries the note, so its texts are the project's version; the
  // version text appends " BETA" to the file version.
  EXPECT_EQ(VersionText(), "1.16 BETA");
  EXPECT_EQ(BuildText(), "13");
  EXPECT_EQ(FileVersionText(), "1.16");
  TFileVersion Version;
  // Reads the note from the file on disk; the fields 1, 1, 6 and 13 give the form "1.16" checked
  // above.
  ASSERT_TRUE(TWExecutableVersion::ReadFileVersion(ApplicationPath(), Version));
  EXPECT_EQ(Version.Major, 1);
  EXPECT_EQ(Version.Minor, 1);
  EXPECT_EQ(Version.Release, 6);
  EXPECT_EQ(Version.Build, 13);
}

TEST(VersionTest, ExecutableWithoutNoteGivesEmptyTexts) {
  // The probe has no note, so its version is empty followed by " BETA", and its build and file
  // version are empty.
  EXPECT_EQ(ShellOutput(BinaryDir + "/twversion_probe"), "[ BETA][][]\n");
  EXPECT_EQ(TWExecutableVersion::VersionForm(BinaryDir + "/twversion_probe"), "");
  EXPECT_EQ(TWExecutableVersion::BuildForm(BinaryDir + "/twversion_probe"), "");
}

TEST(VersionTest, CommandLineProgramCarriesTheNote) {
  EXPECT_EQ(TWExecutableVersion::VersionForm(BinaryDir + "/twdv"), "1.16");
  EXPECT_EQ(TWExecutableVersion::BuildForm(BinaryDir + "/twdv"), "13");
  // The note is a real ELF note that the binutils read.
  const std::string Notes = ShellOutput("readelf -n '" + BinaryDir + "/twdv' 2>/dev/null");
  // readelf's output is empty when it cannot run, so the test is skipped rather than failed.
  if (Notes.empty()) GTEST_SKIP() << "readelf is not installed";
  EXPECT_NE(Notes.find("TwDaraVudade"), std::string::npos) << Notes;
  EXPECT_NE(Notes.find("01 00 01 00 06 00 0d 00"), std::string::npos) << Notes;
}

TEST(VersionTest, StrippedSectionTableStillFindsTheNoteSegment) {
  TTempDir Dir;
  const std::string Copy = Dir.File("twdv-stripped");
  // objcopy cannot drop the section table, so zero its count by hand.
  std::filesystem::copy_file(BinaryDir + "/twdv", Copy);
  // Opened for both reading and writing, so the header is rewritten in place without truncating
  // the copy.
  std::fstream File(Copy, std::ios::in | std::ios::out | std::ios::binary);
  ElfW(Ehdr) Header;
  // ElfW picks the header type of the host's word size; the read must return the whole header.
  ASSERT_TRUE(File.read(reinterpret_cast<char*>(&Header), sizeof(Header)));
  // With no section count and no section offset, only the program headers remain, so the note has
  // to be found through its segment.
  Header.e_shnum = 0;
  Header.e_shoff = 0;
  File.seekp(0);
  ASSERT_TRUE(File.write(reinterpret_cast<const char*>(&Header), sizeof(Header)));
  // Closed so the changes are on disk before the copy is read.
  File.close();
  EXPECT_EQ(TWExecutableVersion::VersionForm(Copy), "1.16");
}

TEST(VersionTest, FilesThatAreNoExecutableGiveNothing) {
  TTempDir Dir;
  Dir.Write("text", "not an executable at all, just text that is long enough to look at");
  // Only the four magic bytes, too short for any header.
  Dir.Write("short",
            "\x7f"
            "ELF");
  // The first 64 bytes of a real executable: a whole header for a 64-bit file, but none of the
  // data it points to.
  std::string Truncated(64, '\0');
  {
    std::ifstream In(BinaryDir + "/twdv", std::ios::binary);
    In.read(Truncated.data(), 64);
  }
  Dir.Write("header-only", Truncated);
  // "missing" is never written, so it covers a file that does not exist.
  for (const char* Name : {"text", "short", "header-only", "missing"}) {
    TFileVersion Version;
    EXPECT_FALSE(TWExecutableVersion::ReadFileVersion(Dir.File(Name), Version)) << Name;
  }
}

TEST(VersionTest, Forms) {
  EXPECT_EQ(TWExecutableVersion::VersionForm(TFileVersion{1, 1, 6, 13}), "1.16");
  // The version form is Major, a dot, then Minor and Release written together: {2, 0, 10, 5} gives
  // "2" "." "0" "10", which is "2.010". The build form is Build alone.
  EXPECT_EQ(TWExecutableVersion::VersionForm(TFileVersion{2, 0, 10, 5}), "2.010");
  EXPECT_EQ(TWExecutableVersion::BuildForm(TFileVersion{2, 0, 10, 5}), "5");
}

TEST(VersionTest, ProgramHelpers) {
  EXPECT_EQ(ProgramShortName(), "TwDaraVudade");
  char Buffer[4096];
  // readlink adds no terminating zero, so the string is built from the returned length.
  const ssize_t Length = ::readlink("/proc/self/exe", Buffer, sizeof(Buffer));
  ASSERT_GT(Length, 0);
  EXPECT_EQ(ApplicationPath(), std::string(Buffer, static_cast<std::size_t>(Length)));
  TTempDir Dir;
  ::setenv("TWDV_APP_DIR", Dir.Path().c_str(), 1);
  // With TWDV_APP_DIR set, the application folder is that folder with a trailing slash.
  EXPECT_EQ(ApplicationFolder(), Dir.Path().string() + "/");
  EXPECT_EQ(ApplicationFile("config.ini"), Dir.Path().string() + "/config.ini");
  ::unsetenv("TWDV_APP_DIR");
  // Without the variable, the application folder falls back to the program's own folder, still
  // ending in a slash.
  EXPECT_EQ(ApplicationFolder(), ProgramFolder());
  EXPECT_EQ(ApplicationFolder().back(), '/');
}

}  // namespace
