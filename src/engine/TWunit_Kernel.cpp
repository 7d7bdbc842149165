/*
 * Holds the engine's global singletons and runs each job on a single worker thread.
 * CreateSingletons builds them, free-run classes first, and loads the exclusion list.
 * FreeSingletons deletes them in the reverse order. StartThread admits one job at a time: under
 * StarterLock it refuses while ThreadHandle is set or Busy is true, and each body later clears the
 * handle through EndJobEarly, EndPass or the refresh path. The defragment and optimise bodies run
 * AnalysisStep and then their pass hook, firing start and done events around it; an unset hook
 * ends the job at once.
 */
#include "engine/TWunit_Kernel.h"

#include <mutex>

#include "engine/TWunit_Analyzer.h"
#include "engine/TWunit_Exclusions.h"
#include "engine/TWunit_Volume.h"
#include "map/TWunit_Painter.h"

TVolume* Volume = nullptr;
TPainter* Painter = nullptr;
TAnalyzer* Analyzer = nullptr;
TSortedStringList* ExcludedList = nullptr;
std::atomic<std::int32_t> WorkerPriority{0};
ISynchronizer* MainSynchronizer = nullptr;
TJobHooks JobHooks = DefaultJobHooks();

namespace {
std::mutex StarterLock;

void RunHook(const std::function<void(TAnalyzer*)>& Hook, TAnalyzer* Engine) {
  if (Hook) Hook(Engine);
}
}  // namespace

void Synchronize(const std::function<void()>& Fn) {
  if (MainSynchronizer)
    MainSynchronizer->Synchronize(Fn);
  else
    Fn();
}

bool CreateSingletons(IVolumeControl* Control, ISynchronizer* Sync) {
  // Any exception, a failed exclusion load included, gives false; objects created before the
  // failure stay assigned to their globals.
  try {
    BuildFreeRunClasses();
    MainSynchronizer = Sync;
    Volume = new TVolume(Control);
    Painter = new TPainter();
    Analyzer = new TAnalyzer();
    ExcludedList = new TSortedStringList();
    LoadExclusions(ApplicationFolder() + "excluded.txt", *ExcludedList);
    return true;
  } catch (...) {
    return false;
  }
}

void FreeSingletons() {
  if (ExcludedList) {
    auto* List = ExcludedList;
    {
      // The pointer is cleared under ExcludedLock, so a thread testing the list under that lock
      // sees either the whole list or nullptr; the delete follows once the lock is released.
      std::lock_guard<std::mutex> Guard(ExcludedLock);
      ExcludedList = nullptr;
    }
    delete List;
  }
  if (Analyzer) {
    auto* Engine = Analyzer;
    // Each global is set to nullptr before its object is deleted, so code that tests it afterwards
    // finds nil rather than a freed object.
    Analyzer = nullptr;
    delete Engine;
  }
  if (Painter) {
    auto* Map = Painter;
    Painter = nullptr;
    delete Map;
  }
  if (Volume) {
    auto* Open = Volume;
    Volume = nullptr;
    delete Open;
  }
}

std::shared_ptr<TThread> CurrentThreadHandle() {
  std::lock_guard<std::mutex> Guard(StarterLock);
  return Analyzer ? Analyzer->ThreadHandle : nullptr;
}

bool EngineIdle() {
  std::lock_guard<std::mutex> Guard(StarterLock);
  return !Analyzer || (!Analyzer->ThreadHandle && !Analyzer->Busy);
}

std::int32_t StartThread(const TThreadBody& Body) {
  // Analyzer is read without StarterLock; with no engine the result is 1.
  TAnalyzer* Engine = Analyzer;
  if (!Engine) return 1;
  TThreadHandle Thread;
  {
    std::lock_guard<std::mutex> Guard(StarterLock);
    // A set handle or Busy flag means a job is running, so the request is refused with 2.
    if (Engine->ThreadHandle || Engine->Busy) return 2;
    // The new thread waits for the handle to be stored before its body runs,
    // so a body that ends at once still finds (and clears) its own handle.
    auto Gate = std::make_shared<std::mutex>();
    // Hold keeps the gate locked until the end of this block, after ThreadHandle is stored; the
    // thread cannot pass its gate before then.
    std::unique_lock<std::mutex> Hold(*Gate);
    Thread = TThread::Create([Gate, Body, Engine] {
      { std::lock_guard<std::mutex> Wait(*Gate); }
      return Body(Engine);
    });
    if (!Thread) return 1;
    Engine->ThreadHandle = Thread;
  }
  // Affinity and priority are set outside the lock, so the body may already be running at this
  // point.
  Thread->SetAffinityAll();
  Thread->SetPriority(WorkerPriority.load());
  return 0;
}

