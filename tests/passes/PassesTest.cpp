// The defragment and optimise passes as jobs on the simulated volume: which
// strategy takes which file, what the placement rules move, and how the passes
// stop, pause, give up one file and end.

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "PassTestFixture.h"
#include "engine/TWunit_Analyzer_Optimize.h"
#include "engine/TWunit_Exclusions.h"
#include "engine/TWunit_Kernel.h"
#include "map/TWunit_Painter.h"

namespace {

using TExtents = std::vector<std::vector<std::int64_t>>;  // (Vcn, Lcn, Length)

bool RequestsAtMost(const TExtents& Moves, std::int64_t Limit) {
  for (const auto& M : Moves)
    if (M[2] > Limit) return false;
  return true;
}

}  // namespace

class Passes : public TPassFixture {
 protected:
  // Files a, b and c of two 10-cluster extents each, a free run of 20 clusters
  // before each; the volume is opened.
  std::vector<TSimNode*> ThreeFragmentedFiles() {
    std::vector<TSimNode*> Files;
    for (int K = 0; K < 3; ++K) {
      Files.push_back(
          &Add(std::string(1, static_cast<char>('a' + K)), {{1000 + 100 * K, 10}, {2000 + 100 * K, 10}}));
      Free(100 + 100 * K, 20);
    }
    Open();
    return Files;
  }
};

TEST_F(Passes, EmptyListsTouchNothingAndEndTheJob) {
  for (TFs Fs : {TFs::Ntfs, TFs::Fat}) {
    SCOPED_TRACE(Fs == TFs::Ntfs ? "ntfs" : "fat");
    Make(Fs);
    Add("a", {{1000, 10}});
    Free(100, 50);
    Open();
    Run(TJob::Defrag);
    EXPECT_EQ(Analyzer->FragmentedCount, 0);
    // One closing report and nothing else from the pass.
    EXPECT_EQ(PassProgress().size(), 1u);
    EXPECT_TRUE(Disk->Moves.empty());
  }
  // A walked volume without files leaves the optimise pass no item.
  Make(TFs::Fat);
  Open();
  Run(TJob::Optimize);
  EXPECT_EQ(Analyzer->ItemCount, 0);
  EXPECT_EQ(FoldedEvents(), (std::vector<std::string>{"analyze start", "progress", "analyze done",
                                                      "optimize start", "optimize done"}));
  EXPECT_TRUE(Disk->Moves.empty());
}

TEST_F(Passes, EventsComeInTheOrderTheMainWindowExpects) {
  for (TJob Job : {TJob::Defrag, TJob::Optimize}) {
    const bool Opt = Job == TJob::Optimize;
    SCOPED_TRACE(Opt ? "optimize" : "defrag");
    Make(TFs::Ntfs);
    Add("a", {{1000, 10}, {2000, 10}});
    Free(100, 20);
    Open();
    Run(Job);
    const std::string Start = Opt ? "optimize start" : "defrag start",
                      Done = Opt ? "optimize done" : "defrag done";
    // The optimise pass makes no closing report; this one is too short for a regular one.
    std::vector<std::string> Expected = {"analyze start", "progress", "analyze done", Start};
    if (!Opt) Expected.push_back("progress");
    Expected.push_back(Done);
    EXPECT_EQ(FoldedEvents(), Expected);

    // A stopped analysis (stopped when it opens the MFT) goes straight to the job's done event.
    Disk->BeforeOpen = [](const std::string&) { Analyzer->StopFlag = true; };
    Run(Job);
    EXPECT_EQ(Events, (std::vector<std::string>{"analyze start", "analyze done", Done}));
  }
}

