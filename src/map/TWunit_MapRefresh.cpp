#include "map/TWunit_MapRefresh.h"

#include <vector>

#include "engine/TWunit_Analyzer.h"
#include "engine/TWunit_Kernel.h"
#include "engine/TWunit_Volume.h"
#include "map/TWunit_Painter.h"

std::int32_t RefreshPieceBits(std::int32_t ClustersPerBlock) {
  std::int64_t Bits = 2 * std::int64_t{ClustersPerBlock};
  while (Bits < 2048) Bits = 2 * Bits + 1;
  // A piece holds the whole bytes of Bits. Holding fewer than two blocks, it
  // would paint one and step over the next (every other block of a large map
  // left blank), so such a piece is lengthened by one byte.
  if (8 * (Bits / 8) < 2 * std::int64_t{ClustersPerBlock}) Bits += 8;
  return static_cast<std::int32_t>(Bits);
}

namespace {
// Outside a job the refresh is the job: it ends here, handle closed.
void EndRefresh(TAnalyzer* Engine) {
  if (!Engine->Busy) EndJobEarly(Engine);
}

void PaintPieces(TAnalyzer* Engine, TPainter& Map, const TVolume& Vol) {
  const std::int32_t PerBlock = Map.ClustersPerBlock;
  const std::int32_t Bits = RefreshPieceBits(PerBlock);
  const std::uint32_t Bytes = static_cast<std::uint32_t>(Bits / 8) + VolumeBitmapHeaderSize;
  // Whole 64-bit words keep the header aligned; the request sees Bytes only.
  std::vector<std::uint64_t> Storage((Bytes + 7) / 8, 0);
  auto* Piece = reinterpret_cast<VOLUME_BITMAP_BUFFER*>(Storage.data());
  const std::int64_t Total = Vol.TotalClusters;
  const std::int64_t Held = 8 * std::int64_t{Bits / 8};
  std::int64_t Start = 0;
  do {
    Piece->BitmapSize = 0;
    const std::uint32_t Error = Vol.Control->GetVolumeBitmap(Vol.Handle, Start, Piece, Bytes);
    if (Error != ERROR_SUCCESS && Error != ERROR_MORE_DATA) break;
    const std::int64_t Answered = Piece->StartingLcn;
    // A piece must move forward; an answer from behind the request would loop.
    if (Answered > Start || Answered < Start - 7) break;
    std::int64_t FreeCount = 0;
    std::int32_t Count = 0;
    for (std::int64_t K = 0; K < Held && !Engine->StopFlag && Answered + K < Total; ++K) {
      ++Count;
      if (((Piece->Buffer[K / 8] >> (K % 8)) & 1) == 0) ++FreeCount;
      if (Count == PerBlock) {
        const std::int64_t Percent = FreeCount * 100 / PerBlock;
        // At least a fifth free shows as free space.
        const TColor Color = Percent * 255 / 100 < 50 ? FileColor : FreeColor;
        Map.PaintBlock(Color, Answered + K - PerBlock + 1);
        FreeCount = 0;
        Count = 0;
      }
    }
    Start = Answered + Bits;
  } while (Start < Total && !Engine->StopFlag);
}

void PaintMftRanges(TPainter& Map, const TVolume& Vol) {
  if (Vol.MftStart == -1) return;
  const std::int64_t Ranges[3][2] = {
      {Vol.MftStart, Vol.MftEnd}, {Vol.MftZoneStart, Vol.MftZoneEnd}, {Vol.Mft2Start, Vol.Mft2End}};
  for (const auto& Range : Ranges)
    for (std::int64_t X = Range[0]; X <= Range[1]; X += Map.ClustersPerBlock) Map.PaintBlock(MftColor, X);
}
}  // namespace

void RefreshMap(TAnalyzer* Engine) {
  TPainter* Map = Painter;
  TVolume* Vol = Volume;
  if (Map) Map->ClearMap();
  Engine->StopFlag = false;
  if (Vol && Vol->Reopened && !Engine->Busy) Engine->ResetCounters();
  if (!Vol || !Vol->Control || !IsValidHandle(Vol->Handle) || Vol->TotalClusters == 0) {
    EndRefresh(Engine);
    return;
  }
  // Without a bound map there is no geometry: nothing can be drawn.
  if (Map && Map->ClustersPerBlock > 0) {
    PaintPieces(Engine, *Map, *Vol);
    // Also after a stop or a failed request.
    PaintMftRanges(*Map, *Vol);
  }
  EndRefresh(Engine);
}
