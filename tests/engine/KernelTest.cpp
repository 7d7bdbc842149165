// Creating the singletons, starting jobs on the worker thread and handing
// events over to the user-interface thread.

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "engine/TWunit_Exclusions.h"
#include "testutil/TEngineFixture.h"

namespace {

// Builds on TEngineFixture and swaps the engine's events for recorders and the analysis for a
// short hook. Tests can then compare the exact order of the events that fired.
class KernelTest : public TEngineFixture {
 protected:
  void SetUp() override {
    TEngineFixture::SetUp();
    // SetUp runs on the test's own thread. Each recorder compares the thread it runs on against
    // this id, which proves the event was handed over from the worker rather than run there.
    MainThread = std::this_thread::get_id();
    // Every event records its name and checks that it runs on this thread.
    auto Record = [this](const char* Name) {
      return [this, Name] {
        EXPECT_EQ(std::this_thread::get_id(), MainThread) << Name;
        Events.push_back(Name);
      };
    };
    Analyzer->OnAnalyzeStart = Record("AnalyzeStart");
    Analyzer->OnAnalyzeDone = Record("AnalyzeDone");
    Analyzer->OnDefragStart = Record("DefragStart");
    Analyzer->OnDefragDone = Record("DefragDone");
    Analyzer->OnOptimizeStart = Record("OptimizeStart");
    Analyzer->OnOptimizeDone = Record("OptimizeDone");
    // Progress only records its name; unlike the other events it does not check the thread.
    Analyzer->OnProgress = [this](std::int32_t) { Events.push_back("Progress"); };
    // A stand-in analysis: fires its events and, for an analysis-only job, ends it.
    JobHooks.Analyze = [](TAnalyzer* Engine) {
      // Clears StopFlag and sets Busy so that pass hooks running after it see a live job, as
      // DefragmentJobRunsAnalysisThenPass checks.
      Engine->StopFlag = false;
      Engine->Busy = true;
      Engine->Fire(Engine->OnAnalyzeStart);
      Engine->Fire(Engine->OnAnalyzeDone);
      // Only an analysis-only job ends here. Otherwise the job goes on to its pass, which must end
      // it itself.
      if (Engine->AnalyzeOnly) EndPass(Engine);
    };
  }

