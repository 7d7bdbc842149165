// The settings store over config.ini files in temporary folders.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "settings/TWunit_OptionsAdvanced.h"
#include "settings/TWunit_OptionsGeneral.h"
#include "settings/TWunit_OptionsInterface.h"
#include "testutil/TTempDir.h"

namespace {

// Binary mode keeps "\r\n" line ends intact for the exact-content checks.
std::string ReadFile(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream Out;
  Out << In.rdbuf();
  return Out.str();
}

using TGetter = std::function<std::int64_t(const std::string& Folder)>;

// Every key of the three sections with its default.
struct TKey {
  const char* Name;
  TGetter Get;
  std::int64_t Default;
};

// Each getter builds a fresh options object for the folder, so every read goes back to the file.
// The defaults here are what a missing file or an unreadable value must yield.
const TKey Keys[] = {
    {"AutoUpdate", [](auto& F) { return TOptionsGeneral(F).GetAutoUpdate(); }, 1},
    {"MyComputer", [](auto& F) { return TOptionsGeneral(F).GetMyComputer(); }, 0},
    {"Startup", [](auto& F) { return TOptionsGeneral(F).GetStartup(); }, 0},
    {"TrayIcon", [](auto& F) { return TOptionsGeneral(F).GetTrayIcon(); }, 1},
    {"cFreeSpace", [](auto& F) { return TOptionsInterface(F).GetcFreeSpace(); }, 16777215},
    {"cFiles", [](auto& F) { return TOptionsInterface(F).GetcFiles(); }, 40960},
    {"cDirs", [](auto& F) { return TOptionsInterface(F).GetcDirs(); }, 16736352},
    {"cFragmented", [](auto& F) { return TOptionsInterface(F).GetcFragmented(); }, 255},
    {"cMoved", [](auto& F) { return TOptionsInterface(F).GetcMoved(); }, 65280},
    {"cLocked", [](auto& F) { return TOptionsInterface(F).GetcLocked(); }, 0},
    {"cMFT", [](auto& F) { return TOptionsInterface(F).GetcMFT(); }, 16711680},
    {"ShowAnalyzeResults", [](auto& F) { return TOptionsInterface(F).GetShowAnalyzeResults(); }, 1},
    {"BalloonHint", [](auto& F) { return TOptionsInterface(F).GetBalloonHint(); }, 1},
    {"ShowDefragResults", [](auto& F) { return TOptionsInterface(F).GetShowDefragResults(); }, 1},
    {"SplashScreen", [](auto& F) { return TOptionsInterface(F).GetSplashScreen(); }, 1},
    {"StopBattery", [](auto& F) { return TOptionsAdvanced(F).GetStopBattery(); }, 0},
    {"CleanTemp", [](auto& F) { return TOptionsAdvanced(F).GetCleanTemp(); }, 0},
    {"SkipFilePos", [](auto& F) { return TOptionsAdvanced(F).GetSkipFilePos(); }, 0},
    {"SkipFileValue", [](auto& F) { return TOptionsAdvanced(F).GetSkipFileValue(); }, 0},
    {"ShowRemovable", [](auto& F) { return TOptionsAdvanced(F).GetShowRemovable(); }, 1},
};

// An unknown key name throws, so a misspelt name in a case table fails loudly rather than matching
// nothing.
const TGetter& Getter(const std::string& Name) {
  for (const auto& Key : Keys)
    if (Name == Key.Name) return Key.Get;
  throw std::invalid_argument(Name);
}

// Reading alone must never create config.ini. The map colours also come back as defaults: the MFT
// colour 0xFF0000 equals cMFT's default of 16711680.
TEST(SettingsStore, NoFileGivesEveryDefaultAndCreatesNothing) {
  TTempDir Dir;
  for (const auto& Key : Keys) EXPECT_EQ(Key.Get(Dir.Path().string()), Key.Default) << Key.Name;
  const TMapColors Colors = TOptionsInterface(Dir.Path().string()).GetMapColors();
  EXPECT_EQ(Colors.DirectoryColor, DefaultMapColors.DirectoryColor);
  EXPECT_EQ(Colors.MftColor, 0xFF0000u);
  EXPECT_FALSE(std::filesystem::exists(Dir.File("config.ini")));
}

// Numbers may be decimal or hexadecimal with a 0x, 0X or $ prefix. Text that is not wholly a
// number gives the key's default. Boolean keys read any nonzero value as 1. Section and key names
// ignore case, blanks around names and values are trimmed, and quotes are removed. The first
// occurrence of a key wins, even over a repeated section further down.
TEST(SettingsStore, ReadingRules) {
  struct {
    const char* Content;
    const char* Key;
    std::int64_t Expected;
  } Cases[] = {
      {"[General]\nTrayIcon=0x0\n", "TrayIcon", 0},
      {"[General]\nTrayIcon=yes\n", "TrayIcon", 1},  // not a number: the default
      {"[General]\nAutoUpdate=\n", "AutoUpdate", 1},
      {"[Advanced]\nStopBattery=7\n", "StopBattery", 1},
      {"[Advanced]\nStopBattery=2\n", "StopBattery", 1},
      {"[Interface]\ncDirs=$FF0000\n", "cDirs", 16711680},
      {"[Interface]\ncFiles=0X1f\n", "cFiles", 31},
      {"[Interface]\ncFiles=$FFFFFFFF\n", "cFiles", 0xFFFFFFFF},
      {"[Advanced]\nSkipFileValue=10737418240\n", "SkipFileValue", 10737418240},
      {"[Advanced]\nSkipFileValue=ten\n", "SkipFileValue", 0},
      {"[Advanced]\nSkipFileValue=12abc\n", "SkipFileValue", 0},
      {"[Advanced]\nSkipFilePos=-3\n", "SkipFilePos", -3},
      {"[Advanced]\nSkipFilePos=4294967296\n", "SkipFilePos", 0},  // beyond 32 bits
      {"[advanced]\nstopbattery=1\n", "StopBattery", 1},
      {"[ADVANCED]\r\nCleanTemp=1\r\n", "CleanTemp", 1},
      {"  [ Advanced ]  \n  SkipFilePos  =  9  \n", "SkipFilePos", 9},
      {"[Advanced]\nSkipFilePos=\"5\"\n", "SkipFilePos", 5},
      {"[General]\nStopBattery=1\n[Advanced]\n", "StopBattery", 0},  // another section's key
      {"[Advanced]\n;StopBattery=1\n", "StopBattery", 0},
      {"[Advanced]\nSkipFilePos=2\nSkipFilePos=3\n[Advanced]\nSkipFilePos=4\n", "SkipFilePos", 2},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Content);
    TTempDir Dir;
    Dir.Write("config.ini", Case.Content);
    EXPECT_EQ(Getter(Case.Key)(Dir.Path().string()), Case.Expected);
  }
}

