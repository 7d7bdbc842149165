#pragma once
// The volume-control interface: every request the engine sends to a volume.
// Record layouts and error codes follow the ones defragmenters receive from the
// file-system driver, so engine code reads the buffers it gets exactly as laid
// out below. Every back end (simulated, NTFS, FAT) implements this interface.
//
// Paths are Windows paths in UTF-8: "D:\Photos\a.jpg". Handles are opaque.

#include <cstddef>
#include <cstdint>
#include <string>

using THandle = std::uintptr_t;
constexpr THandle NilHandle = 0;
constexpr THandle INVALID_HANDLE_VALUE = ~static_cast<THandle>(0);

inline bool IsValidHandle(THandle H) {
  return H != NilHandle && H != INVALID_HANDLE_VALUE;
}

// Whether a root path ("X:\") or a device path ("\\.\X:") names drive Letter,
// without regard to case.
inline bool SameDriveLetter(char A, char B) {
  return (A & ~0x20) == (B & ~0x20);
}
inline bool RootPathNames(const std::string& RootPath, char Letter) {
  return RootPath.size() == 3 && SameDriveLetter(RootPath[0], Letter) && RootPath[1] == ':' &&
         RootPath[2] == '\\';
}
inline bool DevicePathNames(const std::string& DevicePath, char Letter) {
  return DevicePath.size() == 6 && DevicePath.compare(0, 4, "\\\\.\\") == 0 && DevicePath[5] == ':' &&
         SameDriveLetter(DevicePath[4], Letter);
}

// Error codes the engine tests (and a few that back ends report).
constexpr std::uint32_t ERROR_SUCCESS = 0;
constexpr std::uint32_t ERROR_INVALID_FUNCTION = 1;
constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr std::uint32_t ERROR_PATH_NOT_FOUND = 3;
constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;
constexpr std::uint32_t ERROR_INVALID_HANDLE = 6;
constexpr std::uint32_t ERROR_NOT_READY = 21;
constexpr std::uint32_t ERROR_SHARING_VIOLATION = 32;
constexpr std::uint32_t ERROR_HANDLE_EOF = 38;
constexpr std::uint32_t ERROR_NOT_SUPPORTED = 50;
constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr std::uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
constexpr std::uint32_t ERROR_MORE_DATA = 234;
constexpr std::uint32_t ERROR_NO_MORE_FILES = 18;
constexpr std::uint32_t ERROR_FILENAME_EXCED_RANGE = 206;
constexpr std::uint32_t ERROR_DISK_FULL = 112;
constexpr std::uint32_t ERROR_FILE_CORRUPT = 1392;

// Access, sharing, disposition and flags of the file-open request.
constexpr std::uint32_t GENERIC_READ = 0x80000000u;
constexpr std::uint32_t GENERIC_WRITE = 0x40000000u;
constexpr std::uint32_t FILE_READ_ATTRIBUTES = 0x0080u;
constexpr std::uint32_t FILE_SHARE_READ = 0x1u;
constexpr std::uint32_t FILE_SHARE_WRITE = 0x2u;
constexpr std::uint32_t FILE_SHARE_DELETE = 0x4u;
constexpr std::uint32_t OPEN_EXISTING = 3;
constexpr std::uint32_t FILE_FLAG_NO_BUFFERING = 0x20000000u;
constexpr std::uint32_t FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u;

// File attributes of a directory listing.
constexpr std::uint32_t FILE_ATTRIBUTE_READONLY = 0x1u;
constexpr std::uint32_t FILE_ATTRIBUTE_HIDDEN = 0x2u;
constexpr std::uint32_t FILE_ATTRIBUTE_SYSTEM = 0x4u;
constexpr std::uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10u;
constexpr std::uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20u;
constexpr std::uint32_t FILE_ATTRIBUTE_NORMAL = 0x80u;
constexpr std::uint32_t FILE_ATTRIBUTE_REPARSE_POINT = 0x400u;

constexpr std::uint32_t INVALID_FILE_SIZE = 0xFFFFFFFFu;

