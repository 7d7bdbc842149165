#pragma once
// The drives of the drive table behind one volume-control interface: each
// request goes to the back end (NTFS or FAT) of the letter it names, opened
// on first use and kept. A target that is missing, mounted, unreadable or of
// no known file system reads as a drive without media.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/IDriveSystem.h"
#include "platform/IVolumeCheck.h"
#include "platform/IVolumeControl.h"
#include "platform/TCommitBatch.h"
#include "platform/drives/TDriveTable.h"

class TDriveRouter : public IVolumeControl, public IDriveSystem {
 public:
  // ReadOnly: the back ends are opened for reading only (moves fail), each
  // under a shared lock of its volume. Otherwise every back end holds its
  // volume for this router alone, from its first use to the router's end: a
  // front end makes a writing router for each moving job.
  explicit TDriveRouter(TDriveTable Table, bool ReadOnly = false);
  ~TDriveRouter() override;

  const TDriveTable& Table() const { return Drives; }
  // Why the drive has no media ("" when it has); opens its back end.
  std::string NoMediaReason(char Letter);
  // Why the drive has no media, when it is a refusal: another job holds the
  // volume, or it is in use elsewhere (None for every other reason).
  TMoveRefusal Refusal(char Letter);
  // The back end's check before moving (opens it). A drive without media
  // answers with its refusal, or Damaged with the reason.
  TMoveCheck CheckBeforeMoves(char Letter);
  // Commits the moves a back end still holds; nothing to do for a drive not opened.
  TMoveCheck CommitMoves(char Letter);
  // The back end of a letter, or nullptr without media.
  IVolumeControl* Backend(char Letter);
  // Commit limits for the back ends opened from now on, in place of their own
  // (fault tests and measurements make batches small or turn them off).
  void SetCommitLimits(const TCommitLimits& Limits);
  // Serves Letter from Control instead of the drive table's target (a test's fake back end).
  void Attach(char Letter, std::unique_ptr<IVolumeControl> Control);

  // --- IDriveSystem ---
  std::uint32_t GetLogicalDrives() override;
  std::uint32_t GetDriveType(const std::string& RootPath) override;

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
  struct TDrive {
    bool Tried = false;
    std::unique_ptr<IVolumeControl> Control;
    std::string Reason;
    TMoveRefusal Refusal = TMoveRefusal::None;
  };
  struct TRoute {
    IVolumeControl* Control;
    THandle Inner;
  };
  // Letter named by a path such as "D:\x" or "\\.\D:"; 0 when none.
  static char LetterOf(const std::string& Path);
  IVolumeControl* Open(char Letter);
  IVolumeControl* ForPath(const std::string& Path) { return Open(LetterOf(Path)); }
  THandle Wrap(IVolumeControl* Control, THandle Inner);
  bool Unwrap(THandle Handle, TRoute& Route);

  TDriveTable Drives;
  bool ReadOnly;
  std::mutex Lock;
  std::map<char, TDrive> Opened;
  std::optional<TCommitLimits> CommitLimits;
  std::map<THandle, TRoute> Routes;
  THandle NextHandle = 0x1000;
};
