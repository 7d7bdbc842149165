#pragma once
// The NTFS back end: an NTFS image file or unmounted partition served through
// libntfs-3g, answering the volume-control requests as the file system's own
// driver answers a defragmenter. The volume is mounted once and kept for the
// object's life; one mutex serialises every request.
//
// A move is the only write, done so that a crash at any instant leaves at most
// clusters marked used that nothing owns: the data is copied and flushed, the
// target marked used and flushed, the mapping pairs rewritten in place in each
// record the range touches (each record one write) and flushed, and the old
// clusters freed last. A move whose new runlist would not fit its records is
// refused rather than handed to the library's attribute-list path.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/IVolumeCheck.h"
#include "platform/IVolumeControl.h"
#include "platform/linux/TVolumeGuard.h"
#include "platform/ntfs/TNtfsRuns.h"

struct _ntfs_volume;
struct _ntfs_inode;
struct ntfs_device;

// True when the file or device at Path starts with an NTFS boot sector.
bool LooksLikeNtfs(const std::string& Path);

struct TNtfsOptions {
  // For reading jobs: mounted for reading only, under a shared lock. Otherwise
  // the volume is locked for this object alone and refused while anything
  // else uses it.
  bool ReadOnly = false;
  // Flush the device between the steps of a move (off only for measuring).
  bool SyncSteps = true;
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
  // file, $I30 index allocation of a folder) for the file at Path; empty when
  // resident or absent. For tests and tools.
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
  bool RootMatches(const std::string& RootPath) const;
  // "X:\a\b" -> MFT reference; false when not found.
  bool Resolve(const std::string& WindowsPath, std::uint64_t& Ref);
  bool LookupChild(_ntfs_inode* Dir, const std::u16string& Name, std::uint64_t& Ref);
  TOpen* Lookup(THandle Handle, TKind Kind);
  THandle NewHandle(TOpen Open);
  // The stream's runs; false (with Error set) when it cannot be read.
  bool ReadRuns(_ntfs_inode* Inode, bool IsFolder, std::vector<TNtfsRun>& Runs, bool& Resident,
                std::uint32_t& ErrorCode);
  std::uint32_t ReadRecordRaw(std::int64_t Record, std::uint8_t* Out);
  bool RecordInUse(std::int64_t Record) const;
  bool ClusterUsed(std::int64_t Lcn) const;
  void SetClusters(std::int64_t Lcn, std::int64_t Count, bool Used);
  std::uint32_t Move(const TOpen& File, std::int64_t Vcn, std::int64_t Lcn, std::int64_t Count);
  // Clears the runs in $Bitmap (and our copy), in as few writes as lie close together.
  bool FreeRuns(std::vector<TNtfsRun> Runs);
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
  // Records read ahead: RecordCacheFirst is the first record of the block.
  std::vector<std::uint8_t> RecordCache;
  std::int64_t RecordCacheFirst = -1;
  std::int64_t RecordCacheCount = 0;
  std::map<THandle, TOpen> Handles;
  THandle NextHandle = 0x100;
};