// Longest path the file-open request accepts, in UTF-16 code units, terminator included.
constexpr std::size_t MAX_PATH = 260;

#pragma pack(push, 8)

struct NTFS_VOLUME_DATA_BUFFER {
  std::int64_t VolumeSerialNumber;
  std::int64_t NumberSectors;
  std::int64_t TotalClusters;
  std::int64_t FreeClusters;
  std::int64_t TotalReserved;
  std::uint32_t BytesPerSector;
  std::uint32_t BytesPerCluster;
  std::uint32_t BytesPerFileRecordSegment;
  std::uint32_t ClustersPerFileRecordSegment;
  std::int64_t MftValidDataLength;
  std::int64_t MftStartLcn;
  std::int64_t Mft2StartLcn;
  std::int64_t MftZoneStart;
  std::int64_t MftZoneEnd;
};

// Output of the one-record request: the record number actually returned (the
// nearest lower record in use when the one asked for is not), its length and
// its bytes (fix-ups already applied).
struct NTFS_FILE_RECORD_OUTPUT_BUFFER {
  std::int64_t FileReferenceNumber;
  std::uint32_t FileRecordLength;
  std::uint8_t FileRecordBuffer[1];
};
constexpr std::size_t NtfsFileRecordHeaderSize = offsetof(NTFS_FILE_RECORD_OUTPUT_BUFFER, FileRecordBuffer);

struct RETRIEVAL_POINTERS_EXTENT {
  std::int64_t NextVcn;
  std::int64_t Lcn;  // -1 for an unallocated extent
};

struct RETRIEVAL_POINTERS_BUFFER {
  std::uint32_t ExtentCount;
  std::int64_t StartingVcn;
  RETRIEVAL_POINTERS_EXTENT Extents[1];
};
constexpr std::size_t RetrievalPointersHeaderSize = offsetof(RETRIEVAL_POINTERS_BUFFER, Extents);

struct VOLUME_BITMAP_BUFFER {
  std::int64_t StartingLcn;
  std::int64_t BitmapSize;
  std::uint8_t Buffer[1];
};
constexpr std::size_t VolumeBitmapHeaderSize = offsetof(VOLUME_BITMAP_BUFFER, Buffer);

struct MOVE_FILE_DATA {
  THandle FileHandle;
  std::int64_t StartingVcn;
  std::int64_t StartingLcn;
  std::uint32_t ClusterCount;
};

struct STORAGE_DEVICE_NUMBER {
  std::uint32_t DeviceType;
  std::uint32_t DeviceNumber;
  std::uint32_t PartitionNumber;
};

struct DISK_GEOMETRY {
  std::int64_t Cylinders;
  std::uint32_t MediaType;
  std::uint32_t TracksPerCylinder;
  std::uint32_t SectorsPerTrack;
  std::uint32_t BytesPerSector;
};

struct PARTITION_INFORMATION {
  std::int64_t StartingOffset;
  std::int64_t PartitionLength;
  std::uint32_t HiddenSectors;
  std::uint32_t PartitionNumber;
  std::uint8_t PartitionType;
  bool BootIndicator;
  bool RecognizedPartition;
  bool RewritePartition;
};

#pragma pack(pop)

static_assert(sizeof(NTFS_VOLUME_DATA_BUFFER) == 96);
static_assert(offsetof(RETRIEVAL_POINTERS_BUFFER, StartingVcn) == 8);
static_assert(RetrievalPointersHeaderSize == 16);
static_assert(VolumeBitmapHeaderSize == 16);
static_assert(NtfsFileRecordHeaderSize == 12);

// One entry of a directory listing.
struct TFindData {
  std::uint32_t FileAttributes = 0;
  std::uint64_t FileSize = 0;
  std::string FileName;  // UTF-8
};

// Every operation returns ERROR_SUCCESS (0) or an error code; handles are
// NilHandle or INVALID_HANDLE_VALUE on failure. Implementations are safe to call
// from several threads.
class IVolumeControl {
 public:
  virtual ~IVolumeControl() = default;

