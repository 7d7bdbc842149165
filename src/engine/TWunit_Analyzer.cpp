#include "engine/TWunit_Analyzer.h"

#include <utility>

#include "engine/TWunit_Kernel.h"

TAnalyzer::~TAnalyzer() {
  ResetResults();
}

void TAnalyzer::ResetCounters() {
  FolderCount = 0;
  FileCount = 0;
  FragmentedCount = 0;
  ScannedBytes = 0;
  CurrentFile.clear();
  CurrentFileHandle = NilHandle;
  PlacementSize = 0;
  BatteryAbort = false;
  MovesDone = 0;
}

void TAnalyzer::ResetResults() {
  FragmentedRecords.reset();
  FragmentedPaths.reset();
  FragmentedRecordPaths.reset();
  for (std::int64_t I = 0; I < ItemCount; ++I) delete Items[static_cast<std::size_t>(I)];
  Items.clear();
  Items.shrink_to_fit();
  ItemCount = 0;
  ItemCapacity = 0;
  VolumeBitmap.reset();
  SkipSize = 0;
  PassOutcomes.clear();
  PassOutcomes.shrink_to_fit();
}

void TAnalyzer::AppendPendingItem() {
  // The list grows one entry at a time as seen from outside (ItemCapacity);
  // the vector below keeps amortised growth so millions of items stay cheap.
  if (ItemCount >= ItemCapacity) {
    ++ItemCapacity;
    if (Items.size() < static_cast<std::size_t>(ItemCapacity))
      Items.resize(static_cast<std::size_t>(ItemCapacity));
  }
  Items[static_cast<std::size_t>(ItemCount)] = PendingItem;
  ++ItemCount;
  PendingItem = nullptr;
}

void TAnalyzer::SortItems() {
  QuickSort(0, ItemCount - 1);
}

void TAnalyzer::QuickSort(std::int64_t Lo, std::int64_t Hi) {
  // Recurses on the smaller side and loops on the larger, so equal-heavy or
  // sorted inputs cannot exhaust the stack; the partition is the stated one.
  while (Lo >= 0 && Hi >= 0 && Lo < Hi) {
    auto At = [&](std::int64_t K) -> TFileItem*& { return Items[static_cast<std::size_t>(K)]; };
    const std::int64_t Pivot = At((Lo + Hi) / 2)->Size;
    std::int64_t I = Lo, J = Hi;
    do {
      while (At(I)->Size < Pivot) ++I;
      while (Pivot < At(J)->Size) --J;
      if (I <= J) {
        std::swap(At(I), At(J));
        ++I;
        --J;
      }
    } while (I <= J);
    if (J - Lo < Hi - I) {
      if (Lo < J) QuickSort(Lo, J);
      Lo = I;
    } else {
      if (I < Hi) QuickSort(I, Hi);
      Hi = J;
    }
  }
}

void TAnalyzer::Fire(const TNotifyEvent& Event) {
  if (!Event) return;
  Synchronize([&] { Event(); });
}

void TAnalyzer::FireProgress() {
  if (!OnProgress) return;
  Synchronize([&] { OnProgress(Progress); });
}

void TAnalyzer::SyncResetResults() {
  Synchronize([&] { ResetResults(); });
}

void TAnalyzer::SyncAppendItem(TFileItem* Item) {
  PendingItem = Item;
  Synchronize([&] { AppendPendingItem(); });
}