// A failed parse returns false and is compared as nullopt. Examples: "0xffffffff" is -1 in 32 bits
// but 4294967295 in 64, and "2147483648" fits only in 64. A sign may precede a $ prefix, so "-$10"
// is -16.
TEST(SettingsStore, IntegerTexts) {
  // Hexadecimal fills every bit of the type, so one text can read differently in 32 and 64 bits.
  struct {
    const char* Text;
    std::optional<std::int32_t> Value32;
    std::optional<std::int64_t> Value64;
  } Cases[] = {
      {"2147483647", 2147483647, 2147483647},
      {"-2147483648", INT32_MIN, -2147483648LL},
      {"2147483648", {}, 2147483648},
      {"+7", 7, 7},
      {"-$10", -16, -16},
      {"0xffffffff", -1, 4294967295},
      {"$100000000", {}, 4294967296},
      {"$FFFFFFFFFFFFFFFF", {}, -1},
      {"9223372036854775807", {}, INT64_MAX},
      {"9223372036854775808", {}, {}},
      {"-9223372036854775808", {}, INT64_MIN},
      {"", {}, {}},
      {"0x", {}, {}},
      {"$", {}, {}},
      {"-", {}, {}},
      {"1 2", {}, {}},
      {"0b1", {}, {}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Text);
    std::int32_t V32 = 0;
    std::int64_t V64 = 0;
    EXPECT_EQ(TryStrToInt(Case.Text, V32) ? std::optional(V32) : std::nullopt, Case.Value32);
    EXPECT_EQ(TryStrToInt64(Case.Text, V64) ? std::optional(V64) : std::nullopt, Case.Value64);
  }
}

