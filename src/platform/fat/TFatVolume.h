#pragma once
// A FAT12, FAT16 or FAT32 volume in an image file or an unmounted block device,
// behind the volume-control interface. The image is opened once; the FAT and
// the folder tree are read into memory when the volume is opened, and the
// cluster bitmap is derived from the FAT. Moving clusters is the only write.
//
// Moves are committed in batches: a request copies its data at once and
// changes the FAT and the tree in memory, which answer every later request;
// a commit puts the batch on disk in an order that a stop at any write
// survives (see Commit).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/IVolumeCheck.h"
#include "platform/IVolumeControl.h"
#include "platform/TCommitBatch.h"
#include "platform/fat/TFatLayout.h"
#include "platform/linux/TVolumeGuard.h"

// Cheap test of a boot sector: true when Path starts with a FAT boot sector.
bool LooksLikeFat(const std::string& Path);

struct TFatNode {
  std::string Name;       // long name, or the short name when there is none
  std::string ShortName;  // 8.3 form
  std::uint8_t Attributes = 0;
  std::uint32_t Size = 0;
  std::uint32_t FirstCluster = 0;  // 0: no clusters (empty file, FAT12/16 root)
  bool IsFolder = false;
  // The chain as the FAT in memory has it, kept for the node being moved
  // (the last one asked for) and kept up by its moves; empty otherwise.
  std::vector<std::uint32_t> Chain;
  // The chain loops, leaves the volume, crosses another chain, or the folder
  // contains itself: the node is listed, but not read, walked or moved.
  bool Corrupt = false;
  std::uint64_t EntryOffset = 0;  // short entry's byte offset in the parent's stream
  TFatNode* Parent = nullptr;
  std::vector<std::unique_ptr<TFatNode>> Children;
  // Children by folded name (long and short), built on the first look-up.
  std::unordered_multimap<std::string, TFatNode*> Index;
};

struct TFatOptions {
  // For reading jobs: opened for reading only, under a shared lock. Otherwise
  // the volume is locked for this object alone and refused while anything
  // else uses it.
  bool ReadOnly = false;
  // Called before every write with its byte offset and length; a false answer
  // fails that write and every later one. Tests stop the image this way to
  // stand for a crash just before a given write.
  std::function<bool(std::uint64_t Offset, std::size_t Length)> BeforeWrite;
  TUsageRoots Roots;
  // When moves are committed (Batch = false: each request before it answers).
  TCommitLimits Limits;
  // Bitmap answers and free counts show the clusters that pending moves free
  // as free, and a request into them commits the batch before it writes: a
  // job then finds the room it would find with unbatched moves, at the cost of
  // a commit whenever it reuses what it has just freed. Off: they show in use
  // until their commit, and requests into them are refused.
  bool ReuseFreed = false;
};

class TFatVolume : public IVolumeControl, public IVolumeCheck {
 public:
  // Path: an image file or a block device; Letter: the drive letter it answers for.
  TFatVolume(char Letter, std::string Path);
  TFatVolume(char Letter, std::string Path, TFatOptions Options);
  ~TFatVolume() override;
  TFatVolume(const TFatVolume&) = delete;
  TFatVolume& operator=(const TFatVolume&) = delete;

  // ERROR_SUCCESS when the volume was opened and read; otherwise why not
  // (ERROR_SHARING_VIOLATION for a mounted target, ERROR_FILE_CORRUPT for an
  // impossible boot sector, ERROR_FILE_NOT_FOUND ...). Every request fails then.
  std::uint32_t OpenError() const { return Error; }
  std::string OpenErrorText() const { return ErrorText; }
  // Why opening was refused: another job, or a use elsewhere (None otherwise).
  TMoveRefusal OpenRefusal() const { return Refused; }
  const TFatGeometry& Geometry() const { return Geo; }
  std::uint32_t FreeClusters() const;
  // Clusters of the chain of the file or folder at Path (relative to the root,
  // "Docs\a.txt"); empty when unknown or corrupt. For tests and tools.
  std::vector<std::uint32_t> ChainOf(const std::string& RelativePath);
  // Commits flush the image after each step (the default), so that a power
  // loss at any instant cannot lose data. Building a fresh test image may turn
  // this off: the order of the writes, which is what a killed process relies on, stays.
  void SetFlushEachStep(bool Flush);
  void SetCommitLimits(const TCommitLimits& Limits);
  // Requests answered but not yet committed.
  std::int64_t PendingMoves() const;