  std::thread::id MainThread;
  std::vector<std::string> Events;
};

// The first start returns 0, and the hook holds the worker until Release is set. Meanwhile any
// start returns 2 and only one thread exists. After EndPass the engine has StopFlag set and Busy
// clear, and once the thread has ended, a start with the default hooks is accepted.
TEST_F(KernelTest, StarterRefusesASecondJobAndAcceptsOneAfterTheFirstEnded) {
  std::atomic<bool> Release{false};
  JobHooks.Analyze = [&](TAnalyzer* Engine) {
    Engine->Busy = true;
    while (!Release) SleepMs(1);
    EndPass(Engine);
  };
  Analyzer->AnalyzeOnly = true;
  ASSERT_EQ(StartAnalyze(), 0);
  EXPECT_TRUE(CurrentThreadHandle());
  EXPECT_EQ(StartAnalyze(), 2);
  EXPECT_EQ(StartDefrag(), 2);
  EXPECT_EQ(TThread::Running(), 1);
  Release = true;
  // The engine goes idle at EndPass, but the thread is awaited separately before the next start.
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(Analyzer->StopFlag);
  EXPECT_FALSE(Analyzer->Busy);
  ASSERT_TRUE(WaitThreadEnd());
  JobHooks = DefaultJobHooks();
  ASSERT_EQ(StartAnalyze(), 0);
  ASSERT_TRUE(WaitIdle());
}

// Busy alone, with no thread running, makes a start return 2 without creating a thread.
TEST_F(KernelTest, BusyAloneRefusesAStart) {
  Analyzer->Busy = true;
  EXPECT_EQ(StartAnalyze(), 2);
  EXPECT_EQ(TThread::Running(), 0);
  Analyzer->Busy = false;
}

// With FailCreations at 1 the next thread creation fails: the start returns 1, no handle is kept
// and the engine stays idle.
TEST_F(KernelTest, ThreadThatCannotBeCreated) {
  TThread::FailCreations = 1;
  EXPECT_EQ(StartDefrag(), 1);
  EXPECT_FALSE(CurrentThreadHandle());
  EXPECT_TRUE(EngineIdle());
}

// FreeRunHints[3] is changed before the start, yet the pass sees all sixteen hints equal to
// FreeRunClasses with StartLcn -1, so a defrag start resets them. DefragStart and DefragDone are
// recorded even though this hook fires neither.
TEST_F(KernelTest, DefragmentJobRunsAnalysisThenPass) {
  bool PassRan = false;
  JobHooks.DefragmentPass = [&](TAnalyzer* Engine) {
    PassRan = true;
    EXPECT_TRUE(Engine->Busy);
    EXPECT_FALSE(Engine->StopFlag);
    for (std::size_t K = 0; K < 16; ++K) {
      EXPECT_EQ(Engine->FreeRunHints[K].ClassSize, FreeRunClasses[K].ClassSize);
      EXPECT_EQ(Engine->FreeRunHints[K].StartLcn, -1);
    }
    EndPass(Engine);
  };
  Analyzer->FreeRunHints[3] = {77, 5};
  ASSERT_EQ(StartDefrag(), 0);
  ASSERT_TRUE(WaitIdle());
  ASSERT_TRUE(WaitThreadEnd());
  EXPECT_TRUE(PassRan);
  EXPECT_EQ(Events, (std::vector<std::string>{"AnalyzeStart", "AnalyzeDone", "DefragStart", "DefragDone"}));
  EXPECT_TRUE(Analyzer->StopFlag);
}

// When the analysis leaves StopFlag set, no pass hook runs. The job still ends with exactly one
// done event of its own kind, with Busy clear and no thread handle.
TEST_F(KernelTest, StoppedAnalysisEndsTheJobWithOneDoneEvent) {
  struct TCase {
    std::int32_t (*Start)();
    const char* Done;
  };
  for (const TCase& C : {TCase{StartDefrag, "DefragDone"}, TCase{StartOptimize, "OptimizeDone"}}) {
    Events.clear();
    bool PassRan = false;
    JobHooks.Analyze = [](TAnalyzer* Engine) {
      Engine->Fire(Engine->OnAnalyzeStart);
      Engine->StopFlag = true;
      Engine->Fire(Engine->OnAnalyzeDone);
    };
    JobHooks.DefragmentPass = JobHooks.OptimizePass = [&](TAnalyzer* Engine) {
      PassRan = true;
      EndPass(Engine);
    };
    ASSERT_EQ(C.Start(), 0);
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(WaitThreadEnd());
    EXPECT_FALSE(PassRan);
    EXPECT_EQ(Events, (std::vector<std::string>{"AnalyzeStart", "AnalyzeDone", C.Done}));
    EXPECT_FALSE(Analyzer->Busy);
    EXPECT_FALSE(CurrentThreadHandle());
  }
}

// An exception from the defrag, optimize or single-target hook still ends the job: Busy falls, the
// handle goes and a later defrag starts normally. The hook accepts TargetPath in place of Busy for
// the single-target job.
TEST_F(KernelTest, ErrorInsideAPassLeavesTheEngineIdle) {
  JobHooks.DefragmentPass = JobHooks.OptimizePass = JobHooks.SingleTarget = [](TAnalyzer* Engine) {
    EXPECT_TRUE(Engine->Busy || Engine->TargetPath == "C:\\x");
    throw std::runtime_error("disk on fire");
  };
  for (auto Start : {StartDefrag, StartOptimize, StartSingleTarget}) {
    Analyzer->TargetPath = "C:\\x";
    ASSERT_EQ(Start(), 0);
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(WaitThreadEnd());
    EXPECT_FALSE(Analyzer->Busy);
    EXPECT_FALSE(CurrentThreadHandle());
  }
  // The engine takes the next job.
  JobHooks.DefragmentPass = EndPass;
  ASSERT_EQ(StartDefrag(), 0);
  ASSERT_TRUE(WaitIdle());
}

// Items appended during the analysis reach the optimize pass sorted by size, so {5, 1, 5, 0}
// becomes {0, 1, 5, 5}. This analysis hook fires no events, so only the optimize events are
// recorded.
TEST_F(KernelTest, OptimiseJobSortsItemsBeforeThePass) {
  JobHooks.Analyze = [](TAnalyzer* Engine) {
    for (std::int64_t Size : {5, 1, 5, 0}) Engine->SyncAppendItem(new TFileItem{"", 0, Size, false});
  };
  std::vector<std::int64_t> Seen;
  JobHooks.OptimizePass = [&](TAnalyzer* Engine) {
    for (std::int64_t K = 0; K < Engine->ItemCount; ++K)
      Seen.push_back(Engine->Items[static_cast<std::size_t>(K)]->Size);
    EndPass(Engine);
  };
  Analyzer->OptimizeMode = true;
  ASSERT_EQ(StartOptimize(), 0);
  ASSERT_TRUE(WaitIdle());
  ASSERT_TRUE(WaitThreadEnd());
  EXPECT_EQ(Seen, (std::vector<std::int64_t>{0, 1, 5, 5}));
  EXPECT_EQ(Events, (std::vector<std::string>{"OptimizeStart", "OptimizeDone"}));
}

TEST_F(KernelTest, WorkerWaitingInAHandOverDoesNotBlockAStop) {
  // The pass keeps handing progress over until it sees the stop; the main
  // thread sets StopFlag and waits for Busy to fall while draining the queue.
  int Reports = 0;
  Analyzer->OnProgress = [&](std::int32_t) { ++Reports; };
  JobHooks.DefragmentPass = [](TAnalyzer* Engine) {
    while (!Engine->StopFlag) Engine->FireProgress();
    EndPass(Engine);
  };
  ASSERT_EQ(StartDefrag(), 0);
  // Waits on the main thread until fifty progress events have arrived here, so the worker is
  // inside its hand-over loop when StopFlag is set.
  Sync->WaitUntil([&] { return Reports >= 50; });
  Analyzer->StopFlag = true;
  ASSERT_TRUE(WaitIdle());
  ASSERT_TRUE(WaitThreadEnd());
  EXPECT_GE(Reports, 50);
}

// After Reopen, a map refresh drops the earlier results: FragmentedPaths is already gone when the
// hook runs, and SkipSize is back to 0 afterwards. This job is ended with EndJobEarly rather than
// EndPass.
TEST_F(KernelTest, MapRefreshOfAReopenedVolumeDropsOldResults) {
  Analyzer->FragmentedPaths = std::make_unique<TSortedStringList>();
  Analyzer->SkipSize = 9;
  ASSERT_TRUE(Volume->Reopen(u'S'));
  bool Refreshed = false;
  JobHooks.RefreshMap = [&](TAnalyzer* Engine) {
    Refreshed = true;
    EXPECT_FALSE(Engine->FragmentedPaths);
    EndJobEarly(Engine);
  };
  ASSERT_EQ(StartRefreshMap(), 0);
  ASSERT_TRUE(WaitIdle());
  ASSERT_TRUE(WaitThreadEnd());
  EXPECT_TRUE(Refreshed);
  EXPECT_EQ(Analyzer->SkipSize, 0);
}

// TWDV_APP_DIR points at an empty temporary directory, so the exclusion list loads empty.
// CreateSingletons sets all four singletons and builds the free-run classes, and FreeSingletons
// nulls them. The variable is unset afterwards so later tests do not inherit it.
TEST(SingletonsTest, CreatedInOrderAndFreed) {
  TTempDir Dir;
  ::setenv("TWDV_APP_DIR", Dir.Path().c_str(), 1);
  TSimVolume Sim;
  TQueueSynchronizer Sync;
  ASSERT_TRUE(CreateSingletons(&Sim, &Sync));
  EXPECT_TRUE(Volume && Painter && Analyzer && ExcludedList);
  EXPECT_EQ(ExcludedList->Count(), 0u);
  EXPECT_EQ(FreeRunClasses[2].ClassSize, 100);
  FreeSingletons();
  EXPECT_FALSE(Volume || Painter || Analyzer || ExcludedList);
  ::unsetenv("TWDV_APP_DIR");
}

// CR LF, LF with a UTF-8 mark, and CR alone all load as the same two entries. Entries differing
// only in case are duplicates, the first spelling seen (C:\A.txt) is kept, and the list comes out
// sorted.
TEST(SingletonsTest, ExclusionFileIsLoadedSortedWithoutDuplicates) {
  struct TCase {
    const char* Name;
    std::string Bytes;
  };
  // Little-endian UTF-16 with its mark, holding "b", CR LF, "a". ParseExclusionText turns it into
  // the sorted list {"a", "b"}.
  const std::string Utf16 = std::string("\xFF\xFE", 2) + std::string("b\0\r\0\n\0a\0", 8);
  const std::vector<TCase> Cases = {
      {"plain CR LF", "C:\\b.txt\r\nC:\\A.txt\r\nc:\\a.TXT\r\n"},
      {"UTF-8 mark, LF",
       "\xEF\xBB\xBF"
       "C:\\b.txt\nC:\\A.txt\nc:\\a.TXT"},
      {"CR only", "C:\\b.txt\rC:\\A.txt\rc:\\a.TXT\r"},
  };
  for (const auto& C : Cases) {
    TTempDir Dir;
    Dir.Write("excluded.txt", C.Bytes);
    ::setenv("TWDV_APP_DIR", Dir.Path().c_str(), 1);
    TSimVolume Sim;
    ASSERT_TRUE(CreateSingletons(&Sim, nullptr)) << C.Name;
    EXPECT_EQ(ExcludedList->Strings(), (std::vector<std::string>{"C:\\A.txt", "C:\\b.txt"})) << C.Name;
    FreeSingletons();
  }
  TSortedStringList List;
  ParseExclusionText(Utf16, List);
  EXPECT_EQ(List.Strings(), (std::vector<std::string>{"a", "b"}));
  ::unsetenv("TWDV_APP_DIR");
}

// A directory where excluded.txt is expected cannot be read as a file, so CreateSingletons fails.
// FreeSingletons is still called to release whatever was created before the failure.
TEST(SingletonsTest, UnreadableExclusionFileFailsTheStart) {
  TTempDir Dir;
  std::filesystem::create_directory(Dir.Path() / "excluded.txt");
  ::setenv("TWDV_APP_DIR", Dir.Path().c_str(), 1);
  TSimVolume Sim;
  EXPECT_FALSE(CreateSingletons(&Sim, nullptr));
  FreeSingletons();
  ::unsetenv("TWDV_APP_DIR");
}

}  // namespace
