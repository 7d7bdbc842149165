/*
 * Opens a drive through the IVolumeControl back end and reads its properties into TVolume's
 * fields, once per opening. Open builds the device path and opens a handle. When the media check
 * passes, it runs the readers in a fixed order; a reader whose request fails leaves its own fields
 * as they were. Reopen marks Reopened and then goes through Close and Open. Close releases the
 * handle and sets it back to NilHandle.
 */
#include "engine/TWunit_Volume.h"

#include "platform/TWStrings.h"

TVolume::~TVolume() {
  Close();
}

bool TVolume::Open(char16_t DriveLetter) {
  // A lower-case letter becomes upper case: 'c' (0x63) minus 32 is 'C' (0x43). DevicePath below
  // uses the letter as given, so 'c' yields the device path with "c:" and the RootPath "C:\".
  Letter =
      (DriveLetter >= u'a' && DriveLetter <= u'z') ? static_cast<char16_t>(DriveLetter - 32) : DriveLetter;
  const std::string Given = Utf16ToUtf8(std::u16string(1, DriveLetter));
  DevicePath = "\\\\.\\" + Given + ":";
  // Without a back end the call fails before Handle is touched.
  if (!Control) return false;
  Handle = Control->OpenVolume(DevicePath);
  if (!IsValidHandle(Handle)) return false;
  // No media: reported as opened, nothing read.
  if (Control->CheckVerify(Handle) != ERROR_SUCCESS) return true;
  // The MFT ranges start at -1 and stay there when the volume is not NTFS, because ReadNtfsData
  // then returns before assigning them.
  MftStart = MftEnd = MftZoneStart = MftZoneEnd = Mft2Start = Mft2End = -1;
  RootPath = Utf16ToUtf8(std::u16string(1, Letter)) + ":\\";
  // Order matters: the partition read needs BytesPerSector, the NTFS read BytesPerCluster.
  ReadLabelAndFileSystem();
  ReadBytes();
  ReadClusters();
  ReadDeviceNumber();
  ReadGeometry();
  ReadPartition();
  ReadNtfsData();
  return true;
}

bool TVolume::Reopen(char16_t DriveLetter) {
  Reopened = true;
  Close();
  return Open(DriveLetter);
}

void TVolume::Close() {
  if (Handle != NilHandle) {
    // INVALID_HANDLE_VALUE is not passed to CloseHandle; in both cases Handle goes back to
    // NilHandle.
    if (Handle != INVALID_HANDLE_VALUE && Control) Control->CloseHandle(Handle);
    Handle = NilHandle;
  }
}

void TVolume::ReadLabelAndFileSystem() {
  std::string Label, Name;
  if (Control->GetVolumeInformation(RootPath, Label, Name) != ERROR_SUCCESS) return;
  VolumeLabel = Label;
  FileSystemName = Name;
}

void TVolume::ReadBytes() {
  std::uint64_t Available = 0, Total = 0, Free = 0;
  if (Control->GetDiskFreeSpaceEx(RootPath, Available, Total, Free) != ERROR_SUCCESS) return;
  TotalBytes = static_cast<std::int64_t>(Total);
  FreeBytes = static_cast<std::int64_t>(Free);
  // For example, 100 GB total and 40 GB free give 60 GB used.
  UsedBytes = TotalBytes - FreeBytes;
}

void TVolume::ReadClusters() {
  std::uint32_t SectorsPerCluster = 0, SectorBytes = 0, Free = 0, Total = 0;
  if (Control->GetDiskFreeSpace(RootPath, SectorsPerCluster, SectorBytes, Free, Total) != ERROR_SUCCESS)
    return;
  BytesPerSector = SectorBytes;
  FreeClusters = Free;
  TotalClusters = Total;
  // For example, 8 sectors per cluster of 512 bytes each gives 4096.
  BytesPerCluster = static_cast<std::int32_t>(SectorsPerCluster * SectorBytes);
}

void TVolume::ReadDeviceNumber() {
  STORAGE_DEVICE_NUMBER Number{};
  if (Control->GetDeviceNumber(Handle, Number) != ERROR_SUCCESS) return;
  DeviceNumber = Number.DeviceNumber;
  PartitionNumber = Number.PartitionNumber;
}

void TVolume::ReadGeometry() {
  DISK_GEOMETRY Geometry{};
  if (Control->GetDriveGeometry(Handle, Geometry) != ERROR_SUCCESS) return;
  Cylinders = static_cast<std::uint32_t>(Geometry.Cylinders);
  TracksPerCylinder = Geometry.TracksPerCylinder;
  SectorsPerTrack = Geometry.SectorsPerTrack;
}

void TVolume::ReadPartition() {
  PARTITION_INFORMATION Info{};
  if (Control->GetPartitionInfo(Handle, Info) != ERROR_SUCCESS) return;
  // A zero BytesPerSector means ReadClusters did not fill it in; the sector counts are then 0
  // rather than a division by zero, and PartitionBytes is still set.
  if (BytesPerSector == 0) {
    PartitionStartSector = 0;
    PartitionSectors = 0;
  } else {
    const auto Sector = static_cast<std::int64_t>(BytesPerSector);
    // For example, an offset of 1048576 bytes over 512-byte sectors gives start sector 2048.
    PartitionStartSector = Info.StartingOffset / Sector;
    PartitionSectors = Info.PartitionLength / Sector;
  }
  PartitionBytes = Info.PartitionLength;
}

void TVolume::ReadNtfsData() {
  NTFS_VOLUME_DATA_BUFFER Data{};
  if (Control->GetNtfsVolumeData(Handle, Data) != ERROR_SUCCESS) {
    NotNtfs = true;
    return;
  }
  NotNtfs = false;
  SerialNumber = static_cast<std::uint64_t>(Data.VolumeSerialNumber);
  // The MFT zone in bytes plus the MFT's valid length: 1000 zone clusters of 4096 bytes plus
  // 262144 bytes give 4358144.
  MftReservedBytes = (Data.MftZoneEnd - Data.MftZoneStart) * static_cast<std::int64_t>(BytesPerCluster) +
                     Data.MftValidDataLength;
  BytesPerFileRecord = static_cast<std::int32_t>(Data.BytesPerFileRecordSegment);
  MftStart = Data.MftStartLcn;
  // A zero cluster size in the answer would divide by zero; such an answer is not a usable NTFS volume.
  MftEnd = Data.BytesPerCluster
               ? Data.MftStartLcn + Data.MftValidDataLength / static_cast<std::int64_t>(Data.BytesPerCluster)
               : Data.MftStartLcn;
  MftZoneStart = Data.MftZoneStart;
  MftZoneEnd = Data.MftZoneEnd;
  Mft2Start = Data.Mft2StartLcn;
  // The range of the MFT copy spans one cluster from its start.
  Mft2End = Data.Mft2StartLcn + 1;
}