// The first write creates the file with its section. Later keys for the same section go at the end
// of that section. A new section is appended after a blank line, and the values read back.
TEST(SettingsStore, FirstWriteCreatesTheFile) {
  TTempDir Dir;
  const std::string Folder = Dir.Path().string() + "/";
  TOptionsAdvanced(Folder).SetStopBattery(true);
  EXPECT_EQ(ReadFile(Dir.File("config.ini")), "[Advanced]\nStopBattery=1\n");
  TOptionsAdvanced(Folder).SetStopBattery(false);
  TOptionsAdvanced(Folder).SetCleanTemp(true);
  TOptionsGeneral(Folder).SetTrayIcon(false);
  EXPECT_EQ(ReadFile(Dir.File("config.ini")),
            "[Advanced]\nStopBattery=0\nCleanTemp=1\n\n[General]\nTrayIcon=0\n");
  EXPECT_FALSE(TOptionsGeneral(Folder).GetTrayIcon());
  EXPECT_TRUE(TOptionsAdvanced(Folder).GetCleanTemp());
}

// Each pair overwrites the same two lines, so the file ends with only the last pair. The values
// above 2147483647 check that 64-bit values are kept whole.
TEST(SettingsStore, SkipPairsSurviveARoundTrip) {
  const std::int64_t Values[] = {0,          104857600,  262144000,  524288000,  1073741824,
                                 2147483648, 3221225472, 4294967296, 5368709120, 10737418240};
  TTempDir Dir;
  TOptionsAdvanced Options(Dir.Path().string());
  for (std::int32_t Pos = 0; Pos < 10; ++Pos) {
    Options.SetSkipFilePos(Pos);
    Options.SetSkipFileValue(Values[Pos]);
    EXPECT_EQ(Options.GetSkipFilePos(), Pos);
    EXPECT_EQ(Options.GetSkipFileValue(), Values[Pos]);
  }
  EXPECT_EQ(ReadFile(Dir.File("config.ini")), "[Advanced]\nSkipFilePos=9\nSkipFileValue=10737418240\n");
}

// Colours are written as signed 32-bit decimals. 0xFF6060 is 16736352, and 0x80000000 is written
// as -2147483648 but reads back as the same unsigned value.
TEST(SettingsStore, ColoursAreStoredAsDecimalIntegers) {
  TTempDir Dir;
  TOptionsInterface Options(Dir.Path().string());
  Options.SetcDirs(0xFF6060);
  Options.SetcLocked(0x80000000u);  // the top bit reads back unchanged
  EXPECT_EQ(ReadFile(Dir.File("config.ini")), "[Interface]\ncDirs=16736352\ncLocked=-2147483648\n");
  EXPECT_EQ(Options.GetcDirs(), 0xFF6060u);
  EXPECT_EQ(Options.GetcLocked(), 0x80000000u);
}

// Comments, unknown keys, blank lines and a section name's case all survive. The replaced key is
// written in its canonical spelling without blanks, and the added key gets the file's "\r\n" line
// ends.
TEST(SettingsStore, WritesKeepEveryOtherLine) {
  TTempDir Dir;
  const std::string Before =
      "; comment\r\n[general]\r\nautoupdate = 1\r\nUnknown=x\r\n\r\n[Advanced]\r\nShowRemovable=1\r\n";
  Dir.Write("config.ini", Before);
  ::chmod(Dir.File("config.ini").c_str(), 0640);
  TOptionsGeneral General(Dir.Path().string());
  General.SetAutoUpdate(false);  // replaced where it stands
  General.SetStartup(true);      // added at the end of its section, with the file's line ends
  EXPECT_EQ(ReadFile(Dir.File("config.ini")),
            "; comment\r\n[general]\r\nAutoUpdate=0\r\nUnknown=x\r\nStartup=1\r\n\r\n[Advanced]\r\n"
            "ShowRemovable=1\r\n");
  struct stat Info {};
  ASSERT_EQ(::stat(Dir.File("config.ini").c_str(), &Info), 0);
  // The rewritten file keeps its 0640 mode, and no helper file is left beside it.
  EXPECT_EQ(Info.st_mode & 0777, 0640u);
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()), {}), 1);
}

