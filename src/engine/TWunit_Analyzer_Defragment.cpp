/*
 * Runs the defragment pass over the analysis's fragmented list, one file at a time. Each file is
 * named from its record (NTFS) or its stored path, filtered by IsSkipped, then MoveWholeBelow is
 * tried and FillFreeRuns follows when it declines. A file counts as defragmented only when
 * MovesDone rose and StillFragmented, reading it again, finds it contiguous; each listed file
 * leaves one PassOutcomes entry. TPassEntry's Release frees the chain and handle after every file,
 * also after an exception.
 */
#include "engine/TWunit_Analyzer_Defragment.h"

#include <cstdint>
#include <string>

#include "engine/TWunit_Analyzer.h"
#include "engine/TWunit_Analyzer_Extents.h"
#include "engine/TWunit_Analyzer_FreeSpace.h"
#include "engine/TWunit_Analyzer_MftScanner.h"
#include "engine/TWunit_Analyzer_Mover.h"
#include "engine/TWunit_Exclusions.h"
#include "engine/TWunit_Kernel.h"
#include "engine/TWunit_RunControl.h"
#include "engine/TWunit_Volume.h"
#include "map/TWunit_Painter.h"
#include "platform/TWThreads.h"

namespace {

std::int32_t ListCount(const TAnalyzer* Engine, bool Ntfs) {
  // A missing list counts as empty, which ends the pass loop at once.
  if (Ntfs) return Engine->FragmentedRecords ? Engine->FragmentedRecords->Count() : 0;
  return Engine->FragmentedPaths ? static_cast<std::int32_t>(Engine->FragmentedPaths->Count()) : 0;
}

}  // namespace

TPassEntry::~TPassEntry() {
  Release();
}

void TPassEntry::Release() {
  FreeChain(Entry.Extents);
  Entry.Extents = nullptr;
  CloseMoveHandle(Engine);
}

bool ProgressDue(std::uint32_t& LastReport) {
  const std::uint32_t Now = GetTickCount();
  // Unsigned subtraction stays right across a tick wrap: LastReport 0xFFFFFF00 and Now 0x100 give
  // 512, which is above 250, so a report is due.
  if (Now - LastReport <= ProgressIntervalMs) return false;
  LastReport = Now;
  return true;
}

bool StillFragmented(TAnalyzer* Engine, const std::string& Path, bool Before) {
  TFileEntry Now;
  Now.Path = Path;
  TExtentNode* Chain = RetrieveExtentsAfterMoves(Engine, &Now);
  CloseMoveHandle(Engine);
  // A file that cannot be read again keeps the judgement the caller passed in.
  if (!Chain) return Before;
  const bool Ntfs = Volume && !Volume->NotNtfs;
  const bool Fragmented = Ntfs ? ChainIsFragmented(Chain) : WalkChainIsFragmented(Chain);
  Now.Flags = Fragmented ? efFragmented : efMoved;
  PaintEachExtent(Chain);
  FreeChain(Chain);
  return Fragmented;
}

TFileOutcome UnmovedOutcome(const TFileEntry& Entry) {
  return Entry.Flags & efLocked ? TFileOutcome::Locked : TFileOutcome::NoRoom;
}

void NoteOutcome(TAnalyzer* Engine, const std::string& Path, TFileOutcome Outcome) {
  Engine->PassOutcomes.push_back({Path, Outcome});
}