  // --- IVolumeCheck ---
  // Refuses a read-only target, dirty bits, FAT copies that disagree in a way
  // no interrupted move explains, chains that loop, leave the volume, reach a
  // free cluster or cross another, and ".." entries that name a stranger. On a
  // sound volume it then finishes what an interrupted move left: FAT copies
  // made equal, ".." entries pointed at their parent, clusters that nobody owns
  // freed, the FSInfo free count corrected.
  TMoveCheck CheckBeforeMoves() override;
  // Commits the pending moves. After a failed write it answers WriteFailed:
  // the tree and the FAT were read again from the disk, and moves are refused.
  TMoveCheck CommitMoves() override;

  // --- IVolumeControl ---
  THandle OpenVolume(const std::string& DevicePath) override;
  std::uint32_t CheckVerify(THandle Volume) override;
  std::uint32_t GetVolumeInformation(const std::string& RootPath, std::string& VolumeName,
                                     std::string& FileSystemName) override;
  std::uint32_t GetDiskFreeSpaceEx(const std::string& RootPath, std::uint64_t& FreeBytesAvailable,
                                   std::uint64_t& TotalBytes, std::uint64_t& TotalFreeBytes) override;
  std::uint32_t GetDiskFreeSpace(const std::string& RootPath, std::uint32_t& SectorsPerCluster,
                                 std::uint32_t& BytesPerSector, std::uint32_t& NumberOfFreeClusters,
                                 std::uint32_t& TotalNumberOfClusters) override;
  std::uint32_t GetDeviceNumber(THandle Volume, STORAGE_DEVICE_NUMBER& Out) override;
  std::uint32_t GetDriveGeometry(THandle Volume, DISK_GEOMETRY& Out) override;
  std::uint32_t GetPartitionInfo(THandle Volume, PARTITION_INFORMATION& Out) override;
  std::uint32_t GetNtfsVolumeData(THandle Volume, NTFS_VOLUME_DATA_BUFFER& Out) override;
  std::uint32_t GetNtfsFileRecord(THandle Volume, std::int64_t FileReferenceNumber, void* Out,
                                  std::uint32_t OutSize) override;
  THandle CreateFile(const std::string& Path, std::uint32_t Access, std::uint32_t Share,
                     std::uint32_t Disposition, std::uint32_t Flags) override;
  std::uint32_t GetFileSize(THandle File, std::uint32_t* High) override;
  std::uint32_t GetRetrievalPointers(THandle File, std::int64_t StartingVcn, void* Out,
                                     std::uint32_t OutSize) override;
  THandle FindFirstFile(const std::string& Pattern, TFindData& Data) override;
  bool FindNextFile(THandle Find, TFindData& Data) override;
  void FindClose(THandle Find) override;
  std::uint32_t GetVolumeBitmap(THandle Volume, std::int64_t StartingLcn, void* Out,
                                std::uint32_t OutSize) override;
  std::uint32_t MoveFile(THandle Volume, const MOVE_FILE_DATA& Data) override;
  void CloseHandle(THandle Handle) override;

 private:
  enum class TKind { Volume, File, Find };
  struct TOpen {
    TKind Kind;
    TFatNode* Node = nullptr;
    std::size_t NextEntry = 0;
  };