// A folder path that runs through a plain file, or a folder without write permission, must raise
// EIniFileException with the full path of config.ini in its message. The value read afterwards
// must still be the default. The read-only case is skipped when running as root, where writes are
// not refused.
TEST(SettingsStore, RefusedWriteRaisesWithTheFullPath) {
  TTempDir Dir;
  Dir.Write("plainfile", "not a folder");
  std::filesystem::create_directory(Dir.Path() / "readonly");
  ::chmod((Dir.Path() / "readonly").c_str(), 0500);
  // Root writes into read-only folders: that row only counts where the refusal is real.
  const bool ReadOnlyRefuses = ::access((Dir.Path() / "readonly").c_str(), W_OK) != 0;
  // A folder that does not exist yet is made on the first write.
  {
    // This folder does not exist yet. The first write creates it along with config.ini.
    TOptionsGeneral Options(Dir.File("missing"));
    Options.SetTrayIcon(false);
    EXPECT_FALSE(Options.GetTrayIcon());
    EXPECT_TRUE(std::filesystem::is_regular_file(Dir.File("missing") + "/config.ini"));
  }
  for (const std::string& Folder : {Dir.File("plainfile"), Dir.File("readonly")}) {
    if (Folder == Dir.File("readonly") && !ReadOnlyRefuses) continue;
    SCOPED_TRACE(Folder);
    TOptionsGeneral Options(Folder);
    try {
      Options.SetTrayIcon(false);
      ADD_FAILURE() << "no error";
    } catch (const EIniFileException& Error) {
      EXPECT_STREQ(Error.what(), ("Unable to write to " + Folder + "/config.ini").c_str());
    }
    // The failed write changed nothing: TrayIcon still reads its default of 1.
    EXPECT_TRUE(Options.GetTrayIcon());
  }
  ::chmod((Dir.Path() / "readonly").c_str(), 0700);
}

TEST(SettingsStore, UnreadableFileIsNotOverwritten) {
  TTempDir Dir;
  // A folder where the file should be: it cannot be read, so it is not replaced.
  std::filesystem::create_directory(Dir.Path() / "config.ini");
  // With a folder at the file's path the file cannot be read, so the write throws instead of
  // replacing it. Reading afterwards gives the default.
  TOptionsAdvanced Options(Dir.Path().string());
  EXPECT_THROW(Options.SetCleanTemp(true), EIniFileException);
  EXPECT_TRUE(std::filesystem::is_directory(Dir.Path() / "config.ini"));
  EXPECT_FALSE(Options.GetCleanTemp());
}

// A writer alternates SkipFileValue between 2 and 3 while this thread keeps reading. Every read
// must see 1, 2 or 3, never a default of 0 or any other value, so a reader never observes a partly
// written file.
TEST(SettingsStore, ReaderNeverSeesAHalfWrittenFile) {
  TTempDir Dir;
  const std::string Folder = Dir.Path().string();
  TOptionsAdvanced(Folder).SetSkipFileValue(1);
  std::atomic<bool> Done{false};
  std::thread Writer([&] {
    TOptionsAdvanced Options(Folder);
    for (int I = 0; I < 40; ++I) {
      Options.SetSkipFileValue(2 + I % 2);
      Options.SetSkipFilePos(I % 10);
    }
    Done = true;
  });
  int Reads = 0;
  while (!Done) {
    const std::int64_t Value = TOptionsAdvanced(Folder).GetSkipFileValue();
    ASSERT_TRUE(Value >= 1 && Value <= 3) << Value;
    ++Reads;
  }
  Writer.join();
  EXPECT_GT(Reads, 0);
}

}  // namespace

namespace {

TEST(SettingsStore, DefaultFolderIsTheProgramFolder) {
  TTempDir Dir;
  ::setenv("TWDV_APP_DIR", Dir.Path().c_str(), 1);
  // Built with no folder, the options object uses the folder in TWDV_APP_DIR. The variable is
  // removed again afterwards.
  TOptionsInterface().SetSplashScreen(false);
  ::unsetenv("TWDV_APP_DIR");
  EXPECT_EQ(ReadFile(Dir.File("config.ini")), "[Interface]\nSplashScreen=0\n");
}

}  // namespace
