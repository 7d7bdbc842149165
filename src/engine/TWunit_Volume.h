/*
 * TVolume holds one open volume handle and the values read about it when it is opened. Open fills
 * the public fields, and other engine code reads them directly. Close resets the handle, and the
 * destructor closes it. Copying is disabled, so only one object ever holds a given handle.
 */
#pragma once
// The open volume of one drive letter and everything read about it once per opening.

#include <cstdint>
#include <string>

#include "platform/IVolumeControl.h"

class TVolume {
 public:
  explicit TVolume(IVolumeControl* Control = nullptr) : Control(Control) {}
  virtual ~TVolume();
  TVolume(const TVolume&) = delete;
  TVolume& operator=(const TVolume&) = delete;

  // The back end that answers the requests of this volume.
  IVolumeControl* Control = nullptr;

  // Set by Reopen and cleared at the start of each analysis step; StartRefreshMap tests it to
  // decide whether to reset results first.
  bool Reopened = false;
  // NilHandle while closed, and after a failed back-end open it holds whatever the back end
  // returned.
  THandle Handle = NilHandle;
  char16_t Letter = 0;
  std::string RootPath;
  std::string VolumeLabel;
  // True when the NTFS volume-data request failed at the last opening that passed the media check.
  bool NotNtfs = false;
  std::string FileSystemName;
  std::string DevicePath;
  std::uint32_t DeviceNumber = 0;
  std::uint32_t PartitionNumber = 0;
  std::uint64_t SerialNumber = 0;
  std::int64_t PartitionBytes = 0;
  std::int64_t UsedBytes = 0;
  std::int64_t TotalBytes = 0;
  std::int64_t FreeBytes = 0;
  std::int64_t MftReservedBytes = 0;
  std::uint32_t TotalClusters = 0;
  std::int32_t BytesPerCluster = 0;
  std::uint32_t FreeClusters = 0;
  std::uint32_t Cylinders = 0;
  std::uint32_t TracksPerCylinder = 0;
  std::uint32_t SectorsPerTrack = 0;
  std::int64_t PartitionStartSector = 0;
  std::int64_t PartitionSectors = 0;
  std::uint32_t BytesPerSector = 0;
  // These hold -1 after an opening that passed the media check until NTFS data is read, and stay
  // -1 on a volume that is not NTFS.
  std::int64_t MftStart = 0, MftEnd = 0;
  std::int64_t MftZoneStart = 0, MftZoneEnd = 0;
  std::int64_t Mft2Start = 0, Mft2End = 0;
  std::int32_t BytesPerFileRecord = 0;

  bool Open(char16_t DriveLetter);
  bool Reopen(char16_t DriveLetter);
  void Close();

 private:
  void ReadLabelAndFileSystem();
  void ReadBytes();
  void ReadClusters();
  void ReadDeviceNumber();
  void ReadGeometry();
  void ReadPartition();
  void ReadNtfsData();
};
