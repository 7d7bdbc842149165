#pragma once
// The defragment pass: for every fragmented file that the analysis listed,
// a whole-file move below the file for small files, else the fill into the
// largest free runs. Runs on the worker thread and ends the job itself.

#include <cstdint>
#include <string>

#include "engine/TWunit_Analyzer.h"
#include "engine/TWunit_Headers.h"

// Largest file, in clusters, that MoveWholeBelow moves in one request.
constexpr unsigned MoveWholeLimit = 192;

// The pass over FragmentedRecords (NTFS) or FragmentedPaths (other file
// systems). A file lowers FragmentedCount when, read again after its moves, it
// is contiguous by the analysis's own rule; what became of each listed file is
// kept in PassOutcomes. Ends the job: Busy cleared, handle dropped, StopFlag set.
void DefragmentPass(TAnalyzer* Engine);

// Moves a file of at most 192 clusters that has an extent chain in one
// request into the first run of its size lying wholly before its first
// cluster. False when the entry has no chain, the file cannot be opened, is
// too large, finds no run, or the request is refused (Flags then efLocked).
// On success Flags stays efMoving.
bool MoveWholeBelow(TAnalyzer* Engine, TFileEntry* Entry);

// --- shared by the two passes ---

// Progress is handed over at most once per this many milliseconds.
constexpr std::uint32_t ProgressIntervalMs = 250;
// Whether more than ProgressIntervalMs have passed since LastReport; if so
// LastReport becomes now.
bool ProgressDue(std::uint32_t& LastReport);

// Reads the file at Path once more after moves and judges its extents by the
// analysis's own rule (the MFT scanner's test on NTFS, the walk's elsewhere);
// paints its new place in the moved colour, or the fragmented colour when it
// still is. A file that cannot be read again is taken as it was (Before).
bool StillFragmented(TAnalyzer* Engine, const std::string& Path, bool Before);

// The outcome of a listed file whose moves left it fragmented, or that had none.
TFileOutcome UnmovedOutcome(const TFileEntry& Entry);

// Records what became of the file at Path.
void NoteOutcome(TAnalyzer* Engine, const std::string& Path, TFileOutcome Outcome);

// A pass's file entry: Release frees its chain and closes a file handle still
// open, whenever the file is done with, however that happens.
struct TPassEntry {
  explicit TPassEntry(TAnalyzer* Engine) : Engine(Engine) {}
  ~TPassEntry();
  TPassEntry(const TPassEntry&) = delete;
  TPassEntry& operator=(const TPassEntry&) = delete;
  void Release();

  TAnalyzer* Engine;
  TFileEntry Entry;
};
