#pragma once
// The optimise pass: visits the work items from the largest file to the
// smallest, defragments the fragmented ones and moves files as a whole
// towards the start of the volume, so that the gaps between files close.
// Runs on the worker thread and ends the job itself.

class TAnalyzer;
struct TFileEntry;

// Largest file, in clusters, that PlaceSmallFile moves in one request.
constexpr unsigned PlaceSmallLimit = 32;
// Above this many items (less one) Fast Optimize visits only the smallest quarter.
constexpr long long QuarterRuleItems = 100000;

// The pass over Items (sorted by size). Frees each item it completes. Ends
// the job: Busy cleared, handle dropped, StopFlag set.
void OptimizePass(TAnalyzer* Engine);

// Moves a file of at most 32 clusters in one request into the first run of
// its size before it, when the file lies after the one examined before it
// (PlacementLcn). True when the file moved.
bool PlaceSmallFile(TAnalyzer* Engine, TFileEntry* Entry);

// Moves a file extent by extent, in requests of at most 16 clusters, into one
// run of its size: anywhere for a file still marked fragmented, otherwise
// before the file when the placement rules call for it. Frees the entry's chain.
void PlaceFile(TAnalyzer* Engine, TFileEntry* Entry);
