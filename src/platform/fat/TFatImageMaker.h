#pragma once
// Test volumes: a FAT image made with mkfs.fat, filled through mtools with a
// seeded, deterministic tree, then fragmented by moving clusters with our own
// back end. Also the peer-tool checks that tests and benchmarks run on an
// image: fsck.fat -n and reading a file back with mcopy.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/IVolumeControl.h"

struct TFatImageOptions {
  std::string Out;  // image file to create (overwritten)
  std::uint64_t Seed = 1;
  std::uint64_t Size = 32 << 20;  // bytes
  int Files = 200;
  int Folders = 20;
  int FragmentedPercent = 10;  // share of files and folders split into pieces
  int FatBits = 0;             // 12, 16 or 32; 0 lets mkfs.fat choose
  int SectorsPerCluster = 0;   // 0 lets mkfs.fat choose
  int ManyFragmentFiles = 1;   // files with hundreds of fragments (when room allows)
  std::uint64_t MaxFileSize = 64 << 10;
  std::string Label = "TWDVTEST";
};

struct TFatImageEntry {
  std::string Path;  // relative to the root, backslashes: "Docs\a.txt"
  bool Folder = false;
  std::uint64_t Size = 0;
  std::uint64_t Checksum = 0;  // FNV-1a of the content
};

// The volume bitmap as one flag per cluster (true: in use); empty on failure.
std::vector<bool> UsedClusters(IVolumeControl& Control, THandle Volume, std::uint32_t TotalClusters);
// First free run of Length clusters at or after Start (wrapping once to the
// volume's start; runs never span the end); -1 when there is none.
std::int64_t FreeRunFrom(const std::vector<bool>& Used, std::int64_t Start, std::int64_t Length);

// 64-bit FNV-1a.
std::uint64_t ContentChecksum(const std::string& Bytes);

// Runs a program (searched in PATH) with the arguments; Output receives stdout
// and stderr together. Returns the exit status, or -1 when it could not run.
int RunProgram(const std::vector<std::string>& Argv, std::string* Output = nullptr);

// mkfs.fat on a new image file of Size bytes. Extra: further mkfs.fat options.
bool FormatFatImage(const std::string& Image, std::uint64_t Size, int FatBits, int SectorsPerCluster,
                    const std::string& Label, const std::vector<std::string>& Extra, std::string& Why);
// Creates the folders (parents first) and copies host files into the image with mtools.
bool MakeFatFolders(const std::string& Image, const std::vector<std::string>& Folders, std::string& Why);
bool CopyIntoFatImage(const std::string& Image, const std::vector<std::string>& HostFiles,
                      const std::string& TargetFolder, std::string& Why);
// The file's bytes read back with mcopy; false when mcopy fails.
bool ReadWithMcopy(const std::string& Image, const std::string& RelativePath, std::string& Bytes);
// fsck.fat -n: true when it reports a clean volume; Report gets its output.
bool FsckClean(const std::string& Image, std::string& Report);

// Moves pieces of the file at RelativePath to random free places until it has
// about Pieces extents. Uses a volume opened on Image under drive letter 'Z'.
bool FragmentFatFile(const std::string& Image, const std::string& RelativePath, int Pieces,
                     std::uint64_t Seed, std::string& Why);

// Makes the whole test volume; Made lists every file and folder with its checksum.
bool MakeFatImage(const TFatImageOptions& Options, std::vector<TFatImageEntry>& Made, std::string& Why);