void EndJobEarly(TAnalyzer* Engine) {
  // Busy is cleared before the lock is taken; only the handle reset has to be ordered against
  // StartThread and EngineIdle.
  Engine->Busy = false;
  std::lock_guard<std::mutex> Guard(StarterLock);
  Engine->ThreadHandle.reset();
}

void EndPass(TAnalyzer* Engine) {
  EndJobEarly(Engine);
  // StopFlag is set after the job has ended, so anything that tests it after the pass sees the
  // pass as stopped.
  Engine->StopFlag = true;
}

void AnalysisStep(TAnalyzer* Engine) {
  // StopFlag and Reopened are cleared and Busy is set before the analysis, so the analysis driver
  // starts from a known state.
  Engine->StopFlag = false;
  if (Volume) Volume->Reopened = false;
  Engine->Busy = true;
  RunHook(JobHooks.Analyze, Engine);
  // A stopped analysis returns with StopFlag still set; the calling body fires its done event and
  // ends the job.
  if (Engine->StopFlag) return;
  Engine->StopFlag = false;
  if (Volume) Volume->Reopened = false;
  Engine->Busy = true;
  // Each job starts with a fresh copy of the class table, in which every StartLcn is -1.
  Engine->FreeRunHints = FreeRunClasses;
  if (Engine->OptimizeMode) Engine->SortItems();
}

int AnalyzeBody(TAnalyzer* Engine) {
  // The analysis driver ends an analysis-only job itself; without one, end it here.
  if (JobHooks.Analyze) {
    JobHooks.Analyze(Engine);
  } else {
    Engine->StopFlag = false;
    Engine->Busy = true;
    EndPass(Engine);
  }
  return 0;
}

namespace {
// The defragment, optimise and single-target bodies catch every error and
// return the engine to idle (the handle is dropped, not waited for).
template <typename TWork>
int Guarded(TAnalyzer* Engine, TWork Work) {
  try {
    Work();
  } catch (...) {
    EndJobEarly(Engine);
  }
  return 0;
}
}  // namespace

int DefragBody(TAnalyzer* Engine) {
  // On a stop during analysis the done event fires without the start event.
  return Guarded(Engine, [Engine] {
    AnalysisStep(Engine);
    if (Engine->StopFlag) {
      Engine->Fire(Engine->OnDefragDone);
      EndJobEarly(Engine);
      return;
    }
    Engine->Fire(Engine->OnDefragStart);
    if (JobHooks.DefragmentPass)
      JobHooks.DefragmentPass(Engine);
    else
      EndPass(Engine);
    Engine->Fire(Engine->OnDefragDone);
  });
}

int OptimizeBody(TAnalyzer* Engine) {
  return Guarded(Engine, [Engine] {
    AnalysisStep(Engine);
    if (Engine->StopFlag) {
      Engine->Fire(Engine->OnOptimizeDone);
      EndJobEarly(Engine);
      return;
    }
    Engine->Fire(Engine->OnOptimizeStart);
    if (JobHooks.OptimizePass)
      JobHooks.OptimizePass(Engine);
    else
      EndPass(Engine);
    Engine->Fire(Engine->OnOptimizeDone);
  });
}

int SingleTargetBody(TAnalyzer* Engine) {
  return Guarded(Engine, [Engine] {
    // With SingleTarget unset, the job ends at once without work.
    RunHook(JobHooks.SingleTarget, Engine);
    EndJobEarly(Engine);
  });
}

int RefreshMapBody(TAnalyzer* Engine) {
  // The refresh ends its own job (it clears the handle when it ran outside one).
  if (JobHooks.RefreshMap) {
    JobHooks.RefreshMap(Engine);
  } else {
    // Without a refresh hook only the handle is cleared; Busy is left unchanged.
    std::lock_guard<std::mutex> Guard(StarterLock);
    Engine->ThreadHandle.reset();
  }
  return 0;
}

std::int32_t StartAnalyze() {
  return StartThread(AnalyzeBody);
}
std::int32_t StartDefrag() {
  return StartThread(DefragBody);
}
std::int32_t StartSingleTarget() {
  return StartThread(SingleTargetBody);
}
std::int32_t StartOptimize() {
  return StartThread(OptimizeBody);
}

std::int32_t StartRefreshMap() {
  TAnalyzer* Engine = Analyzer;
  if (!Engine) return 1;
  // The test runs without StarterLock. When no job is running and the volume was reopened, the
  // engine's results are reset before the refresh thread starts.
  if (!Engine->ThreadHandle && Volume && Volume->Reopened) Engine->SyncResetResults();
  return StartThread(RefreshMapBody);
}