// Which strategy takes a fragmented file: one request below the file for at
// most 192 clusters with a chain (NTFS), else the fill in pieces of 16.
TEST_F(Passes, DefragmentStrategies) {
  struct TCase {
    const char* Name;
    TFs Fs;
    TRuns File;
    TRuns FreeRuns;
    std::size_t Requests;
    std::int64_t Largest;  // largest request
    std::int64_t Lands;    // where the file ends up, in one extent
  };
  const std::vector<TCase> Cases = {
      {"100 clusters moved whole", TFs::Ntfs, {{1000, 50}, {2000, 50}}, {{500, 100}}, 1, 100, 500},
      {"200 clusters go to the fill", TFs::Ntfs, {{1000, 100}, {2000, 100}}, {{100, 300}}, 14, 16, 100},
      {"no run before the file", TFs::Ntfs, {{1000, 50}, {2000, 50}}, {{3300, 300}}, 8, 16, 3300},
      {"no chain before the move on FAT", TFs::Fat, {{1000, 50}, {2000, 50}}, {{500, 100}}, 8, 16, 500},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Make(C.Fs);
    TSimNode& File = Add("f.bin", C.File);
    for (auto [First, Length] : C.FreeRuns) Free(First, Length);
    Open();
    Run(TJob::Defrag);
    const TExtents Moves = MovesDone();
    EXPECT_EQ(Moves.size(), C.Requests);
    EXPECT_TRUE(RequestsAtMost(Moves, C.Largest));
    // Every request was carried out: none named cluster -1 or a place in use.
    EXPECT_EQ(Disk->Refused, 0);
    std::int64_t Length = 0;
    for (auto [Lcn, N] : C.File) Length += N;
    EXPECT_EQ(ExtentsOf(File), (TExtents{{0, C.Lands, Length}}));
    EXPECT_EQ(Analyzer->FragmentedCount, 0);
    // The file, read again after its moves, shows its new place in the moved
    // colour from end to end, whichever strategy took it.
    for (std::int64_t Cluster = C.Lands; Cluster < C.Lands + Length; ++Cluster)
      EXPECT_EQ(BlockColor(Cluster), MovedColor) << Cluster;
  }
}

// The count after a job is what a second analysis finds, and the map at its
// end shows free and used blocks as a fresh analysis draws them: a file that
// the fill cannot take whole, one whose moves are refused and one that the
// fill leaves in two pieces stay counted.
TEST_F(Passes, CountAndMapAfterAJobAgreeWithASecondAnalysis) {
  for (TFs Fs : {TFs::Ntfs, TFs::Fat}) {
    for (TJob Job : {TJob::Defrag, TJob::FastDefrag, TJob::Optimize, TJob::FastOptimize}) {
      SCOPED_TRACE(std::string(Fs == TFs::Ntfs ? "ntfs " : "fat ") + std::to_string(static_cast<int>(Job)));
      Make(Fs);
      Add("a", {{1000, 10}, {2000, 10}});
      Add("b", {{1200, 40}, {2200, 40}});  // longer than every free run
      Add("c", {{1400, 20}, {2400, 20}}).Immovable = true;
      Add("d", {{1600, 8}, {1700, 50}});  // split over two runs by the fill
      Add("e", {{1800, 12}});
      Free(100, 20);
      Free(300, 30);
      Free(400, 30);
      Free(3500, 5);
      Open();
      Run(Job);
      const std::int32_t After = Analyzer->FragmentedCount;
      std::map<std::string, TFileOutcome> Outcomes;
      for (const auto& O : Analyzer->PassOutcomes)
        Outcomes[O.Path.substr(O.Path.rfind('\\') + 1)] = O.Outcome;
      const std::vector<bool> MapAfterJob = FreeBlocks();

      Analyze();
      EXPECT_EQ(After, Analyzer->FragmentedCount);
      // The placement may take the run that the defragmentation of "a" needs.
      if (Job == TJob::Defrag || Job == TJob::FastDefrag) {
        EXPECT_EQ(Outcomes["a"], TFileOutcome::Defragmented);
      }
      EXPECT_EQ(Outcomes["b"], TFileOutcome::NoRoom);
      EXPECT_EQ(Outcomes["c"], TFileOutcome::Locked);
      EXPECT_EQ(Outcomes.count("e"), 0u);  // contiguous and left so
      std::vector<std::int64_t> Differ;
      const std::vector<bool> Fresh = FreeBlocks();
      for (std::uint32_t Cluster = 0; Cluster < Total; ++Cluster)
        if (Fresh[Cluster] != MapAfterJob[Cluster]) Differ.push_back(Cluster);
      EXPECT_TRUE(Differ.empty()) << Differ.size() << " blocks differ, the first at cluster "
                                  << Differ.front();
    }
  }
}

