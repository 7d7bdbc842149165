#pragma once
// The map refresh: redraws the whole drive map from the volume's allocation
// bitmap, then the MFT ranges. Runs on the engine's worker thread, inside an
// analysis or as the map-refresh job of its own.

#include <cstdint>

class TAnalyzer;

void RefreshMap(TAnalyzer* Engine);

// Length in bits of the bitmap piece the refresh asks for: at least 2048,
// and long enough that the whole bytes of a piece hold two blocks.
std::int32_t RefreshPieceBits(std::int32_t ClustersPerBlock);
