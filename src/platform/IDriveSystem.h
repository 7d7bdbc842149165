#pragma once
// The machine's drives by letter: which letters exist, of what type, and their
// volume information and free space.

#include <cstdint>
#include <string>

constexpr std::uint32_t DRIVE_UNKNOWN = 0;
constexpr std::uint32_t DRIVE_NO_ROOT_DIR = 1;
constexpr std::uint32_t DRIVE_REMOVABLE = 2;
constexpr std::uint32_t DRIVE_FIXED = 3;
constexpr std::uint32_t DRIVE_REMOTE = 4;
constexpr std::uint32_t DRIVE_CDROM = 5;
constexpr std::uint32_t DRIVE_RAMDISK = 6;

class IDriveSystem {
 public:
  virtual ~IDriveSystem() = default;
  // Bit 0 stands for A, bit 25 for Z.
  virtual std::uint32_t GetLogicalDrives() = 0;
  // RootPath is "x:\"; one of the DRIVE_ values.
  virtual std::uint32_t GetDriveType(const std::string& RootPath) = 0;
  // ERROR_SUCCESS or an error code (a drive without media fails).
  virtual std::uint32_t GetVolumeInformation(const std::string& RootPath, std::string& VolumeName,
                                             std::string& FileSystemName) = 0;
  virtual std::uint32_t GetDiskFreeSpaceEx(const std::string& RootPath, std::uint64_t& FreeBytesAvailable,
                                           std::uint64_t& TotalBytes, std::uint64_t& TotalFreeBytes) = 0;
};
