#include "engine/TWunit_Analyzer_Mover.h"

#include <algorithm>

#include "engine/TWunit_Analyzer.h"
#include "engine/TWunit_Analyzer_Extents.h"
#include "engine/TWunit_Analyzer_FreeSpace.h"
#include "engine/TWunit_Kernel.h"
#include "engine/TWunit_Volume.h"
#include "map/TWunit_Painter.h"

namespace {

// Length of the extent that starts at Node (64-bit).
std::int64_t ExtentLength(const TExtentNode* Node) {
  return Node->Next->Vcn - Node->Vcn;
}

// The painter's operations, skipped when no painter exists.
void PaintChainOf(TExtentNode* First) {
  if (Painter) Painter->PaintChain(First);
}
void FrameChainOf(TExtentNode* First, TColor Color) {
  if (Painter) Painter->FrameChain(First, Color);
}

}  // namespace

bool MoveClusters(TAnalyzer* Engine, THandle File, std::int64_t Vcn, std::int64_t Lcn, std::uint32_t Count) {
  try {
    if (!Volume || !Volume->Control) return false;
    MOVE_FILE_DATA Data{};
    Data.FileHandle = File;
    Data.StartingVcn = Vcn;
    Data.StartingLcn = Lcn;
    Data.ClusterCount = Count;
    if (Volume->Control->MoveFile(Volume->Handle, Data) != ERROR_SUCCESS) return false;
    if (Engine) ++Engine->MovesDone;
    return true;
  } catch (...) {
    return false;
  }
}

void PaintEachExtent(TExtentNode* First) {
  if (!Painter) return;
  for (TExtentNode* Node = First; Node && Node->Next; Node = Node->Next)
    if (Node->Lcn >= 0) Painter->PaintExtent(Node);
}

void CloseMoveHandle(TAnalyzer* Engine) {
  if (IsValidHandle(Engine->CurrentFileHandle) && Volume && Volume->Control)
    Volume->Control->CloseHandle(Engine->CurrentFileHandle);
  Engine->CurrentFileHandle = NilHandle;
}

TExtentNode* PrepareMove(TAnalyzer* Engine, TFileEntry* Entry) {
  if (!Entry) return nullptr;
  try {
    // A chain decoded from an MFT record has no owner: without one the painter
    // would show the file's old place as occupied while it moves.
    for (TExtentNode* Node = Entry->Extents; Node; Node = Node->Next) Node->Owner = Entry;
    if (!Entry->Extents) {
      TExtentNode* Chain = RetrieveExtents(Engine, Entry);
      // A file without extents may still have been opened.
      if (!Chain) CloseMoveHandle(Engine);
      return Chain;
    }
    Engine->CurrentFileHandle = OpenForRetrieval(Entry->Path);
    if (!IsValidHandle(Engine->CurrentFileHandle)) {
      Engine->CurrentFileHandle = NilHandle;
      Entry->Flags = efLocked;
      PaintChainOf(Entry->Extents);
      return nullptr;
    }
    return Entry->Extents;
  } catch (...) {
    CloseMoveHandle(Engine);
    return nullptr;
  }
}

bool FillFreeRuns(TAnalyzer* Engine, TFileEntry* Entry) {
  TExtentNode* Chain = PrepareMove(Engine, Entry);
  if (!Chain) return false;
  if (!Chain->Next) {
    CloseMoveHandle(Engine);
    return false;
  }

  FrameChainOf(Chain, clBlack);
  Entry->Flags = efMoving;
  Engine->SearchStart = -1;
  TExtentNode* Q = Chain;

  while (Q->Next) {
    // A target: the run the cursor stands in, while it lasts, else the largest free run.
    std::int32_t Free = 0;
    if (Engine->SearchStart > 0 && FreeRunAt(Engine, Engine->SearchStart, Free)) {
      Engine->SearchLimit = static_cast<std::uint32_t>(Free);
    } else {
      const std::int64_t Target = FindLargestFreeRun(Engine, Free);
      Engine->SearchStart = Target;
      Engine->SearchLimit = static_cast<std::uint32_t>(Free);
    }
    const std::int64_t Quota = Engine->SearchLimit;

    // The first extent shorter than the run; longer ones are passed over for good.
    Engine->PlacementActive = false;
    while (Q->Next) {
      if (ExtentLength(Q) < Quota) {
        Engine->PlacementActive = true;
        break;
      }
      Q = Q->Next;
    }
    if (!Q->Next) break;

    // Fill the run from that extent on; the extents after it follow, split at the run's end.
    std::int64_t Moved = 0;
    std::int64_t Left = static_cast<std::uint32_t>(ExtentLength(Q));
    while (!Engine->StopFlag && Q->Next && Moved < Quota) {
      if (Q->Lcn < 0 || Left <= 0) {
        Q = Q->Next;
        if (Q->Next) Left = static_cast<std::uint32_t>(ExtentLength(Q));
        continue;
      }
      const std::int64_t N = std::min({Left, MoveStepClusters, Quota - Moved});
      if (!MoveClusters(Engine, Engine->CurrentFileHandle, Q->Vcn, Engine->SearchStart,
                        static_cast<std::uint32_t>(N))) {
        Entry->Flags = efLocked;
        PaintChainOf(Entry->Extents);
        CloseMoveHandle(Engine);
        FrameChainOf(Chain, clSilver);
        return false;
      }
      if (Painter) {
        Painter->PaintBlock(FileColor, Engine->SearchStart);
        // From the extent's first cluster for what was still to move, in the
        // owner's colour: the free-space colour while the file is moving.
        Painter->PaintExtent(Q);
      }
      // The chain is consumed as it moves: it always describes what is left.
      Q->Vcn += N;
      Engine->SearchStart += N;
      Engine->SearchLimit -= static_cast<std::uint32_t>(N);
      Moved += N;
      Left -= N;
    }
    if (Engine->StopFlag) break;
  }

  CloseMoveHandle(Engine);
  Entry->Flags = efMoved;
  FrameChainOf(Chain, clSilver);
  return true;
}