  // "\\.\X:" -> a volume handle, or INVALID_HANDLE_VALUE.
  virtual THandle OpenVolume(const std::string& DevicePath) = 0;
  // Media check of an open volume.
  virtual std::uint32_t CheckVerify(THandle Volume) = 0;

  // Queries by root path ("X:\").
  virtual std::uint32_t GetVolumeInformation(const std::string& RootPath, std::string& VolumeName,
                                             std::string& FileSystemName) = 0;
  virtual std::uint32_t GetDiskFreeSpaceEx(const std::string& RootPath, std::uint64_t& FreeBytesAvailable,
                                           std::uint64_t& TotalBytes, std::uint64_t& TotalFreeBytes) = 0;
  virtual std::uint32_t GetDiskFreeSpace(const std::string& RootPath, std::uint32_t& SectorsPerCluster,
                                         std::uint32_t& BytesPerSector, std::uint32_t& NumberOfFreeClusters,
                                         std::uint32_t& TotalNumberOfClusters) = 0;

  // Device queries on a volume handle.
  virtual std::uint32_t GetDeviceNumber(THandle Volume, STORAGE_DEVICE_NUMBER& Out) = 0;
  virtual std::uint32_t GetDriveGeometry(THandle Volume, DISK_GEOMETRY& Out) = 0;
  virtual std::uint32_t GetPartitionInfo(THandle Volume, PARTITION_INFORMATION& Out) = 0;

  // NTFS requests on a volume handle. Both fail on a volume that is not NTFS.
  virtual std::uint32_t GetNtfsVolumeData(THandle Volume, NTFS_VOLUME_DATA_BUFFER& Out) = 0;
  // Out receives an NTFS_FILE_RECORD_OUTPUT_BUFFER; OutSize counts the whole buffer.
  virtual std::uint32_t GetNtfsFileRecord(THandle Volume, std::int64_t FileReferenceNumber, void* Out,
                                          std::uint32_t OutSize) = 0;

  // Open a file or folder by Windows path; Access, Share, Disposition and Flags
  // take the values above.
  virtual THandle CreateFile(const std::string& Path, std::uint32_t Access, std::uint32_t Share,
                             std::uint32_t Disposition, std::uint32_t Flags) = 0;
  // Low 32 bits of the size; High (when given) receives the high 32 bits.
  // INVALID_FILE_SIZE on failure.
  virtual std::uint32_t GetFileSize(THandle File, std::uint32_t* High) = 0;

  // Out receives a RETRIEVAL_POINTERS_BUFFER. ERROR_MORE_DATA or
  // ERROR_INSUFFICIENT_BUFFER when OutSize cannot hold every extent from StartingVcn.
  virtual std::uint32_t GetRetrievalPointers(THandle File, std::int64_t StartingVcn, void* Out,
                                             std::uint32_t OutSize) = 0;

  // Directory listing of Pattern ("X:\folder\*.*"). Every listing, the root's
  // included, starts with "." and "..". FindFirstFile gives INVALID_HANDLE_VALUE
  // when the folder cannot be listed.
  virtual THandle FindFirstFile(const std::string& Pattern, TFindData& Data) = 0;
  virtual bool FindNextFile(THandle Find, TFindData& Data) = 0;
  virtual void FindClose(THandle Find) = 0;

  // Out receives a VOLUME_BITMAP_BUFFER starting at StartingLcn rounded down to
  // a multiple of 8. ERROR_MORE_DATA when the piece does not reach the volume's end.
  virtual std::uint32_t GetVolumeBitmap(THandle Volume, std::int64_t StartingLcn, void* Out,
                                        std::uint32_t OutSize) = 0;

  // Move Data.ClusterCount clusters of the file from StartingVcn to StartingLcn.
  // All or nothing: on failure nothing changed.
  virtual std::uint32_t MoveFile(THandle Volume, const MOVE_FILE_DATA& Data) = 0;

  virtual void CloseHandle(THandle Handle) = 0;
};
