#include "engine/TWunit_Analyzer_FreeSpace.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "engine/TWunit_Analyzer.h"
#include "engine/TWunit_Kernel.h"
#include "engine/TWunit_Volume.h"
#include "platform/IVolumeControl.h"

namespace {

constexpr int HintClasses = 15;  // entries 0..14; entry 15 only bounds class 14

bool VolumeUsable() {
  return Volume && Volume->Control && IsValidHandle(Volume->Handle) && Volume->TotalClusters != 0;
}

// The engine's piece buffer, allocated on first use; nil when that fails.
std::uint8_t* PieceBuffer(TAnalyzer* Engine) {
  if (!Engine->VolumeBitmap) {
    try {
      Engine->VolumeBitmap = std::make_unique<std::uint8_t[]>(BitmapPieceSize);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  return Engine->VolumeBitmap.get();
}

std::int32_t ClampLength(std::int64_t Length) {
  return static_cast<std::int32_t>(std::min<std::int64_t>(Length, INT32_MAX));
}

enum class TScanEnd {
  Ended,    // the volume's end, or the visitor asked to stop
  Stopped,  // StopFlag
  Failed    // a bitmap request failed
};

// Reads the bitmap piece by piece from Start and calls Visit(cluster,
// available) for each cluster below TotalClusters; Visit returns false to end
// the scan. The first piece is examined from its own first cluster when
// FromPieceStart is set (Start rounded down to a multiple of 8), otherwise from
// Start. StopFlag is tested before every cluster and between pieces.
template <typename TVisit>
TScanEnd ScanBitmap(TAnalyzer* Engine, std::uint8_t* Buffer, std::int64_t Start, bool FromPieceStart,
                    TVisit&& Visit) {
  const std::int64_t Total = Volume->TotalClusters;
  const std::uint8_t* Bits = Buffer + VolumeBitmapHeaderSize;
  std::int64_t Request = Start;
  bool FirstPiece = true;
  for (;;) {
    const std::int64_t NoSize = 0;
    std::memcpy(Buffer + offsetof(VOLUME_BITMAP_BUFFER, BitmapSize), &NoSize, sizeof(NoSize));
    const std::uint32_t Error = Volume->Control->GetVolumeBitmap(Volume->Handle, Request, Buffer,
                                                                 static_cast<std::uint32_t>(BitmapPieceSize));
    if (Error != ERROR_SUCCESS && Error != ERROR_MORE_DATA) return TScanEnd::Failed;
    std::int64_t PieceStart = 0;
    std::memcpy(&PieceStart, Buffer + offsetof(VOLUME_BITMAP_BUFFER, StartingLcn), sizeof(PieceStart));
    // A piece that does not hold the requested cluster cannot be read sensibly
    // (and would keep the scan from advancing).
    if (PieceStart > Request || PieceStart + BitmapPieceClusters <= Request) return TScanEnd::Failed;
    std::int64_t From = PieceStart;
    if (FirstPiece && !FromPieceStart) From = std::max(PieceStart, Start);
    const std::int64_t To = std::min(PieceStart + BitmapPieceClusters, Total);
    for (std::int64_t X = From; X < To; ++X) {
      if (Engine->StopFlag) return TScanEnd::Stopped;
      const std::int64_t K = X - PieceStart;
      const bool Used = (Bits[K >> 3] >> (K & 7)) & 1;
      // The MFT ranges are consulted only for clusters the bitmap shows free.
      if (!Visit(X, !Used && !IsReservedLcn(Engine, X))) return TScanEnd::Ended;
    }
    FirstPiece = false;
    Request = PieceStart + BitmapPieceClusters;
    if (Request >= Total) return TScanEnd::Ended;
    if (Engine->StopFlag) return TScanEnd::Stopped;
  }
}

void ResetHint(TAnalyzer* Engine, int J) {
  Engine->FreeRunHints[static_cast<std::size_t>(J)] = FreeRunClasses[static_cast<std::size_t>(J)];
}

}  // namespace

bool IsReservedLcn(TAnalyzer* /*Engine*/, std::int64_t Lcn) {
  if (!Volume || Volume->MftStart < 0) return false;
  if (Lcn >= Volume->MftStart && Lcn <= Volume->MftEnd) return true;
  if (Lcn >= Volume->MftZoneStart && Lcn <= Volume->MftZoneEnd) return true;
  return Lcn >= Volume->Mft2Start && Lcn <= Volume->Mft2End;
}

void NoteFreeRun(TAnalyzer* Engine, std::int64_t Start, std::int32_t Length) {
  auto& Hints = Engine->FreeRunHints;
  for (int J = 0; J < HintClasses; ++J) {
    TFreeRunHint& Hint = Hints[static_cast<std::size_t>(J)];
    if (Length < Hint.ClassSize) return;
    if (Length >= Hints[static_cast<std::size_t>(J) + 1].ClassSize) continue;
    if (Hint.StartLcn < 0 || Hint.StartLcn >= Start) {
      Hint.StartLcn = Start;
      Hint.ClassSize = Length;
      return;
    }
  }
}

std::int64_t FindFirstFit(TAnalyzer* Engine, std::int32_t Count, std::int64_t Limit) {
  if (!VolumeUsable()) return -1;
  std::uint8_t* Buffer = PieceBuffer(Engine);
  if (!Buffer || Count < 1) return -1;
  if (Limit < 0) Limit = Volume->TotalClusters;

  std::int64_t Start = 0;
  auto& Hints = Engine->FreeRunHints;
  for (int J = 0; J < HintClasses; ++J) {
    const TFreeRunHint& Hint = Hints[static_cast<std::size_t>(J)];
    if (Hint.ClassSize <= Count && Count < Hints[static_cast<std::size_t>(J) + 1].ClassSize &&
        Hint.StartLcn > 0 && Hint.StartLcn < Limit) {
      Start = Hint.StartLcn;
      ResetHint(Engine, J);
      break;
    }
  }

  std::int64_t RunStart = 0, Run = 0, Found = -1;
  const TScanEnd End = ScanBitmap(Engine, Buffer, Start, true, [&](std::int64_t X, bool Available) {
    if (X >= Limit) return false;
    if (Available) {
      if (Run++ == 0) RunStart = X;
      if (Run == Count) {
        Found = RunStart;
        return false;
      }
    } else if (Run > 0) {
      NoteFreeRun(Engine, RunStart, ClampLength(Run));
      Run = 0;
    }
    return true;
  });
  if (Found >= 0) return Found;
  if (End == TScanEnd::Failed) return -1;
  if (Run > 0) NoteFreeRun(Engine, RunStart, ClampLength(Run));
  return -1;
}

std::int64_t FindLargestFreeRun(TAnalyzer* Engine, std::int32_t& Length) {
  if (!VolumeUsable()) return -1;
  std::uint8_t* Buffer = PieceBuffer(Engine);
  if (!Buffer) return -1;

  std::int64_t Best = -1;
  // Each partial attempt resets the hint it used, so the next one starts
  // lower; the last is a full scan from cluster 0.
  for (int Attempt = 0; Attempt < 16; ++Attempt) {
    Length = 0;
    Best = -1;
    std::int64_t Start = 0;
    bool Partial = false;
    for (int J = HintClasses - 1; J >= 0; --J) {
      if (Engine->FreeRunHints[static_cast<std::size_t>(J)].StartLcn > 0) {
        Start = Engine->FreeRunHints[static_cast<std::size_t>(J)].StartLcn;
        ResetHint(Engine, J);
        Partial = true;
        break;
      }
    }
    std::int64_t RunStart = 0, Run = 0;
    auto EndRun = [&] {
      const std::int32_t N = ClampLength(Run);
      NoteFreeRun(Engine, RunStart, N);
      if (N > Length) {
        Length = N;
        Best = RunStart;
      }
      Run = 0;
    };
    const TScanEnd End = ScanBitmap(Engine, Buffer, Start, false, [&](std::int64_t X, bool Available) {
      if (Available) {
        if (Run++ == 0) RunStart = X;
      } else if (Run > 0) {
        EndRun();
      }
      return true;
    });
    if (End == TScanEnd::Failed) return Best;
    if (Run > 0) EndRun();
    if (Best >= 0 || !Partial) return Best;
  }
  return Best;
}

bool FreeRunAt(TAnalyzer* Engine, std::int64_t Lcn, std::int32_t& Count) {
  if (!VolumeUsable()) return false;
  std::uint8_t* Buffer = PieceBuffer(Engine);
  // A cluster outside the volume has no bits to read: as a refused request.
  if (!Buffer || Lcn < 0 || Lcn >= static_cast<std::int64_t>(Volume->TotalClusters)) return false;
  std::int64_t Counted = 0;
  const TScanEnd End = ScanBitmap(Engine, Buffer, Lcn, false, [&](std::int64_t, bool Available) {
    if (!Available) return false;
    ++Counted;
    return true;
  });
  if (End == TScanEnd::Failed) return false;
  Count = ClampLength(Counted);
  return Counted > 0 && End != TScanEnd::Stopped;
}
