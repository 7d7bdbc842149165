#include "engine/TWunit_Analyzer_Optimize.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "engine/TWunit_Analyzer.h"
#include "engine/TWunit_Analyzer_Defragment.h"
#include "engine/TWunit_Analyzer_Extents.h"
#include "engine/TWunit_Analyzer_FreeSpace.h"
#include "engine/TWunit_Analyzer_MftScanner.h"
#include "engine/TWunit_Analyzer_Mover.h"
#include "engine/TWunit_Exclusions.h"
#include "engine/TWunit_Kernel.h"
#include "engine/TWunit_RunControl.h"
#include "engine/TWunit_Volume.h"
#include "map/TWunit_Painter.h"

namespace {

// The size of a file on a volume without MFT records: the low 32 bits that the
// file-size request reports (the high part is not asked for), or the error
// value when the file cannot be opened.
std::int64_t WalkFileSize(const std::string& Path) {
  const THandle File = OpenForRetrieval(Path);
  if (!IsValidHandle(File)) return INVALID_FILE_SIZE;
  std::uint32_t High = 0;
  const std::uint32_t Low = Volume->Control->GetFileSize(File, &High);
  Volume->Control->CloseHandle(File);
  return Low;
}

}  // namespace

bool PlaceSmallFile(TAnalyzer* Engine, TFileEntry* Entry) {
  TExtentNode* Chain = PrepareMove(Engine, Entry);
  if (!Chain) return false;
  if (!Chain->Next) {
    CloseMoveHandle(Engine);
    return false;
  }
  const std::uint32_t Count = ChainLength(Chain);
  if (Count > PlaceSmallLimit) {
    CloseMoveHandle(Engine);
    return false;
  }

  // Only a file lying after the one examined before it looks for a run before itself.
  const std::int64_t Target = Engine->PlacementLcn >= Chain->Lcn
                                  ? -1
                                  : FindFirstFit(Engine, static_cast<std::int32_t>(Count), Chain->Lcn);
  Engine->PlacementLcn = Chain->Lcn;
  if (Target <= 0) {
    Engine->PlacementActive = false;
    CloseMoveHandle(Engine);
    return false;
  }

  Engine->PlacementActive = true;
  Engine->PlacementSize = Entry->Size;
  if (Painter) Painter->FrameExtent(Chain, clBlack);
  Entry->Flags = efMoving;
  if (!MoveClusters(Engine, Engine->CurrentFileHandle, 0, Target, Count)) {
    Entry->Flags = efLocked;
    if (Painter) Painter->PaintChain(Entry->Extents);
    CloseMoveHandle(Engine);
    return false;
  }
  CloseMoveHandle(Engine);
  if (Painter) {
    // The old place, in the free-space colour while Flags says moving.
    PaintEachExtent(Chain);
    Painter->FrameChain(Chain, clSilver);
  }
  if (Entry->Flags == efMoving) Entry->Flags = efMoved;
  return true;
}

void PlaceFile(TAnalyzer* Engine, TFileEntry* Entry) {
  TExtentNode* Chain = nullptr;
  if (Entry->Extents) {
    Chain = Entry->Extents;
    Engine->CurrentFileHandle = OpenForRetrieval(Entry->Path);
    if (!IsValidHandle(Engine->CurrentFileHandle)) {
      // Passed over without being marked.
      Engine->CurrentFileHandle = NilHandle;
      return;
    }
  } else {
    Chain = RetrieveExtents(Engine, Entry);
    if (!Chain) {
      // A file without extents may still have been opened.
      CloseMoveHandle(Engine);
      return;
    }
  }
  if (!Chain->Next) {
    CloseMoveHandle(Engine);
    FreeChain(Entry->Extents);
    Entry->Extents = nullptr;
    return;
  }

  if (Painter) Painter->FrameChain(Chain, clBlack);
  const std::uint32_t Count = ChainLength(Chain);
  const std::int64_t First = Chain->Lcn;

  std::int64_t Target = -1;
  if (Entry->Flags & efFragmented) {
    // Anywhere on the volume; the placement cursor stays where it is.
    Target = FindFirstFit(Engine, static_cast<std::int32_t>(Count), -1);
  } else {
    if (Engine->PlacementActive || First > Engine->PlacementLcn ||
        static_cast<double>(Engine->PlacementSize) * 0.99 > static_cast<double>(Entry->Size))
      Target = FindFirstFit(Engine, static_cast<std::int32_t>(Count), First);
    Engine->PlacementLcn = First;
  }

  if (Target > 0) {
    Engine->PlacementActive = true;
    Engine->PlacementSize = Entry->Size;
    if (Painter) Painter->FrameExtent(Chain, clBlack);
    Entry->Flags = efMoving;
    // Extent after extent into the one run, so the file lands contiguously.
    bool Refused = false;
    for (TExtentNode* X = Chain; !Engine->StopFlag && X->Next && !Refused; X = X->Next) {
      std::int64_t Left = static_cast<std::uint32_t>(X->Next->Vcn - X->Vcn);
      if (X->Lcn < 0 || Left <= 0) continue;
      std::int64_t Vcn = X->Vcn;
      do {
        const std::int64_t Step = std::min(Left, MoveStepClusters);
        if (!MoveClusters(Engine, Engine->CurrentFileHandle, Vcn, Target, static_cast<std::uint32_t>(Step))) {
          Entry->Flags = efLocked;
          Refused = true;
          break;
        }
        if (Painter) Painter->PaintBlock(FileColor, Target);
        Vcn += Step;
        Target += Step;
        Left -= Step;
      } while (Left > 0 && !Engine->StopFlag);
      // The old place, in the free-space colour while the file is moving.
      if (Painter) Painter->PaintExtent(X);
    }
    CloseMoveHandle(Engine);
    if (Entry->Flags == efMoving) Entry->Flags = efMoved;
    if (Painter) Painter->FrameChain(Chain, clSilver);
    // The new place, as the file system now has it (the old chain is freed here).
    TExtentNode* Now = RetrieveExtents(Engine, Entry);
    CloseMoveHandle(Engine);
    if (Now && Painter) Painter->PaintChain(Now);
  } else {
    Engine->PlacementActive = false;
    CloseMoveHandle(Engine);
    if (Painter) Painter->FrameChain(Chain, clSilver);
  }
  FreeChain(Entry->Extents);
  Entry->Extents = nullptr;
}

