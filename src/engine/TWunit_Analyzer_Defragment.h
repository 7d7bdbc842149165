#pragma once
// The defragment pass: for every fragmented file that the analysis listed,
// a whole-file move below the file for small files, else the fill into the
// largest free runs. Runs on the worker thread and ends the job itself.

#include <cstdint>

#include "engine/TWunit_Headers.h"

class TAnalyzer;

// Largest file, in clusters, that MoveWholeBelow moves in one request.
constexpr unsigned MoveWholeLimit = 192;

// The pass over FragmentedRecords (NTFS) or FragmentedPaths (other file
// systems). Every file that a strategy makes contiguous lowers
// FragmentedCount. Ends the job: Busy cleared, handle dropped, StopFlag set.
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
