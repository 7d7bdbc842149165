#pragma once
// An in-memory volume behind the volume-control interface: a geometry, a
// cluster bitmap and a folder tree of files with extents. It answers every
// request as a file-system driver would, moves clusters for real, counts the
// requests it receives and can fail any of them on purpose.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/IVolumeControl.h"

enum class TSimOp {
  OpenVolume,
  CheckVerify,
  VolumeInformation,
  DiskFreeSpaceEx,
  DiskFreeSpace,
  DeviceNumber,
  DriveGeometry,
  PartitionInfo,
  NtfsVolumeData,
  FileRecord,
  CreateFile,
  FileSize,
  RetrievalPointers,
  FindFirstFile,
  FindNextFile,
  VolumeBitmap,
  MoveFile,
  Count
};

struct TSimExtent {
  std::int64_t Vcn = 0;
  std::int64_t Lcn = -1;  // -1: unallocated
  std::int64_t Length = 0;
};

struct TSimNode {
  std::string Name;
  bool IsFolder = false;
  std::uint32_t Attributes = 0;  // beyond FILE_ATTRIBUTE_DIRECTORY, e.g. FILE_ATTRIBUTE_REPARSE_POINT
  std::uint64_t Size = 0;
  std::vector<TSimExtent> Extents;
  std::int64_t RecordNumber = -1;
  // Opening without backup semantics is refused (a file in exclusive use, as
  // folders always are for that form).
  bool NeedsBackupSemantics = false;
  bool Unopenable = false;  // no form of open succeeds
  bool Unlistable = false;  // a folder whose listing cannot be opened
  bool Immovable = false;   // move requests are refused
  TSimNode* Parent = nullptr;
  std::vector<std::unique_ptr<TSimNode>> Children;

  std::int64_t AllocatedClusters() const;  // end Vcn of the last extent
};

struct TSimGeometry {
  char Letter = 'S';
  std::string Label = "SIMULATED";
  std::string FileSystemName = "NTFS";
  std::uint32_t BytesPerSector = 512;
  std::uint32_t SectorsPerCluster = 8;
  std::uint32_t TotalClusters = 65536;
  bool Ntfs = true;
  std::int64_t SerialNumber = 0x1234ABCD5678EF00;
  std::uint32_t BytesPerFileRecord = 1024;
  std::int64_t MftStartLcn = 4096;
  std::int64_t MftValidDataLength = 262144;
  std::int64_t Mft2StartLcn = 2;
  std::int64_t MftZoneStart = 4096;
  std::int64_t MftZoneEnd = 8192;
  STORAGE_DEVICE_NUMBER DeviceNumber{7, 0, 1};
  DISK_GEOMETRY Geometry{1024, 12, 255, 63, 512};
  std::int64_t PartitionStartingOffset = 1048576;
  bool MediaPresent = true;
  // Free-space answers that disagree with the bitmap, when set.
  std::int64_t ReportedFreeBytes = -1;
};

class TSimVolume : public IVolumeControl {
 public:
  explicit TSimVolume(const TSimGeometry& Geometry = {});
  ~TSimVolume() override;

  // --- building the model (paths are relative to the root: "A\b.txt") ---
  TSimNode& AddFolder(const std::string& Path);
  // Extents are (Lcn, Length) in Vcn order; Lcn -1 makes an unallocated run.
  // Allocated clusters are marked used in the bitmap.
  TSimNode& AddFile(const std::string& Path, std::uint64_t Size,
                    const std::vector<std::pair<std::int64_t, std::int64_t>>& Extents);
  TSimNode* Find(const std::string& Path);
  TSimNode& Root() { return *RootNode; }
  void MarkUsed(std::int64_t Lcn, std::int64_t Count, bool Used = true);
  bool IsUsed(std::int64_t Lcn) const;
  std::uint32_t CountFree() const;
  TSimGeometry& Geometry() { return Geo; }
  std::uint32_t BytesPerCluster() const { return Geo.BytesPerSector * Geo.SectorsPerCluster; }

  // --- failures on purpose and request counts ---
  // The next Times requests of Op fail with Error (-1: every request from now on).
  void Fail(TSimOp Op, std::uint32_t Error, int Times = -1);
  // Requests of Op on the file or folder at Path fail with Error.
  void FailPath(TSimOp Op, const std::string& Path, std::uint32_t Error);
  void ClearFailures();
  int Requests(TSimOp Op) const { return RequestCount[static_cast<std::size_t>(Op)]; }
  int OpenHandles() const;
  // The moves that succeeded, in order.
  std::vector<MOVE_FILE_DATA> Moves;

  // MFT records are served by this source when set (ERROR_INVALID_FUNCTION otherwise).
  std::function<std::uint32_t(std::int64_t Record, void* Out, std::uint32_t OutSize)> RecordSource;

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
    TSimNode* Node = nullptr;
    std::size_t NextEntry = 0;  // listing position: 0 ".", 1 "..", then children
  };
  struct TFailure {
    std::uint32_t Error = 0;
    int Times = 0;
  };

  // Counts the request and answers with a planned failure, if any (0 otherwise).
  std::uint32_t Enter(TSimOp Op, const TSimNode* Node = nullptr);
  bool RootMatches(const std::string& RootPath) const;
  TSimNode* Resolve(const std::string& WindowsPath);
  TSimNode* FindChild(TSimNode& Folder, const std::string& Name);
  TOpen* Lookup(THandle Handle, TKind Kind);
  THandle NewHandle(TOpen Open);
  bool FillEntry(TOpen& Find, TFindData& Data);
  void NormaliseExtents(TSimNode& Node);
  std::string PathOf(const TSimNode* Node) const;

  mutable std::recursive_mutex Lock;
  TSimGeometry Geo;
  std::vector<std::uint8_t> Bitmap;
  std::int64_t FreeCount = 0;
  std::unique_ptr<TSimNode> RootNode;
  std::map<THandle, TOpen> Handles;
  THandle NextHandle = 0x100;
  std::array<TFailure, static_cast<std::size_t>(TSimOp::Count)> Failures{};
  std::map<std::pair<int, std::string>, std::uint32_t> PathFailures;
  std::array<int, static_cast<std::size_t>(TSimOp::Count)> RequestCount{};
};
