// The directory walk over a simulated volume that is not NTFS.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/TWunit_Analyzer_DirWalk.h"
#include "testutil/TEngineFixture.h"

namespace {

using TPairs = std::vector<std::pair<std::int64_t, std::int64_t>>;

// Runs the engine fixture's simulated drive S: as a FAT32 volume, so that SetUp can check that it
// opens as not NTFS and the tests exercise the directory walk.
class DirWalkTest : public TEngineFixture {
 protected:
  TSimGeometry MakeGeometry() override {
    TSimGeometry G;
    G.Ntfs = false;
    G.FileSystemName = "FAT32";
    return G;
  }
  // The base SetUp runs first. Then the volume is opened, the analyzer gets an empty
  // fragmented-path list for the tests to read, and each progress report bumps Progresses.
  void SetUp() override {
    TEngineFixture::SetUp();
    ASSERT_TRUE(Volume->Open(u'S'));
    ASSERT_TRUE(Volume->NotNtfs);
    Analyzer->FragmentedPaths = std::make_unique<TSortedStringList>();
    Analyzer->OnProgress = [this](std::int32_t) { ++Progresses; };
  }
  std::int32_t Walk() { return WalkFolder(Analyzer, "S:\\"); }
  // Paths of the optimise items, in the order the walk made them.
  std::vector<std::string> ItemPaths() const {
    std::vector<std::string> Out;
    for (std::int64_t K = 0; K < Analyzer->ItemCount; ++K)
      Out.push_back(Analyzer->Items[static_cast<std::size_t>(K)]->Path);
    return Out;
  }
  int Progresses = 0;
};

// Even with nothing under the root, listing the root itself yields one progress report.
TEST_F(DirWalkTest, AnEmptyRootCountsNothingAndReportsOnce) {
  EXPECT_EQ(Walk(), WalkListed);
  EXPECT_EQ(Analyzer->FileCount, 0);
  EXPECT_EQ(Analyzer->FolderCount, 0);
  EXPECT_EQ(Progresses, 1);
}

TEST_F(DirWalkTest, DepthFirstFoldersBeforeTheirContents) {
  // d, e and F each have two one-cluster runs, at 120/130, 140/150 and 160/170, and neither run
  // follows on from the other, so these three are the fragmented items; A and b each have a single
  // run.
  Sim->AddFolder("A").Extents = {{0, 100, 1}};
  Sim->AddFile("A\\b", 4096, {{110, 1}});
  Sim->AddFolder("A\\C");
  Sim->AddFile("A\\C\\d", 8192, {{120, 1}, {130, 1}});
  Sim->AddFile("e", 8192, {{140, 1}, {150, 1}});
  Sim->AddFolder("F").Extents = {{0, 160, 1}, {1, 170, 1}};
  Analyzer->OptimizeMode = true;
  EXPECT_EQ(Walk(), WalkListed);
  EXPECT_EQ(ItemPaths(),
            (std::vector<std::string>{"S:\\A", "S:\\A\\b", "S:\\A\\C", "S:\\A\\C\\d", "S:\\e", "S:\\F"}));
  std::vector<bool> Fragmented;
  for (const TFileItem* Item : Analyzer->Items) Fragmented.push_back(Item->Fragmented);
  EXPECT_EQ(Fragmented, (std::vector<bool>{false, false, false, true, true, true}));
  EXPECT_EQ(Analyzer->FragmentedPaths->Count(), 0u);  // optimise mode keeps them on the items
  // One report per folder listed (root, A, A\C, F).
  EXPECT_EQ(Progresses, 4);
  // After the walk exactly one simulated handle stays open, so any entry handle the walk left open
  // would raise the count.
  EXPECT_EQ(Sim->OpenHandles(), 1);
}

// Five files count: b, zeta, Alpha, hole and denied. Only zeta and Alpha are fragmented. hole's
// first run is a hole, which leaves one real run at 400. denied's run query fails with access
// denied, so its two runs are never seen.
TEST_F(DirWalkTest, CountsAndSortedFragmentedPaths) {
  Sim->AddFolder("A");
  Sim->AddFile("A\\b", 4096, {{110, 1}});
  Sim->AddFile("zeta", 8192, {{140, 1}, {150, 1}});
  Sim->AddFile("Alpha", 8192, {{200, 1}, {300, 1}});
  Sim->AddFile("hole", 8192, {{-1, 4}, {400, 4}});  // a leading hole is no break for the walk
  Sim->AddFile("denied", 8192, {{500, 1}, {600, 1}});
  Sim->FailPath(TSimOp::RetrievalPointers, "denied", ERROR_ACCESS_DENIED);
  EXPECT_EQ(Walk(), WalkListed);
  EXPECT_EQ(Analyzer->FolderCount, 1);
  EXPECT_EQ(Analyzer->FileCount, 5);
  EXPECT_EQ(Analyzer->FragmentedCount, 2);
  EXPECT_EQ(Analyzer->FragmentedPaths->Strings(), (std::vector<std::string>{"S:\\Alpha", "S:\\zeta"}));
}

// Only Locked and the 200-character folder count as folders, and only ok counts as a file. The
// junction is a reparse point, and the 300-character name, busy and Locked's contents are not
// taken. The 60-character folder's path, 3 + 200 + 1 + 60 = 264 characters, reaches the limit.
TEST_F(DirWalkTest, EntriesThatCannotBeOpenedOrListed) {
  TSimNode& Junction = Sim->AddFolder("Junction");
  Junction.Attributes = FILE_ATTRIBUTE_REPARSE_POINT;
  Sim->AddFile("Junction\\inside", 10, {{100, 1}});
  Sim->AddFile(std::string(300, 'n'), 10, {{110, 1}});
  Sim->AddFolder("Locked").Unlistable = true;
  Sim->AddFile("Locked\\hidden", 10, {{120, 1}});
  Sim->AddFile("busy", 10, {{130, 1}}).Unopenable = true;
  // A folder whose own path reaches 260 characters is not entered.
  const std::string Long = std::string(200, 'x') + "\\" + std::string(60, 'y');
  Sim->AddFile(Long + "\\z", 10, {{140, 1}});
  Sim->AddFile("ok", 10, {{150, 1}});

  EXPECT_EQ(Walk(), WalkListed);
  EXPECT_EQ(Analyzer->FolderCount, 2);  // Locked, and the 200-character folder
  EXPECT_EQ(Analyzer->FileCount, 1);    // ok
  // Locked is counted, but its listing fails, so WalkFolder reports it as not listable.
  EXPECT_EQ(WalkFolder(Analyzer, "S:\\Locked\\"), WalkNotListable);
  EXPECT_EQ(ProcessEntry(Analyzer, "S:\\busy", false), EntryNotOpened);
  EXPECT_EQ(ProcessEntry(Analyzer, "S:\\" + Long, true), EntryNotOpened);
  EXPECT_EQ(Sim->OpenHandles(), 1);
}

// Sizes are cut to 32 bits. 5 << 30 is 5 GiB, which modulo 2^32 leaves 1 GiB, so the total is 1
// GiB plus the small file's 1000 bytes.
TEST_F(DirWalkTest, SizesAreTakenOn32Bits) {
  Sim->AddFile("big", 5ull << 30, {{100, 1}});
  Sim->AddFile("small", 1000, {{200, 1}});
  Walk();
  EXPECT_EQ(Analyzer->ScannedBytes, (1ull << 30) + 1000);
}

// The stop flag is set at the first report, which comes after B's listing has already taken b1 and
// b2. A then skips a2 and the root skips c, so only folders A and B and those two files are
// counted, and the walk still returns WalkListed.
TEST_F(DirWalkTest, AStopEndsEveryLevelAtItsNextEntry) {
  Sim->AddFolder("A\\B");
  Sim->AddFile("A\\B\\b1", 10, {{100, 1}});
  Sim->AddFile("A\\B\\b2", 10, {{110, 1}});
  Sim->AddFile("A\\a2", 10, {{120, 1}});
  Sim->AddFile("c", 10, {{130, 1}});
  // The first report comes when B's listing ends.
  Analyzer->OnProgress = [](std::int32_t) { Analyzer->StopFlag = true; };
  EXPECT_EQ(Walk(), WalkListed);
  EXPECT_EQ(Analyzer->FolderCount, 2);
  EXPECT_EQ(Analyzer->FileCount, 2);
  EXPECT_EQ(Sim->OpenHandles(), 1);
}

}  // namespace