// Fast mode's 64 MiB limit applies (with a non-empty exclusion list) only
// where the pass knows the size: from the MFT record on NTFS.
TEST_F(Passes, FastModeSkipSize) {
  struct TCase {
    const char* Name;
    TFs Fs;
    bool ListEntry;
    bool Moved;
  };
  for (const auto& C : std::vector<TCase>{{"ntfs", TFs::Ntfs, true, false},
                                          {"fat", TFs::Fat, true, true},
                                          {"ntfs, empty list", TFs::Ntfs, false, true}}) {
    SCOPED_TRACE(C.Name);
    if (C.ListEntry) AddExclusion("*.zzz");
    Make(C.Fs);
    TSimNode& Big = Add("big.bin", {{1000, 10}, {2000, 10}}, 100000000);
    Free(100, 20);
    Open();
    Run(TJob::FastDefrag);
    EXPECT_EQ(Analyzer->SkipSize, 67108864);
    EXPECT_EQ(!Disk->Moves.empty(), C.Moved);
    EXPECT_EQ(Big.Extents.size(), C.Moved ? 1u : 2u);
    EXPECT_EQ(Analyzer->FragmentedCount, C.Moved ? 0 : 1);
    if (C.ListEntry) DeleteExclusion(0);
  }
}

// What happens to the files after the first one when, during its move, the
// mains is pulled, Stop is pressed, or Pause is pressed and later released.
TEST_F(Passes, BatteryStopAndPauseBetweenFiles) {
  enum class TAct { Battery, Stop, Pause };
  struct TCase {
    const char* Name;
    TJob Job;
    TAct Act;
    std::size_t Moves;
    std::int32_t Fragmented;
    bool BatteryAbort;
    std::size_t PassReports;
  };
  const std::vector<TCase> Cases = {
      {"battery, defrag", TJob::Defrag, TAct::Battery, 1, 2, true, 1},
      {"battery, optimize", TJob::Optimize, TAct::Battery, 1, 2, true, 0},
      {"stop, defrag", TJob::Defrag, TAct::Stop, 1, 2, false, 0},
      // After the pause: a regular report (more than 250 ms passed) and the closing one.
      {"pause, defrag", TJob::Defrag, TAct::Pause, 3, 0, false, 2},
  };
  AppDir.Write("config.ini", "[Advanced]\r\nStopBattery=1\r\n");
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    FakePower.Mains = 1;
    Make(TFs::Ntfs);
    const std::vector<TSimNode*> Files = ThreeFragmentedFiles();
    bool First = true;
    Disk->AfterMove = [&] {
      if (!First) return;
      First = false;
      if (C.Act == TAct::Battery) FakePower.Mains = 0;
      if (C.Act == TAct::Stop) Analyzer->StopFlag = true;
      if (C.Act == TAct::Pause) Analyzer->Paused = true;
    };
    if (C.Act == TAct::Pause) {
      Analyzer->AnalyzeOnly = false;
      Analyzer->OptimizeMode = false;
      Analyzer->FastMode = false;
      Events.clear();
      Reports.clear();
      ASSERT_EQ(StartDefrag(), 0);
      // Paused after the first file: nothing moves while it lasts.
      EXPECT_FALSE(WaitIdle(std::chrono::milliseconds(2500)));
      EXPECT_EQ(Disk->Moves.size(), 1u);
      EXPECT_TRUE(Analyzer->Busy);
      Analyzer->Paused = false;
      ASSERT_TRUE(WaitIdle());
      ASSERT_TRUE(WaitThreadEnd());
    } else {
      Run(C.Job);
    }
    EXPECT_EQ(Disk->Moves.size(), C.Moves);
    EXPECT_EQ(Analyzer->FragmentedCount, C.Fragmented);
    EXPECT_EQ(Analyzer->BatteryAbort, C.BatteryAbort);
    EXPECT_EQ(PassProgress().size(), C.PassReports);
    // After a pause the pass went on with the next file, not past it nor back.
    std::size_t Contiguous = 0;
    for (TSimNode* F : Files) Contiguous += F->Extents.size() == 1;
    EXPECT_EQ(Contiguous, C.Moves);
  }
}