bool MoveWholeBelow(TAnalyzer* Engine, TFileEntry* Entry) {
  if (!Entry || !Entry->Extents) return false;
  TExtentNode* Chain = PrepareMove(Engine, Entry);
  if (!Chain) return false;
  // A chain of one extent is already contiguous, so nothing is moved.
  if (!Chain->Next) {
    CloseMoveHandle(Engine);
    return false;
  }

  if (Painter) Painter->FrameChain(Chain, clBlack);
  Entry->Flags = efMoving;

  // Count is both the size of the run searched for and the number of clusters moved.
  const std::uint32_t Count = ChainLength(Chain);
  if (Count > MoveWholeLimit) {
    CloseMoveHandle(Engine);
    return false;
  }
  // A run wholly before the file; a leading unallocated extent searches the whole volume.
  const std::int64_t Target = FindFirstFit(Engine, static_cast<std::int32_t>(Count), Chain->Lcn);
  if (Target < 0) {
    CloseMoveHandle(Engine);
    return false;
  }

  if (!MoveClusters(Engine, Engine->CurrentFileHandle, 0, Target, Count)) {
    // efLocked makes UnmovedOutcome report this file as Locked.
    Entry->Flags = efLocked;
    if (Painter) Painter->PaintChain(Entry->Extents);
    CloseMoveHandle(Engine);
    return false;
  }
  if (Painter) {
    // The old place, in the free-space colour of a moving file, once it is
    // free: a file that finds no room keeps its colour.
    PaintEachExtent(Chain);
    Painter->PaintBlock(MovedColor, Target);
    Painter->FrameChain(Chain, clSilver);
  }
  CloseMoveHandle(Engine);
  return true;
}

void DefragmentPass(TAnalyzer* Engine) {
  {
    // Keeps the computer awake and holds the backup privilege until the job has ended.
    TPassScope Scope(Engine);
    const bool Ntfs = Volume && !Volume->NotNtfs;
    std::int32_t I = 0;
    Engine->SearchStart = -1;
    Engine->SearchLimit = Volume ? Volume->TotalClusters : 0;
    std::uint32_t LastReport = GetTickCount();
    PrepareSkipSize(Engine);

    TPassEntry Work(Engine);
    TFileEntry& Entry = Work.Entry;
    while (!Engine->StopFlag) {
      // Read anew before every file.
      const std::int32_t N = ListCount(Engine, Ntfs);
      // The limit is read again before every file, so a shorter list ends the pass early instead
      // of indexing past its end.
      if (I >= N) break;
      if (!Scope.ContinueWithNextFile()) break;
      try {
        Entry.Clear();
        bool Named = true;
        if (Ntfs) {
          const std::int64_t R = (*Engine->FragmentedRecords)[I];
          Named = ReadRecordEntry(Engine, &Entry, R);
          if (Named) {
            Entry.Path = CutToUtf16(RecordPath(Engine, R), MAX_PATH - 1);
            if (!Entry.Extents) {
              RetrieveExtents(Engine, &Entry);
              // The strategies open the file again for themselves.
              CloseMoveHandle(Engine);
            }
          }
        } else {
          Entry.Path = (*Engine->FragmentedPaths)[static_cast<std::size_t>(I)];
        }
        // A record that no longer reads, or a path that is empty, is recorded as Gone and not
        // moved.
        if (!Named || Entry.Path.empty()) {
          NoteOutcome(Engine, Entry.Path, TFileOutcome::Gone);
        } else if (IsSkipped(Engine, Entry.Path, Entry.Size)) {
          NoteOutcome(Engine, Entry.Path, TFileOutcome::Skipped);
        } else {
          if (ProgressDue(LastReport)) {
            Engine->CurrentFile = Entry.Path;
            // The product is taken in 64 bits; I = 3 and N = 8 give 37.
            Engine->Progress = static_cast<std::int32_t>(static_cast<std::int64_t>(I) * 100 / N);
            Engine->FireProgress();
          }
          // A strategy's word is not taken for it: the file is read again after its moves.
          const std::uint64_t MovesBefore = Engine->MovesDone;
          if (!MoveWholeBelow(Engine, &Entry)) FillFreeRuns(Engine, &Entry);
          // Passing true means a file that cannot be read back counts as still fragmented and
          // takes its outcome from UnmovedOutcome.
          if (Engine->MovesDone != MovesBefore && !StillFragmented(Engine, Entry.Path, true)) {
            --Engine->FragmentedCount;
            NoteOutcome(Engine, Entry.Path, TFileOutcome::Defragmented);
          } else {
            NoteOutcome(Engine, Entry.Path, UnmovedOutcome(Entry));
          }
        }
      } catch (...) {
        // The file is given up; the pass goes on with the next one.
      }
      Work.Release();
      ++I;
    }
    if (!Engine->StopFlag) Engine->FireProgress();
    // EndPass runs while Scope is still alive, so the scope ends only after the job has been wound
    // up.
    EndPass(Engine);
  }
}
