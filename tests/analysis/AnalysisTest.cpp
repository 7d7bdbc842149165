// The analysis driver as a job: events, counts and the lists it leaves, on
// NTFS-like and FAT-like simulated volumes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/TWunit_Analyzer_Analysis.h"
#include "mftscanner/TMftFixture.h"

namespace {

// A FAT-like volume that can raise a stop when a folder is listed.
class TStoppingSim : public TSimVolume {
 public:
  using TSimVolume::TSimVolume;
  bool StopOnListing = false;
  // Raising StopFlag here stops a walk when it lists its first folder; nothing is raised while
  // Analyzer is unset.
  THandle FindFirstFile(const std::string& Pattern, TFindData& Data) override {
    if (StopOnListing && Analyzer) Analyzer->StopFlag = true;
    return TSimVolume::FindFirstFile(Pattern, Data);
  }
};

// A volume the fixture reports as not NTFS; the tests expect it to be walked folder by folder
// rather than read record by record.
TSimGeometry FatGeometry() {
  TSimGeometry G;
  G.Ntfs = false;
  G.FileSystemName = "FAT32";
  return G;
}

class AnalysisTest : public TMftFixture {
 protected:
  void SetUp() override {
    TMftFixture::SetUp();
    // Each callback appends its name, so Events holds the order of reports for comparison with
    // Finished or WalkFinished.
    Analyzer->OnAnalyzeStart = [this] { Events.push_back("start"); };
    Analyzer->OnAnalyzeDone = [this] { Events.push_back("done"); };
    Analyzer->OnProgress = [this](std::int32_t) { Events.push_back("progress"); };
    Analyzer->OnDefragStart = [this] { Events.push_back("defrag start"); };
    Analyzer->OnDefragDone = [this] { Events.push_back("defrag done"); };
    // The same small tree on both kinds of volume.
    for (TSimVolume* Volume : {static_cast<TSimVolume*>(Sim.get()), static_cast<TSimVolume*>(&Fat)}) {
      Volume->AddFolder("A");
      Volume->AddFile("A\\b", 8192, {{100, 1}, {200, 1}});
      Volume->AddFile("A\\c", 4096, {{300, 1}});
      Volume->AddFile("d", 4096, {{400, 1}});
    }
  }
  void UseFat() {
    // Reopening on letter S with Fat as control must set NotNtfs, and the later analyses rely on
    // that to walk the volume.
    Volume->Control = &Fat;
    ASSERT_TRUE(Volume->Reopen(u'S'));
    ASSERT_TRUE(Volume->NotNtfs);
  }
  // Runs an analysis-only job and waits for its end.
  void AnalyzeJob() {
    // Cleared first, so that each job's events are compared on their own; the thread's end is
    // awaited so that no late report lands after the checks.
    Events.clear();
    Analyzer->AnalyzeOnly = true;
    Analyzer->OptimizeMode = false;
    ASSERT_EQ(StartAnalyze(), 0);
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(WaitThreadEnd());
  }
  // What an analysis-only job leaves behind: the engine freed, the stop flag raised and no thread
  // handle.
  void ExpectIdleAfterAnalysisOnly() {
    EXPECT_FALSE(Analyzer->Busy);
    EXPECT_TRUE(Analyzer->StopFlag);
    EXPECT_EQ(Analyzer->ThreadHandle, nullptr);
  }
  TStoppingSim Fat{FatGeometry()};
  std::vector<std::string> Events;
};

const std::vector<std::string> Finished = {"start", "progress", "done"};
// The walk also reports when each folder's listing ends (A, then the root).
const std::vector<std::string> WalkFinished = {"start", "progress", "progress", "progress", "done"};

TEST_F(AnalysisTest, NtfsVolumeIsScannedFromItsMft) {
  Attach();
  AnalyzeJob();
  EXPECT_EQ(Events, Finished);
  EXPECT_EQ(Analyzer->FileCount, 3);
  EXPECT_EQ(Analyzer->FolderCount, 1);
  EXPECT_EQ(Analyzer->FragmentedCount, 1);
  ASSERT_TRUE(Analyzer->FragmentedRecordPaths && Analyzer->FragmentedRecords);
  EXPECT_EQ(Analyzer->FragmentedRecordPaths->Strings(), std::vector<std::string>{"S:\\A\\b"});
  EXPECT_EQ(Analyzer->FragmentedRecords->Count(), 1);
  EXPECT_EQ(Analyzer->FragmentedPaths, nullptr);
  // The records were read and no folder was listed, which shows the MFT path was the one taken.
  EXPECT_GT(Sim->Requests(TSimOp::FileRecord), 0);
  EXPECT_EQ(Sim->Requests(TSimOp::FindFirstFile), 0);
  ExpectIdleAfterAnalysisOnly();
}

TEST_F(AnalysisTest, OtherVolumesAreWalkedAndTheListsFollowTheVolume) {
  Attach();
  AnalyzeJob();
  UseFat();
  AnalyzeJob();
  EXPECT_EQ(Events, WalkFinished);
  EXPECT_EQ(Analyzer->FileCount, 3);
  EXPECT_EQ(Analyzer->FolderCount, 1);
  EXPECT_EQ(Analyzer->FragmentedCount, 1);
  ASSERT_NE(Analyzer->FragmentedPaths, nullptr);
  EXPECT_EQ(Analyzer->FragmentedPaths->Strings(), std::vector<std::string>{"S:\\A\\b"});
  // The record lists of the earlier NTFS run are gone and only the path list remains.
  EXPECT_EQ(Analyzer->FragmentedRecords, nullptr);
  EXPECT_EQ(Analyzer->FragmentedRecordPaths, nullptr);
  EXPECT_FALSE(Volume->Reopened);
  ExpectIdleAfterAnalysisOnly();
}

TEST_F(AnalysisTest, TwoAnalysesInARowAgree) {
  Attach();
  for (bool Walk : {false, true}) {
    SCOPED_TRACE(Walk);
    if (Walk) UseFat();
    AnalyzeJob();
    // Two runs in a row must give the same counts and events, in each mode.
    const std::vector<std::int32_t> First = {Analyzer->FileCount, Analyzer->FolderCount,
                                             Analyzer->FragmentedCount};
    AnalyzeJob();
    EXPECT_EQ(
        (std::vector<std::int32_t>{Analyzer->FileCount, Analyzer->FolderCount, Analyzer->FragmentedCount}),
        First);
    EXPECT_EQ(Events, Walk ? WalkFinished : Finished);
  }
}

TEST_F(AnalysisTest, AStopAtOnceSkipsTheLastReport) {
  Attach();
  auto Inner = Sim->RecordSource;
  // The stop flag rises on the first record read, so no progress is reported and no file is
  // counted.
  Sim->RecordSource = [Inner](std::int64_t R, void* Out, std::uint32_t Size) {
    Analyzer->StopFlag = true;
    return Inner(R, Out, Size);
  };
  AnalyzeJob();
  EXPECT_EQ(Events, (std::vector<std::string>{"start", "done"}));
  EXPECT_EQ(Analyzer->FileCount, 0);
  ExpectIdleAfterAnalysisOnly();

  UseFat();
  // Stopping on the root's listing still gives the one report for that listing's end.
  Fat.StopOnListing = true;
  AnalyzeJob();
  // Only the report of the root's listing, which ends at once.
  EXPECT_EQ(Events, (std::vector<std::string>{"start", "progress", "done"}));
  EXPECT_EQ(Analyzer->FileCount + Analyzer->FolderCount, 0);
  ExpectIdleAfterAnalysisOnly();
  // The next analysis starts normally.
  Fat.StopOnListing = false;
  // A stop left from the last job does not carry over into the next.
  AnalyzeJob();
  EXPECT_EQ(Events, WalkFinished);
  EXPECT_EQ(Analyzer->FileCount, 3);
}

TEST_F(AnalysisTest, AJobWithAPassKeepsTheEngineAfterItsAnalysis) {
  Attach();
  bool BusyAfterAnalysis = false;
  // Runs in the job after its analysis; the engine must still be busy and own its thread, and
  // EndPass returns control to the job.
  JobHooks.DefragmentPass = [&](TAnalyzer* Engine) {
    BusyAfterAnalysis = Engine->Busy && Engine->ThreadHandle != nullptr;
    EndPass(Engine);
  };
  Analyzer->AnalyzeOnly = false;
  ASSERT_EQ(StartDefrag(), 0);
  ASSERT_TRUE(WaitIdle());
  ASSERT_TRUE(WaitThreadEnd());
  EXPECT_TRUE(BusyAfterAnalysis);
  // The analysis reports come before those of the defrag pass.
  EXPECT_EQ(Events, (std::vector<std::string>{"start", "progress", "done", "defrag start", "defrag done"}));
  EXPECT_EQ(Analyzer->FragmentedCount, 1);
}

TEST_F(AnalysisTest, OptimiseJobsGetSortedItems) {
  UseFat();
  JobHooks.OptimizePass = [&](TAnalyzer* Engine) { EndPass(Engine); };
  Analyzer->AnalyzeOnly = false;
  Analyzer->OptimizeMode = true;
  ASSERT_EQ(StartOptimize(), 0);
  ASSERT_TRUE(WaitIdle());
  ASSERT_TRUE(WaitThreadEnd());
  // Three files and one folder make four items, and each item is no larger than the next.
  ASSERT_EQ(Analyzer->ItemCount, 4);
  for (std::size_t K = 1; K < 4; ++K) EXPECT_LE(Analyzer->Items[K - 1]->Size, Analyzer->Items[K]->Size);
  EXPECT_EQ(Analyzer->FragmentedPaths->Count(), 0u);
}

}  // namespace
