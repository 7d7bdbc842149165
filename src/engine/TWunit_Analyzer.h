#pragma once
// The engine object: run-state flags, counters, result lists, working fields of
// the passes and the seven events, for one job at a time on the selected volume.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/TWunit_Headers.h"
#include "engine/tw_integerlist.h"
#include "platform/IVolumeControl.h"
#include "platform/TWStrings.h"
#include "platform/TWThreads.h"

using TNotifyEvent = std::function<void()>;

// What a moving pass did with a file that it examined, as the file system
// shows the file afterwards.
enum class TFileOutcome : std::uint8_t {
  Defragmented,  // listed as fragmented, contiguous when read again after its moves
  NoRoom,        // listed, still fragmented: the free runs on offer did not take it whole
  Locked,        // listed, could not be opened or a move was refused
  Skipped,       // listed, passed over by the exclusion list or the size limit
  Gone,          // listed, its record or path could no longer be read
  BrokenUp,      // not listed, left fragmented by the optimise pass's placement
};

struct TPassOutcome {
  std::string Path;
  TFileOutcome Outcome = TFileOutcome::NoRoom;
};
using TProgressEvent = std::function<void(std::int32_t Progress)>;

class TAnalyzer {
 public:
  TAnalyzer() = default;
  virtual ~TAnalyzer();
  TAnalyzer(const TAnalyzer&) = delete;
  TAnalyzer& operator=(const TAnalyzer&) = delete;

  std::int32_t Progress = 0;
  std::uint64_t ScannedBytes = 0;
  TFileItem* PendingItem = nullptr;
  std::vector<TFileItem*> Items;  // Items.size() is the allocated length
  std::int32_t ItemCapacity = 0;
  std::int64_t ItemCount = 0;
  std::unique_ptr<std::uint8_t[]> VolumeBitmap;
  TFreeRunHints FreeRunHints{};
  THandle CurrentFileHandle = NilHandle;
  std::int64_t PlacementSize = 0;
  bool PlacementActive = false;
  std::int64_t PlacementLcn = 0;
  std::int64_t SearchStart = 0;
  std::uint32_t SearchLimit = 0;
  std::unique_ptr<TWIntegerList> FragmentedRecords;
  std::unique_ptr<TSortedStringList> FragmentedPaths;
  std::unique_ptr<TSortedStringList> FragmentedRecordPaths;
  TThreadHandle ThreadHandle;
  // Single-byte flags shared by the two threads.
  std::atomic<bool> StopFlag{false};
  bool AnalyzeOnly = false;
  std::atomic<bool> Busy{false};
  std::atomic<bool> Paused{false};
  bool OptimizeMode = false;
  bool FastMode = false;
  bool BatteryAbort = false;
  std::int64_t SkipSize = 0;
  std::string CurrentFile;
  std::string TargetPath;
  std::int32_t FileCount = 0;
  std::int32_t FolderCount = 0;
  std::int32_t FragmentedCount = 0;
  // Filled by the defragment and optimise passes, one entry per listed file
  // they reached and per file their placement left fragmented; freed by ResetResults.
  std::vector<TPassOutcome> PassOutcomes;
  // Move requests that the volume carried out in this job.
  std::uint64_t MovesDone = 0;

  TNotifyEvent OnAnalyzeStart;
  TNotifyEvent OnDefragStart;
  TNotifyEvent OnOptimizeStart;
  TNotifyEvent OnAnalyzeDone;
  TNotifyEvent OnDefragDone;
  TNotifyEvent OnOptimizeDone;
  TProgressEvent OnProgress;

  void ResetCounters();
  // User-interface thread: frees the lists, the items and the bitmap buffer.
  void ResetResults();
  // User-interface thread: appends PendingItem to Items, growing it by one.
  void AppendPendingItem();
  void SortItems();

  // Worker thread: hand an event to the user-interface thread and wait for it.
  void Fire(const TNotifyEvent& Event);
  void FireProgress();
  // Worker thread: hands ResetResults / AppendPendingItem over and waits.
  void SyncResetResults();
  void SyncAppendItem(TFileItem* Item);

 private:
  void QuickSort(std::int64_t Lo, std::int64_t Hi);
};
