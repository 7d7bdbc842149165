#pragma once
// Builds NTFS test volumes: formats an image file with mkntfs and writes
// folders, files, streams and short names into it through libntfs-3g. The
// test-volume generator, the tests and the benchmarks use it; never point it
// at a device.
//
// Paths are relative to the root, with backslashes or slashes: "Docs\a.txt".
// Every operation throws std::runtime_error when the library refuses it.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/ntfs/TNtfsRuns.h"

struct _ntfs_volume;
struct _ntfs_inode;

class TNtfsImageWriter {
 public:
  // Creates (or truncates) the image file at Path with Size bytes and formats it.
  static void Format(const std::string& Path, std::uint64_t Size, std::uint32_t ClusterSize = 4096,
                     const std::string& Label = "TWDV");

  explicit TNtfsImageWriter(const std::string& Path);
  ~TNtfsImageWriter();
  TNtfsImageWriter(const TNtfsImageWriter&) = delete;
  TNtfsImageWriter& operator=(const TNtfsImageWriter&) = delete;

  // Creates the folder and any missing parents.
  void MakeFolder(const std::string& Path);
  // Creates an empty file (its folder must exist), then writes Bytes at 0.
  void MakeFile(const std::string& Path, const std::string& Bytes = "");
  // Appends to the file's unnamed data.
  void Append(const std::string& Path, const std::string& Bytes);
  // Writes at Offset; writing past the end leaves a hole (the file becomes sparse).
  void WriteAt(const std::string& Path, std::uint64_t Offset, const std::string& Bytes);
  // Adds a named data stream.
  void AddStream(const std::string& Path, const std::string& Stream, const std::string& Bytes);
  // Writes Bytes to the (empty, unnamed-data) file in extents of RunClusters
  // clusters, each followed by a cluster left free, from the first free room
  // after FromLcn. Many extents give the file an attribute list and extension
  // records.
  void Scatter(const std::string& Path, const std::string& Bytes, std::int64_t FromLcn = 0,
               std::int64_t RunClusters = 1);
  // Creates a file or folder that is a reparse point (a tag of no meaning to
  // the file system, with a few bytes of data).
  void MakeReparsePoint(const std::string& Path, bool Folder);
  // Gives the file or folder a DOS short name beside its long name.
  void SetShortName(const std::string& Path, const std::string& ShortName);

  // The runs of the file's unnamed data (a folder's $I30 index allocation).
  std::vector<TNtfsRun> Runs(const std::string& Path);
  bool HasAttributeList(const std::string& Path);
  std::uint32_t ClusterSize() const;
  std::int64_t FreeClusters() const;

  // Unmounts (the destructor does it too).
  void Close();

 private:
  std::uint64_t RefOf(const std::string& Path);
  _ntfs_inode* OpenInode(const std::string& Path);
  std::uint64_t CreateChild(const std::string& Path, bool Folder);

  _ntfs_volume* Vol = nullptr;
  std::map<std::string, std::uint64_t> Known;  // normalised path -> MFT reference
};