// The quarter rule of Fast Optimize: items are visited from the top index
// down; a visited item is freed. The first item's open takes 300 ms, so the
// first report is made there and shows the rule's divisor.
TEST_F(Passes, QuarterRuleOfFastOptimize) {
  struct TCase {
    std::int64_t Items;
    TJob Job;
    std::int64_t Visited;
  };
  for (const auto& C : std::vector<TCase>{{100001, TJob::FastOptimize, 100001},
                                          {100002, TJob::FastOptimize, 25001},
                                          {100002, TJob::Optimize, 100002}}) {
    SCOPED_TRACE(std::to_string(C.Items) + (C.Job == TJob::FastOptimize ? " fast" : ""));
    Make(TFs::Fat);
    Open();
    // The analysis leaves Items of files that do not exist, sizes ascending.
    JobHooks.Analyze = [&C](TAnalyzer* Engine) {
      Engine->SyncResetResults();
      Engine->Items.assign(static_cast<std::size_t>(C.Items), nullptr);
      for (std::int64_t K = 0; K < C.Items; ++K)
        Engine->Items[static_cast<std::size_t>(K)] =
            new TFileItem{"S:\\gone\\" + std::to_string(K), 0, K, false};
      Engine->ItemCount = Engine->ItemCapacity = static_cast<std::int32_t>(C.Items);
    };
    bool Slow = true;
    Disk->BeforeOpen = [&Slow](const std::string&) {
      if (std::exchange(Slow, false)) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    };
    Run(C.Job);
    JobHooks.Analyze = DefaultJobHooks().Analyze;
    std::int64_t Freed = 0, LowestLeft = -1;
    for (std::int64_t K = 0; K < Analyzer->ItemCount; ++K) {
      if (!Analyzer->Items[static_cast<std::size_t>(K)])
        ++Freed;
      else if (LowestLeft < 0)
        LowestLeft = K;
    }
    EXPECT_EQ(Freed, C.Visited);
    EXPECT_EQ(LowestLeft, C.Visited == C.Items ? -1 : C.Visited);
    const auto Progress = PassProgress();
    ASSERT_FALSE(Progress.empty());
    EXPECT_EQ(Progress.front(), 0);
    for (std::int32_t P : Progress) EXPECT_LE(P, 100);
    // Reports at most every 250 ms: no more than the pass's length allows
    // (the hand-overs' own delays make single gaps unreliable).
    const auto Times = PassProgressTimes();
    auto Start = Times.front();
    for (const auto& [P, When] : Reports)
      if (P == -1) Start = When;
    const auto Length = Times.back() - Start;
    EXPECT_LE(Progress.size(), static_cast<std::size_t>(Length / std::chrono::milliseconds(250)) + 2);
  }
}

