#pragma once
// Free-space search on the volume bitmap, read in pieces of 32768 clusters
// while a pass runs. The hint table FreeRunHints remembers, per size class,
// where a free run of that class was last seen so searches need not start
// again at cluster 0. Worker thread only.

#include <cstddef>
#include <cstdint>

class TAnalyzer;

// Size of the engine's VolumeBitmap buffer: the piece header and 4096 bytes of bits.
constexpr std::size_t BitmapPieceSize = 4112;
// Clusters one piece describes.
constexpr std::int64_t BitmapPieceClusters = 32768;

// Whether the cluster belongs to the MFT, the MFT zone or the MFT mirror (ends
// included); never on a volume without NTFS data (MftStart negative).
bool IsReservedLcn(TAnalyzer* Engine, std::int64_t Lcn);
// Records a free run in the class whose bounds hold Length, when that class
// has no run yet or its run lies at or above Start.
void NoteFreeRun(TAnalyzer* Engine, std::int64_t Start, std::int32_t Length);
// First cluster of a run of Count available clusters wholly below Limit (the
// volume's end when negative), or -1.
std::int64_t FindFirstFit(TAnalyzer* Engine, std::int32_t Count, std::int64_t Limit);
// First cluster of the longest free run (the lowest of equals), or -1; Length
// receives its length (0 when none). Length is untouched without a usable volume.
std::int64_t FindLargestFreeRun(TAnalyzer* Engine, std::int32_t& Length);
// Whether Lcn itself is available; Count receives the available clusters from
// Lcn on. False without changing Count when the bitmap cannot be read; false
// when a stop request cut the count short.
bool FreeRunAt(TAnalyzer* Engine, std::int64_t Lcn, std::int32_t& Count);
