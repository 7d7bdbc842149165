#pragma once
// The NTFS back end: an NTFS image file or unmounted partition served through
// libntfs-3g, answering the volume-control requests as the file system's own
// driver answers a defragmenter. The volume is mounted once and kept for the
// object's life; one mutex serialises every request.
//
// A move is the only write, done so that a crash at any instant leaves at most
// clusters marked used that nothing owns. A request copies its data to the
// free target at once, without a flush, and records the file's new runs in
// memory; every later answer comes from that state. Requests are committed in
// batches: the data flushed, the targets marked used and flushed, the mapping
// pairs rewritten in place in each record the batch touched (each record one
// write) and flushed, and the old clusters freed last. Until then the old
// clusters stay marked used, so no request writes over data that the records
// on disk still name. A request whose new runlist would not fit its records is
// refused at once rather than handed to the library's attribute-list path.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/IVolumeCheck.h"
#include "platform/IVolumeControl.h"
#include "platform/TCommitBatch.h"
#include "platform/linux/TVolumeGuard.h"
#include "platform/ntfs/TNtfsRuns.h"

struct _ntfs_volume;
struct _ntfs_inode;
struct ntfs_device;
class TNtfsRecordCache;

// True when the file or device at Path starts with an NTFS boot sector.
bool LooksLikeNtfs(const std::string& Path);

struct TNtfsOptions {
  // For reading jobs: mounted for reading only, under a shared lock. Otherwise
  // the volume is locked for this object alone and refused while anything
  // else uses it.
  bool ReadOnly = false;
  // Flush the device between the steps of a commit (off only for measuring).
  bool SyncSteps = true;
  // When a batch of moves is committed; Batch = false commits every request
  // before it answers.
  TCommitLimits Commit;
  // Called before every device write with its byte offset and length; a false
  // answer fails that write. Tests stop the device this way to stand for a crash.
  std::function<bool(std::int64_t Offset, std::int64_t Count)> BeforeWrite;
  TUsageRoots Roots;
};

class TNtfsVolume : public IVolumeControl, public IVolumeCheck {
 public:
  TNtfsVolume(char Letter, std::string Path);
  TNtfsVolume(char Letter, std::string Path, TNtfsOptions Options);
  ~TNtfsVolume() override;
  TNtfsVolume(const TNtfsVolume&) = delete;
  TNtfsVolume& operator=(const TNtfsVolume&) = delete;

  // Whether the volume was mounted; why not, when it was not.
  bool Mounted() const { return Vol != nullptr; }
  const std::string& MountError() const { return MountMessage; }
  // Why mounting was refused: another job, or a use elsewhere (None otherwise).
  TMoveRefusal OpenRefusal() const { return Refused; }
  int OpenHandles() const;
  // Counts of device writes and syncs since mounting (for tests and benchmarks).
  std::int64_t DeviceWrites() const;
  // Clusters the check before the first move found marked used, owned by
  // nothing, and freed.
  std::int64_t LeakedClustersFreed() const { return LeaksFreed; }

  // --- IVolumeCheck ---
  // Refuses a read-only target, a volume marked dirty, hibernated or left with
  // unfinished journal entries, MFT records in use that cannot be read, and
  // clusters that a file owns but $Bitmap calls free or that two files own.
  // On a sound volume it then frees the clusters that $Bitmap marks used and
  // nothing owns: what an interrupted move leaves behind.
  TMoveCheck CheckBeforeMoves() override;
  // Commits the pending moves; WriteFailed (with the reason) once a commit has
  // failed: the volume then holds what the last good commit left, every
  // answer shows that, and moves are refused.
  TMoveCheck CommitMoves() override;
  void SetCommitLimits(const TCommitLimits& Limits);
  // Requests answered but not yet committed (for tests and benchmarks).
  std::int64_t PendingMoves() const;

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

  // The runs of the stream that retrieval and moves work on (unnamed data of a
  // file, $I30 index allocation of a folder) for the file at Path, pending
  // moves included; empty when resident or absent. For tests and tools.
  std::vector<TNtfsRun> RunsOf(const std::string& Path);

 private:
  enum class TKind { Volume, File, Find };
  struct TOpen {
    TKind Kind = TKind::Volume;
    std::uint64_t Ref = 0;  // MFT reference (record and sequence number)
    bool IsFolder = false;
    std::uint64_t Size = 0;
    std::vector<TFindData> Entries;  // a listing, taken whole when it is opened
    std::size_t Next = 0;
  };

 public:
  struct TDeviceHooks;