// The first item visited (the largest file) stays where it is when it has at
// most 32 clusters; a larger one is moved below itself because the placement
// starts out active.
TEST_F(Passes, FirstItemPlacement) {
  for (TFs Fs : {TFs::Fat, TFs::Ntfs}) {
    for (std::int64_t Clusters : {10, 40}) {
      SCOPED_TRACE((Fs == TFs::Ntfs ? "ntfs " : "fat ") + std::to_string(Clusters));
      Make(Fs);
      TSimNode& File = Add("a", {{1000, Clusters}});
      Free(100, 50);
      Open();
      Run(TJob::Optimize);
      if (Clusters == 10) {
        EXPECT_TRUE(Disk->Moves.empty());
        EXPECT_EQ(ExtentsOf(File), (TExtents{{0, 1000, 10}}));
      } else {
        EXPECT_EQ(MovesDone(), (TExtents{{0, 100, 16}, {16, 116, 16}, {32, 132, 8}}));
        EXPECT_EQ(ExtentsOf(File), (TExtents{{0, 100, 40}}));
        // The new place is painted in the moved colour.
        for (std::int64_t K = 100; K < 140; ++K) EXPECT_EQ(BlockColor(K), MovedColor) << K;
      }
    }
  }
}

// A small file lying before the file examined last is placed only by the size
// rule: when it is more than 1% smaller than the file placed last.
TEST_F(Passes, NinetyNinePercentRule) {
  for (auto [Size, Moves] : std::vector<std::pair<std::uint64_t, bool>>{{1000, false}, {994, true}}) {
    SCOPED_TRACE(Size);
    Make(TFs::Fat);
    TSimNode& Placed = Add("a", {{2000, 1}}, 1005);
    TSimNode& Next = Add("b", {{1500, 1}}, Size);
    Free(100, 1);
    Open();
    Run(TJob::Optimize);
    EXPECT_EQ(ExtentsOf(Placed), (TExtents{{0, 2000, 1}}));
    EXPECT_EQ(ExtentsOf(Next), (TExtents{{0, Moves ? 100 : 1500, 1}}));
  }
}

// An error raised while one file is handled abandons that file only.
TEST_F(Passes, AnErrorAbandonsOneFile) {
  for (TJob Job : {TJob::Defrag, TJob::Optimize}) {
    const bool Opt = Job == TJob::Optimize;
    SCOPED_TRACE(Opt ? "optimize, fat" : "defrag, ntfs");
    Make(Opt ? TFs::Fat : TFs::Ntfs);
    const std::vector<TSimNode*> Files = ThreeFragmentedFiles();
    const TExtents Before = ExtentsOf(*Files[1]);
    bool Armed = false;
    if (Opt) {
      AtPassStart = [this] { Disk->RaiseOnRetrieval = "S:\\b"; };
    } else {
      // Reading b's record raises once the pass has started.
      const std::int64_t Number = Files[1]->RecordNumber;
      auto Inner = Disk->RecordSource;
      AtPassStart = [&Armed] { Armed = true; };
      Disk->RecordSource = [Inner, Number, &Armed](std::int64_t R, void* Out, std::uint32_t Size) {
        if (Armed && R == Number) throw std::runtime_error("record");
        return Inner(R, Out, Size);
      };
    }
    Run(Job);
    AtPassStart = nullptr;
    EXPECT_EQ(Events.back(), Opt ? "optimize done" : "defrag done");
    EXPECT_EQ(ExtentsOf(*Files[1]), Before);
    EXPECT_EQ(Files[0]->Extents.size(), 1u);
    EXPECT_EQ(Files[2]->Extents.size(), 1u);
    EXPECT_EQ(Analyzer->FragmentedCount, 1);
    if (Opt) {
      // Only b's item is left for the next reset.
      std::vector<std::string> Left;
      for (std::int64_t K = 0; K < Analyzer->ItemCount; ++K)
        if (auto* Item = Analyzer->Items[static_cast<std::size_t>(K)]) Left.push_back(Item->Path);
      EXPECT_EQ(Left, std::vector<std::string>{"S:\\b"});
    }
  }
}