void OptimizePass(TAnalyzer* Engine) {
  {
    // Keeps the computer awake and holds the backup privilege until the job has ended.
    TPassScope Scope(Engine);
    Engine->PlacementActive = true;
    Engine->PlacementLcn = Volume ? Volume->TotalClusters : 0;
    std::uint32_t LastReport = GetTickCount();
    if (Engine->ItemCount > 0) {
      std::int64_t K = Engine->ItemCount - 1;
      bool Quarter = false;
      if (Engine->ItemCount - 1 > QuarterRuleItems && Engine->FastMode) {
        // Fast mode on a large volume visits only the smallest files.
        Quarter = true;
        K = (Engine->ItemCount - 1) / 4;
      }
      Engine->PlacementSize = Engine->Items[static_cast<std::size_t>(K)]->Size;
      PrepareSkipSize(Engine);
      const bool Ntfs = Volume && !Volume->NotNtfs;

      TPassEntry Work(Engine);
      TFileEntry& Entry = Work.Entry;
      while (!Engine->StopFlag && K >= 0) {
        if (!Scope.ContinueWithNextFile()) break;
        TFileItem*& Item = Engine->Items[static_cast<std::size_t>(K)];
        try {
          Entry.Clear();
          bool Named = Item != nullptr;
          if (Named && Ntfs) {
            Entry.Path = CutToUtf16(RecordPath(Engine, Item->RecordNumber), MAX_PATH - 1);
            Named = !Entry.Path.empty() && ReadRecordEntry(Engine, &Entry, Item->RecordNumber);
          } else if (Named) {
            Entry.Path = Item->Path;
            Entry.Size = WalkFileSize(Entry.Path);
          }
          const bool Listed = Item && Item->Fragmented;
          if (!Named) {
            if (Listed) NoteOutcome(Engine, Entry.Path, TFileOutcome::Gone);
          } else if (IsSkipped(Engine, Entry.Path, Entry.Size)) {
            if (Listed) NoteOutcome(Engine, Entry.Path, TFileOutcome::Skipped);
          } else {
            if (ProgressDue(LastReport)) {
              const std::int64_t Q = Quarter && Engine->FastMode ? Engine->ItemCount / 4 : Engine->ItemCount;
              Engine->CurrentFile = Entry.Path;
              Engine->Progress = static_cast<std::int32_t>((Q - K) * 100 / Q);
              Engine->FireProgress();
            }
            const std::uint64_t MovesBefore = Engine->MovesDone;
            bool Locked = false;
            if (Listed) {
              Entry.Flags |= efFragmented;
              if (!MoveWholeBelow(Engine, &Entry)) FillFreeRuns(Engine, &Entry);
              Locked = Entry.Flags & efLocked;
              // The chain now tells where the file was (the fill has consumed it
              // as well): the placement reads the file anew.
              if (Engine->MovesDone != MovesBefore) {
                FreeChain(Entry.Extents);
                Entry.Extents = nullptr;
              }
            }
            if (!PlaceSmallFile(Engine, &Entry)) PlaceFile(Engine, &Entry);
            Locked = Locked || (Entry.Flags & efLocked);
            // The count follows the file as the file system now has it, after
            // the defragmentation and the placement alike.
            const std::string Path = Entry.Path;
            Work.Release();
            if (Engine->MovesDone != MovesBefore) {
              const bool Still = StillFragmented(Engine, Path, Listed);
              if (Listed && !Still) {
                --Engine->FragmentedCount;
                NoteOutcome(Engine, Path, TFileOutcome::Defragmented);
              } else if (Listed) {
                NoteOutcome(Engine, Path, Locked ? TFileOutcome::Locked : TFileOutcome::NoRoom);
              } else if (Still) {
                ++Engine->FragmentedCount;
                NoteOutcome(Engine, Path, TFileOutcome::BrokenUp);
              }
            } else if (Listed) {
              NoteOutcome(Engine, Path, Locked ? TFileOutcome::Locked : TFileOutcome::NoRoom);
            }
            delete Item;
            Item = nullptr;
          }
        } catch (...) {
          // The item is given up and left for the next reset.
        }
        Work.Release();
        --K;
      }
    }
    EndPass(Engine);
  }
}
