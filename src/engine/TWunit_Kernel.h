#pragma once
// The engine's singletons, the hand-over to the user-interface thread and the
// starter of the worker thread that runs every job.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/ISynchronizer.h"
#include "platform/IVolumeControl.h"
#include "platform/TWStrings.h"
#include "system/TWunit_Version.h"

class TVolume;
class TPainter;
class TAnalyzer;

extern TVolume* Volume;
extern TPainter* Painter;
extern TAnalyzer* Analyzer;
extern TSortedStringList* ExcludedList;
// Priority of every engine thread: -1, 0 or 2.
extern std::atomic<std::int32_t> WorkerPriority;

// The user-interface thread's synchronizer; set before the singletons are created.
extern ISynchronizer* MainSynchronizer;
// Runs Fn on the user-interface thread and waits (at once when there is no synchronizer).
void Synchronize(const std::function<void()>& Fn);

// Creates Volume (served by Control), Painter, Analyzer and ExcludedList, and
// loads excluded.txt from the program folder. False when anything fails.
bool CreateSingletons(IVolumeControl* Control, ISynchronizer* Sync);
void FreeSingletons();

using TThreadBody = std::function<int(TAnalyzer*)>;
// Under the starter's lock: the handle of the running job's thread (empty when
// none), for whoever must wait for it to end.
std::shared_ptr<class TThread> CurrentThreadHandle();
bool EngineIdle();

// 0 started, 1 the thread could not be created, 2 refused (a job is running).
std::int32_t StartThread(const TThreadBody& Body);

// The work that later stages supply; each runs on the worker thread. Unset
// hooks do nothing.
struct TJobHooks {
  std::function<void(TAnalyzer*)> Analyze;         // the analysis driver
  std::function<void(TAnalyzer*)> DefragmentPass;  // ends the job itself
  std::function<void(TAnalyzer*)> OptimizePass;    // ends the job itself
  std::function<void(TAnalyzer*)> RefreshMap;      // the map refresh body
  std::function<void(TAnalyzer*)> SingleTarget;    // the single-target work
};
extern TJobHooks JobHooks;
// The real work of every job, as far as it is built.
TJobHooks DefaultJobHooks();

// Thread bodies.
int AnalyzeBody(TAnalyzer* Engine);
int DefragBody(TAnalyzer* Engine);
int SingleTargetBody(TAnalyzer* Engine);
int OptimizeBody(TAnalyzer* Engine);
int RefreshMapBody(TAnalyzer* Engine);

// The analysis step shared by the defragment and optimise bodies.
void AnalysisStep(TAnalyzer* Engine);
// Ends a job whose analysis was stopped: idle, handle closed.
void EndJobEarly(TAnalyzer* Engine);
// What a pass does when it finishes: Busy cleared, handle closed, StopFlag set.
void EndPass(TAnalyzer* Engine);

std::int32_t StartAnalyze();
std::int32_t StartDefrag();
std::int32_t StartSingleTarget();
std::int32_t StartOptimize();
std::int32_t StartRefreshMap();
