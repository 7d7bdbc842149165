/*
 * Tests the exclusion list end to end. Text in several line-end styles and encodings is parsed
 * into a sorted list with case-insensitive duplicates merged, and the list is loaded when the
 * singletons are created. Saving writes CRLF text with no BOM, and the list can be edited. The
 * skip rule combines list entries with a size limit. Fixture tests share the global ExcludedList
 * and Analyzer from TEngineFixture, and an edit is seen by the next IsSkipped call without saving.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/TWunit_Exclusions.h"
#include "settings/TWunit_OptionsAdvanced.h"
#include "testutil/TEngineFixture.h"

using namespace std::string_literals;

namespace {

// Reads in binary mode, so CR LF pairs and any BOM reach the comparison byte for byte instead of
// being translated.
std::string ReadBytes(const std::string& FileName) {
  std::ifstream In(FileName, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Entries(const TSortedStringList& List) {
  return List.Strings();
}

// 1024 * 1024 bytes; most skip cases use 100 * MiB as the limit.
constexpr std::int64_t MiB = 1048576;

}  // namespace

// --- reading the file ---

struct TParseCase {
  const char* Name;
  std::string Bytes;
  std::vector<std::string> Expected;
};

class ParseExclusions : public ::testing::TestWithParam<TParseCase> {};

TEST_P(ParseExclusions, GivesSortedEntriesWithoutDuplicates) {
  TSortedStringList List;
  ParseExclusionText(GetParam().Bytes, List);
  EXPECT_EQ(Entries(List), GetParam().Expected);
}

// CR LF, a lone LF and a lone CR each end a line, and the last line needs no ending. A BOM is
// dropped, and UTF-16 in either byte order comes out as UTF-8. The s suffix keeps the embedded NUL
// bytes a plain literal would cut off. Case duplicates keep the first spelling seen, and "*.mp3"
// sorts before "C:\\a" because '*' comes before 'C'.
INSTANTIATE_TEST_SUITE_P(
    Encodings, ParseExclusions,
    ::testing::Values(TParseCase{"CrLf", "C:\\b.txt\r\n*.mp3\r\nC:\\a\r\n", {"*.mp3", "C:\\a", "C:\\b.txt"}},
                      TParseCase{"LfAndCrMixed", "C:\\b\nC:\\a\rC:\\c\r\n", {"C:\\a", "C:\\b", "C:\\c"}},
                      TParseCase{"NoFinalLineEnd", "C:\\a\r\nC:\\b", {"C:\\a", "C:\\b"}},
                      TParseCase{"CaseDuplicatesBecomeOne", "C:\\A.txt\r\nc:\\a.TXT\r\n", {"C:\\A.txt"}},
                      TParseCase{"Utf8Bom",
                                 "\xEF\xBB\xBF"
                                 "C:\\\xC3\xA4.txt\r\n",
                                 {"C:\\\xC3\xA4.txt"}},
                      TParseCase{"Utf16LeBom",
                                 "\xFF\xFE"
                                 "C\0:\0\\\0\xE4\0\r\0\n\0*\0.\0x\0"s,
                                 {"*.x", "C:\\\xC3\xA4"}},
                      TParseCase{"Utf16BeBom", "\xFE\xFF\0C\0:\0\\\0a\0\n\0b"s, {"b", "C:\\a"}},
                      TParseCase{"NoBomIsUtf8", "D:\\\xE2\x82\xAC\r\n", {"D:\\\xE2\x82\xAC"}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

class ExclusionFile : public TEngineFixture {};

TEST_F(ExclusionFile, LoadedWhenTheSingletonsAreCreated) {
  // Frees the fixture's singletons first, so that CreateSingletons reads the file written on the
  // next line.
  FreeSingletons();
  AppDir.Write("excluded.txt", "C:\\A.txt\r\nc:\\a.TXT\r\n*.iso\r\n");
  ASSERT_TRUE(CreateSingletons(Sim.get(), Sync.get()));
  EXPECT_EQ(Entries(*ExcludedList), (std::vector<std::string>{"*.iso", "C:\\A.txt"}));
}

// A folder in the file's place cannot be read: the start fails.
TEST_F(ExclusionFile, UnreadableFileStopsTheStart) {
  FreeSingletons();
  std::filesystem::create_directory(AppDir.File("excluded.txt"));
  EXPECT_FALSE(CreateSingletons(Sim.get(), Sync.get()));
  FreeSingletons();
  std::filesystem::remove(AppDir.File("excluded.txt"));
  ASSERT_TRUE(CreateSingletons(Sim.get(), Sync.get()));  // so TearDown finds its singletons
}

// --- writing the file ---

TEST_F(ExclusionFile, SaveWritesCrLfWithoutBomAndReplacesTheFile) {
  // Old content is written first so the check can show the save replaces the file rather than
  // appending to it.
  AppDir.Write("excluded.txt", "old entry that must go\r\nand another\r\n");
  ASSERT_TRUE(AddExclusion("C:\\\xC3\xA4\\b.iso"));
  ASSERT_TRUE(AddExclusion("*.mp3"));
  ASSERT_TRUE(AddExclusion("C:\\a"));
  SaveExclusions();
  // The expected bytes are sorted and have no BOM, and every entry, the last included, ends in CR
  // LF.
  EXPECT_EQ(ReadBytes(ExclusionFileName()), "*.mp3\r\nC:\\a\r\nC:\\\xC3\xA4\\b.iso\r\n");
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(AppDir.Path()), {}), 1);

  TSortedStringList Back;
  // Loading the saved file again must give back the same list.
  LoadExclusions(ExclusionFileName(), Back);
  EXPECT_EQ(Entries(Back), Entries(*ExcludedList));

  // An empty list leaves an empty file.
  while (ExcludedList->Count()) DeleteExclusion(0);
  SaveExclusions();
  EXPECT_EQ(ReadBytes(ExclusionFileName()), "");
}

TEST_F(ExclusionFile, FailedSaveRaisesAndLeavesNothingBehind) {
  AddExclusion("C:\\new");
  // A folder that cannot be made (a file stands in its place) fails the save.
  std::ofstream(AppDir.File("not-a-folder")) << "x";
  // This overload takes an explicit file name and list, while the no-argument form saves the
  // global list to ExclusionFileName(), as the check on the saved bytes shows.
  EXPECT_THROW(SaveExclusions(AppDir.File("not-a-folder/excluded.txt"), *ExcludedList), std::runtime_error);
  // The blocking file is removed, so the folder count later sees only the folder named
  // excluded.txt.
  std::filesystem::remove(AppDir.File("not-a-folder"));
  // A folder in the file's place cannot be replaced; it stays, and no temporary file is left.
  std::filesystem::create_directory(AppDir.File("excluded.txt"));
  EXPECT_THROW(SaveExclusions(), std::runtime_error);
  EXPECT_TRUE(std::filesystem::is_directory(AppDir.File("excluded.txt")));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(AppDir.Path()), {}), 1);
}

TEST_F(ExclusionFile, ListChangesKeepOrderAndRefuseDuplicates) {
  EXPECT_TRUE(AddExclusion("C:\\b"));
  // Ordering ignores case, so "c:\\A" sorts before "C:\\b", and adding "C:\\a" afterwards is
  // refused as a duplicate.
  EXPECT_TRUE(AddExclusion("c:\\A"));
  EXPECT_FALSE(AddExclusion("C:\\a"));
  EXPECT_EQ(Entries(*ExcludedList), (std::vector<std::string>{"c:\\A", "C:\\b"}));
  EXPECT_TRUE(DeleteExclusion(0));
  // After index 0 is removed only one entry is left, so index 1 is out of range and the call
  // returns false.
  EXPECT_FALSE(DeleteExclusion(1));
  EXPECT_EQ(Entries(*ExcludedList), (std::vector<std::string>{"C:\\b"}));
}

// --- the skip rule ---

struct TSkipCase {
  const char* Name;
  std::vector<std::string> List;
  std::int64_t SkipSize;
  std::string Path;
  std::int64_t Size;
  bool Skipped;
};

class SkipRule : public ::testing::TestWithParam<TSkipCase> {};

TEST_P(SkipRule, Decides) {
  TSortedStringList List;
  for (const auto& Entry : GetParam().List) List.Add(Entry);
  EXPECT_EQ(IsSkippedBy(List, GetParam().SkipSize, GetParam().Path, GetParam().Size), GetParam().Skipped);
}

// An entry matches the whole path, or "*.ext" matches the text after the last dot of the final
// name, with only A to Z folded. Apart from that, a file is skipped when the limit is nonzero, the
// list is not empty and the size is strictly above the limit. Example: the limit -1 with size 0
// skips, because 0 > -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, SkipRule,
    ::testing::Values(
        TSkipCase{"ExtensionAnyCase", {"*.iso"}, 100 * MiB, "C:\\x\\disk.ISO", 1024, true},
        TSkipCase{"BySize", {"*.iso"}, 100 * MiB, "C:\\x\\disk.img", 200 * MiB, true},
        TSkipCase{"SmallUnlisted", {"*.iso"}, 100 * MiB, "C:\\x\\a.txt", 1024, false},
        TSkipCase{"SizeEqualToLimit", {"*.iso"}, 100 * MiB, "C:\\x\\a.txt", 100 * MiB, false},
        TSkipCase{"NoLimitNothingSkipped", {"C:\\x\\a.txt"}, 0, "C:\\x\\a.txt", 1024, false},
        TSkipCase{"EmptyListNoSizeTest", {}, 100 * MiB, "C:\\x\\big.img", 1024 * MiB, false},
        TSkipCase{"FolderEntryMatchesItself", {"C:\\Data"}, 100 * MiB, "c:\\data", 1, true},
        TSkipCase{"FolderEntryNotItsFiles", {"C:\\Data"}, 100 * MiB, "C:\\Data\\file.txt", 1, false},
        TSkipCase{"NoExtension", {"*.txt", "*.README"}, 100 * MiB, "C:\\x\\README", 1, false},
        TSkipCase{"PatternWithoutDot", {"*mp3"}, 100 * MiB, "C:\\m\\song.mp3", 1, false},
        TSkipCase{"DotInFolderOnly", {"*.iso"}, 100 * MiB, "C:\\disk.iso\\readme", 1, false},
        TSkipCase{"LastDotOnly", {"*.gz"}, 100 * MiB, "C:\\a.tar.gz", 1, true},
        TSkipCase{"OnlyAtoZFolded", {"C:\\\xC3\x84.txt"}, 100 * MiB, "C:\\\xC3\xA4.txt", 1, false},
        TSkipCase{"EmptyEntryMatchesNothing", {"", "*.x"}, 100 * MiB, "", 1, false},
        TSkipCase{"NegativeLimitSkipsAllUnlisted", {"*.x"}, -1, "C:\\a", 0, true}),
    [](const auto& Info) { return std::string(Info.param.Name); });

class SkipList : public TEngineFixture {};

TEST_F(SkipList, UsesTheEnginesLimitAndTheGlobalList) {
  AddExclusion("*.iso");
  Analyzer->SkipSize = 0;
  // A limit of 0 turns the rule off completely, even for an extension the list names.
  EXPECT_FALSE(::IsSkipped(Analyzer, "C:\\x\\disk.iso", 1));
  Analyzer->SkipSize = 100 * MiB;
  EXPECT_TRUE(::IsSkipped(Analyzer, "C:\\x\\disk.iso", 1));
  // An edit takes effect for the next test, saved or not.
  AddExclusion("C:\\x\\a.txt");
  EXPECT_TRUE(::IsSkipped(Analyzer, "C:\\x\\A.TXT", 1));
}

// A writer thread changes the list while a reader tests paths; with the lock
// the reader never sees a list in the middle of a change.
TEST_F(SkipList, LockKeepsTheReaderAndTheWriterApart) {
  AddExclusion("*.iso");
  Analyzer->SkipSize = 100 * MiB;
  std::atomic<bool> Done{false};
  std::thread Writer([&] {
    // Each round adds 8 entries, then deletes index 1 until one is left; "*.iso" sorts first ('*'
    // before 'C'), so it stays at index 0 throughout.
    for (int Round = 0; Round < 2000; ++Round) {
      for (int K = 0; K < 8; ++K) AddExclusion("C:\\w\\" + std::to_string(Round) + "_" + std::to_string(K));
      while (ExcludedList->Count() > 1) DeleteExclusion(1);
    }
    Done = true;
  });
  int Wrong = 0, Tests = 0;
  // The reader spins until the atomic Done is set. If the writer finishes before the first pass,
  // Tests stays 0 and the later check fails.
  while (!Done) {
    if (!::IsSkipped(Analyzer, "C:\\d\\disk.iso", 1)) ++Wrong;
    if (::IsSkipped(Analyzer, "C:\\d\\a.txt", 1)) ++Wrong;
    ++Tests;
  }
  Writer.join();
  EXPECT_EQ(Wrong, 0);
  EXPECT_GT(Tests, 0);
  // Once the writer has finished, only the entry added before the thread started remains.
  EXPECT_EQ(Entries(*ExcludedList), (std::vector<std::string>{"*.iso"}));
}

class SkipSize : public TEngineFixture {};

// FastMode forces 67108864 (64 * MiB), and otherwise a nonzero limit is kept. A zero limit is read
// from SkipFileValue under [Advanced] in config.ini, and a missing file or a value that is not a
// number leaves 0. The value 10737418240 is beyond 32 bits, so it must be read as a 64-bit number.
TEST_F(SkipSize, PreparedFromFastModeTheEngineOrTheSetting) {
  struct TCase {
    const char* Name;
    bool FastMode;
    std::int64_t Before;
    const char* Setting;  // nullptr: no config.ini
    std::int64_t After;
  };
  const std::vector<TCase> Cases = {
      {"FastModeOverridesTheSetting", true, 0, "10737418240", 67108864},
      {"FastModeOverridesALimitSet", true, 5, "0", 67108864},
      {"LimitAlreadySetIsKept", false, 5, "10737418240", 5},
      {"SettingReadNow", false, 0, "10737418240", 10737418240},
      {"NoSettingNoLimit", false, 0, nullptr, 0},
      {"SettingNotANumber", false, 0, "big", 0},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Removed before every case, so a setting written for an earlier case cannot leak into the
    // next.
    std::filesystem::remove(AppDir.File("config.ini"));
    if (Case.Setting)
      AppDir.Write("config.ini", std::string("[Advanced]\r\nSkipFileValue=") + Case.Setting + "\r\n");
    Analyzer->FastMode = Case.FastMode;
    Analyzer->SkipSize = Case.Before;
    PrepareSkipSize(Analyzer);
    EXPECT_EQ(Analyzer->SkipSize, Case.After);
  }
  // Each job starts afresh: the reset clears the limit, and a changed setting is read.
  Analyzer->ResetResults();
  // The new value is stored through TOptionsAdvanced rather than by writing config.ini directly,
  // and PrepareSkipSize must pick it up.
  TOptionsAdvanced().SetSkipFileValue(1024);
  PrepareSkipSize(Analyzer);
  EXPECT_EQ(Analyzer->SkipSize, 1024);
}
