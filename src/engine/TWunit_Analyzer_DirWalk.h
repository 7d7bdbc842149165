#pragma once
// The directory walk: on a volume that is not NTFS the analysis lists the
// folder tree from the root, depth first, and asks for every file and folder
// where its clusters lie.

#include <cstdint>
#include <string>

class TAnalyzer;

// Results of WalkFolder and ProcessEntry.
constexpr std::int32_t WalkListed = 0;
constexpr std::int32_t WalkNotListable = 3;
constexpr std::int32_t EntryProcessed = 0;
constexpr std::int32_t EntryNotOpened = 4;

// Walks Folder (ending in a backslash) and everything below it: 0 when the
// folder was listed (also when stopped part-way), 3 when it could not be.
std::int32_t WalkFolder(TAnalyzer* Engine, const std::string& Folder);

// Counts, sizes, tests and paints one entry: 0 when processed, 4 when it
// could not be opened (then it is neither counted nor entered).
std::int32_t ProcessEntry(TAnalyzer* Engine, const std::string& Path, bool IsFolder);
