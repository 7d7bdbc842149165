#pragma once
// Seeded NTFS test volumes: a layout drawn from a seed and written through
// libntfs-3g, so the same options give the same files, names and placement.

#include <cstdint>
#include <string>
#include <vector>

struct TNtfsGenOptions {
  std::string Out;
  std::uint64_t Seed = 1;
  std::uint64_t Size = 64ull << 20;
  std::uint32_t ClusterSize = 4096;
  std::string Label = "TWDV";
  int Files = 200;
  int Folders = 20;
  int FragmentedPercent = 20;  // share of the files with data that are written in pieces
  int ManyExtentFiles = 1;     // files of more than 255 extents (they get attribute lists)
  int ManyExtentRuns = 300;
  int LargeFolders = 2;  // folders of many entries, filled in turns (their index allocations fragment)
  int LargeFolderEntries = 120;
  int MaxFileClusters = 16;
};

struct TNtfsGenResult {
  int Files = 0;    // files created (the spacers of many-extent files included)
  int Folders = 0;  // folders created (the root not included)
  // Relative paths ("A\b.txt"), from the runlists as written, not from the plan.
  std::vector<std::string> FilePaths;
  std::vector<std::string> FolderPaths;
  std::vector<std::string> Fragmented;         // files whose allocated extents do not follow on
  std::vector<std::string> FragmentedFolders;  // folders whose index allocation does not follow on
  std::vector<std::string> AttributeLists;
  std::vector<std::string> Sparse;
  std::vector<std::string> ShortNames;  // files and folders that got a DOS name
  std::vector<std::string> Streams;     // files with a named stream
};

// Formats Options.Out and fills it; throws std::runtime_error on failure.
TNtfsGenResult GenerateNtfsImage(const TNtfsGenOptions& Options);

// The engine's test of a runlist: an allocated extent must start where the
// allocated extent before it (holes bridged) ends.
bool RunsAreFragmented(const std::vector<struct TNtfsRun>& Runs);