  bool Load(const TUsageRoots& Roots);
  TMoveCheck CheckLocked();
  // Clusters owned by the sound chains of the tree under Table, one bit per
  // cluster; false when a chain of it loops, leaves the volume or crosses another.
  bool OwnedClusters(const std::uint8_t* Table, std::vector<std::uint8_t>& Owned) const;
  std::string NodePath(const TFatNode& Node) const;
  // The node's chain in memory (walked once, then kept); nullptr when it is broken.
  const std::vector<std::uint32_t>* ChainFor(TFatNode& Node);
  // Puts the pending moves on disk; false when a write failed (moves are refused then).
  bool Commit();
  bool CommitFailedAt(const std::string& What);
  // Reads the FAT and the tree again from disk, keeping the open handles.
  void Reload();
  bool ReadTable();
  // Writes the bytes of the given entries of DiskFat to every FAT copy, copy by copy.
  bool WriteDiskFat(const std::vector<std::uint32_t>& Clusters);
  bool ReadAt(std::uint64_t Offset, void* Buffer, std::size_t Length) const;
  bool WriteAt(std::uint64_t Offset, const void* Buffer, std::size_t Length);
  bool Flush();
  // Walks a chain from First, at most ClusterCount steps; false when it
  // loops, leaves the volume or meets a free or bad cluster.
  bool WalkChain(std::uint32_t First, std::vector<std::uint32_t>& Out) const;
  bool WalkChainIn(const std::vector<std::uint8_t>& Table, std::uint32_t First,
                   std::vector<std::uint32_t>& Out) const;
  bool ReadStream(const TFatNode& Folder, std::vector<std::uint8_t>& Out) const;
  // Disk offset of byte Offset of a folder's stream, or 0 when outside it.
  std::uint64_t StreamOffset(const TFatNode& Folder, std::uint64_t Offset) const;
  // The same through a given chain of the folder (empty for the fixed FAT12/16 root).
  std::uint64_t ChainOffset(const TFatNode& Folder, const std::vector<std::uint32_t>& Chain,
                            std::uint64_t Offset) const;
  void LoadTree();
  bool IsUsed(std::uint32_t Lcn) const { return (Bitmap[Lcn / 8] >> (Lcn % 8)) & 1; }
  void SetUsed(std::uint32_t Lcn, bool Used);
  // Sets entries in memory and writes the touched bytes to every FAT copy.
  bool WriteFatEntries(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& Entries);
  bool WriteFsInfo();
  std::uint32_t MoveLocked(TFatNode& Node, const MOVE_FILE_DATA& Data);
  bool RootMatches(const std::string& RootPath) const;
  TFatNode* Resolve(const std::string& WindowsPath);
  TFatNode* FindChild(TFatNode& Folder, const std::string& Name);
  TOpen* Lookup(THandle Handle, TKind Kind);
  THandle NewHandle(TOpen Open);
  bool FillEntry(TOpen& Find, TFindData& Data);
  std::uint32_t Usable() const;
  std::uint32_t FreeAnswer() const;  // free clusters as answers show them

  mutable std::mutex Lock;
  char Letter;
  std::string Path;
  int Fd = -1;
  bool ReadOnly = false;        // opened for reading: moves refused
  bool ReadOnlyTarget = false;  // a moving job found the target readable only
  bool BlockDevice = false;
  TVolumeLock VolumeLock;
  TMoveRefusal Refused = TMoveRefusal::None;
  std::function<bool(std::uint64_t, std::size_t)> BeforeWrite;
  bool WritesStopped = false;
  bool Checked = false;
  TMoveCheck CheckResult;
  bool FlushEachStep = true;
  std::uint64_t DeviceBytes = 0;
  std::uint32_t Error = ERROR_SUCCESS;
  std::string ErrorText;
  TFatGeometry Geo;
  std::vector<std::uint8_t> Fat;      // first FAT copy with every answered move
  std::vector<std::uint8_t> DiskFat;  // first FAT copy as the last commit left it on disk
  std::vector<std::uint8_t> Bitmap;   // one bit per data cluster, 1 in use
  std::uint32_t FreeCount = 0;
  std::uint32_t NextFreeHint = 0;  // FSInfo's hint, a cluster number
  std::string Label;
  std::unique_ptr<TFatNode> Root;
  std::map<THandle, TOpen> Handles;
  THandle NextHandle = 0x100;

  // The pending batch: clusters whose entries changed in memory, clusters
  // that its commit frees (in use until then), and the first cluster on disk
  // of every file or folder whose first cluster moved.
  TCommitBatch Batch;
  std::vector<std::uint32_t> Touched;
  std::vector<std::uint32_t> PendingFreed;
  std::vector<std::uint8_t> PendingBits;  // PendingFreed as one bit per cluster
  bool ReuseFreed = false;
  std::unordered_map<TFatNode*, std::uint32_t> MovedStarts;
  bool CommitBroken = false;
  std::string CommitFailure;
  TFatNode* ChainCached = nullptr;                  // the one node whose Chain is kept
  std::vector<std::unique_ptr<TFatNode>> OldTrees;  // trees replaced by a reload: handles may still name them
  // Last member: it stops before anything it commits is destroyed.
  TCommitClock Clock;
};