 private:
  void Mount(TNtfsOptions Options);
  void StartRecordCache(ntfs_device* Dev);
  bool RootMatches(const std::string& RootPath) const;
  // "X:\a\b" -> MFT reference; false when not found.
  bool Resolve(const std::string& WindowsPath, std::uint64_t& Ref);
  bool LookupChild(_ntfs_inode* Dir, const std::u16string& Name, std::uint64_t& Ref);
  bool ChildFromRecent(std::uint64_t Parent, const std::u16string& Name, std::uint64_t& Ref, bool& IsFolder);
  TOpen* Lookup(THandle Handle, TKind Kind);
  THandle NewHandle(TOpen Open);
  // The stream's runs; false (with Error set) when it cannot be read. Packed:
  // whether the stream is compressed or encrypted.
  bool ReadRuns(_ntfs_inode* Inode, bool IsFolder, std::vector<TNtfsRun>& Runs, bool& Resident,
                std::uint32_t& ErrorCode, bool* Packed = nullptr);
  std::uint32_t ReadRecordRaw(std::int64_t Record, std::uint8_t* Out);
  bool RecordInUse(std::int64_t Record) const;
  bool ClusterUsed(std::int64_t Lcn) const;
  void SetClusters(std::int64_t Lcn, std::int64_t Count, bool Used);
  std::uint32_t Move(const TOpen& File, std::int64_t Vcn, std::int64_t Lcn, std::int64_t Count);
  // Clears the runs in $Bitmap (and our copy), in as few writes as lie close together.
  bool FreeRuns(std::vector<TNtfsRun> Runs);
  // One attribute record of a moved stream: where its mapping pairs lie.
  struct TExtent {
    std::int64_t Record = 0;  // the MFT record that holds it
    std::int64_t LowestVcn = 0;
    std::int64_t HighestVcn = 0;
    std::uint32_t PairsOffset = 0;
    std::uint32_t DiskLength = 0;  // the attribute record's length on disk
    std::uint32_t Length = 0;      // its length with the pending runs
    bool Changed = false;          // pending runs differ inside it
  };
  // What the back end holds of a file's stream: its runs as answered (pending
  // moves included) and its records' layout, so that further requests need no
  // inode opened and no runlist read.
  struct TFileState {
    std::uint64_t Ref = 0;
    bool IsFolder = false;
    bool Resident = false;      // no runs: resident or absent
    std::uint32_t Refusal = 0;  // why its stream cannot move (0: it can)
    std::vector<TNtfsRun> Runs;
    std::vector<TExtent> Extents;                                   // in the order the library walks them
    std::vector<std::pair<std::int64_t, std::int64_t>> RecordFree;  // record -> free bytes on disk
    bool Pending = false;
  };
  // The state of the open file, read when not held; null with Error set.
  TFileState* StateOf(const TOpen& File, std::uint32_t& Error);
  std::int64_t& FreeBytesOf(TFileState& State, std::int64_t Record);
  // Writes our copy of $Bitmap over the runs' bytes, in as few writes as lie close together.
  bool WriteBitmapRuns(std::vector<TNtfsRun> Runs);
  bool RewritePointers(TFileState& State);
  // Puts the pending batch on disk; false (the volume then read again and
  // moves refused) when a write fails.
  bool CommitLocked();
  // Stops writing, drops the batch and reads the volume again; always false.
  bool FailCommit(const std::string& Step);
  bool MountDevice(bool ReadOnly);
  TMoveCheck CheckLocked();
  bool Sync();

  mutable std::mutex Lock;
  char Letter;
  std::string Path;
  std::string MountMessage;
  bool IsBlockDevice = false;
  bool Broken = false;  // a move failed half way: no further moves until remounted
  TVolumeLock VolumeLock;
  TMoveRefusal Refused = TMoveRefusal::None;
  bool ReadOnlyTarget = false;  // a moving job found the target readable only
  std::string MountDamage;      // why the volume was mounted for reading only, when Windows left it in use
  bool Checked = false;
  TMoveCheck CheckResult;
  std::int64_t LeaksFreed = 0;
  bool SyncSteps = true;
  _ntfs_volume* Vol = nullptr;
  std::unique_ptr<TDeviceHooks> Hooks;
  std::int64_t SerialNumber = 0;
  std::int64_t NumberSectors = 0;
  std::int64_t FreeClusters = 0;
  std::vector<std::uint8_t> ClusterBitmap;  // copy of $Bitmap, kept current by moves
  std::uint8_t BitmapPadding = 0;           // bits of the last byte past the volume's end, as stored
  std::vector<std::uint8_t> RecordBitmap;   // copy of the MFT's bitmap (moves never change it)
  std::int64_t InitialisedRecords = 0;
  std::unique_ptr<TNtfsRecordCache> Records;  // MFT records as stored, for us and the library
  // Folders met while resolving paths: the path's parts joined by backslashes -> MFT reference.
  std::unordered_map<std::string, std::uint64_t> FolderRefs;
  // Records lately served by GetNtfsFileRecord, the latest first: a scan opens them by path next.
  std::array<std::int64_t, 4> RecentRecords{-1, -1, -1, -1};
  std::map<THandle, TOpen> Handles;
  THandle NextHandle = 0x100;
  // Files read or moved, by MFT record number; pending ones listed in order.
  std::unordered_map<std::int64_t, TFileState> Files;
  std::vector<std::int64_t> PendingFiles;
  std::unordered_set<std::int64_t> PendingRecords;  // records whose bytes on disk a commit will change
  std::vector<TNtfsRun> BatchTargets;               // clusters the batch copied data to
  std::vector<TNtfsRun> BatchFreed;                 // clusters the batch moved data away from
  TCommitBatch Batch;
  std::vector<std::uint8_t> CopyBuffer;  // the data of a request passes through it
  std::string WriteFailure;              // why a commit failed; empty while none has
  // Commits a batch that waited too long; the last member, so it stops first.
  TCommitClock Clock{[this] {
    std::lock_guard<std::mutex> Guard(Lock);
    CommitLocked();
  }};
};
