#pragma once
// On-disk layout of FAT12, FAT16 and FAT32: the boot sector and its BIOS
// parameter block, table entries and directory entries with long names.
// Pure functions over bytes, so that crafted input can be fed to them alone.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class TFatType { Fat12, Fat16, Fat32 };

struct TFatGeometry {
  TFatType Type = TFatType::Fat12;
  std::uint32_t BytesPerSector = 0;
  std::uint32_t SectorsPerCluster = 0;
  std::uint32_t BytesPerCluster = 0;
  std::uint32_t ReservedSectors = 0;
  std::uint32_t NumberOfFats = 0;
  std::uint32_t RootEntries = 0;  // FAT12/16: entries of the fixed root folder
  std::uint64_t TotalSectors = 0;
  std::uint32_t SectorsPerFat = 0;
  std::uint32_t RootCluster = 0;   // FAT32: first cluster of the root folder
  std::uint32_t FsInfoSector = 0;  // FAT32: 0 when absent
  std::uint32_t BackupBootSector = 0;
  std::uint32_t HiddenSectors = 0;
  std::uint32_t SerialNumber = 0;
  std::string BootLabel;  // label of the extended boot record, trimmed
  std::uint8_t Media = 0;
  std::uint64_t FatOffset = 0;   // bytes from the volume start to the first FAT
  std::uint64_t FatBytes = 0;    // size of one FAT copy
  std::uint64_t RootOffset = 0;  // FAT12/16: the fixed root folder
  std::uint64_t RootBytes = 0;
  std::uint64_t DataOffset = 0;    // cluster 2
  std::uint32_t ClusterCount = 0;  // data clusters

  std::uint64_t ClusterOffset(std::uint32_t Cluster) const {
    return DataOffset + static_cast<std::uint64_t>(Cluster - 2) * BytesPerCluster;
  }
  const char* FileSystemName() const { return Type == TFatType::Fat32 ? "FAT32" : "FAT"; }
};

constexpr std::size_t FatBootSectorSize = 512;

// Reads and checks a boot sector. VolumeBytes (0: unknown) bounds the sectors
// the BPB may claim. On failure Why says what is impossible.
bool ParseBootSector(const std::uint8_t* Bytes, std::size_t Size, std::uint64_t VolumeBytes,
                     TFatGeometry& Out, std::string& Why);

// ---- table entries
std::uint32_t FatEndOfChain(TFatType Type);  // the value written to end a chain
std::uint32_t FatBadCluster(TFatType Type);
// Entry of Cluster in a FAT copy; the FAT32 reserved top bits are masked off.
std::uint32_t GetFatEntry(const std::uint8_t* Fat, std::size_t FatSize, TFatType Type, std::uint32_t Cluster);
// Writes the entry (keeping the FAT32 top bits and the neighbouring FAT12 half-byte).
void SetFatEntry(std::uint8_t* Fat, std::size_t FatSize, TFatType Type, std::uint32_t Cluster,
                 std::uint32_t Value);
// Byte range [First, First + Length) of the entry of Cluster.
void FatEntryBytes(TFatType Type, std::uint32_t Cluster, std::size_t& First, std::size_t& Length);

enum class TFatLink { Free, Next, EndOfChain, Bad, Invalid };
// What an entry value means on a volume of ClusterCount data clusters.
TFatLink ClassifyFatEntry(TFatType Type, std::uint32_t Value, std::uint32_t ClusterCount);

// ---- directory entries
constexpr std::size_t FatDirEntrySize = 32;
constexpr std::uint8_t FatAttrReadOnly = 0x01, FatAttrHidden = 0x02, FatAttrSystem = 0x04,
                       FatAttrVolume = 0x08, FatAttrDirectory = 0x10, FatAttrArchive = 0x20,
                       FatAttrLongName = 0x0F;

struct TFatDirEntry {
  std::string Name;       // long name when a valid one precedes the entry, else the short name (UTF-8)
  std::string ShortName;  // 8.3 form, with the case flags applied
  std::uint8_t Attributes = 0;
  std::uint32_t FirstCluster = 0;
  std::uint32_t Size = 0;
  std::uint64_t Offset = 0;  // byte offset of the short entry in the folder's stream
  bool IsDot = false, IsDotDot = false;
};

struct TFatDirListing {
  std::vector<TFatDirEntry> Entries;  // files and folders, "." and ".." flagged, labels left out
  std::string Label;                  // volume label entry, if any (trimmed)
  bool HasLabel = false;
};

// Parses a folder's bytes (whole entries; a trailing partial entry is ignored).
// Fat32 decides whether the high half of the first cluster counts.
void ParseDirectory(const std::uint8_t* Bytes, std::size_t Size, bool Fat32, TFatDirListing& Out);

// First cluster of a raw short entry, and writing it.
std::uint32_t DirEntryCluster(const std::uint8_t* Entry, bool Fat32);
void SetDirEntryCluster(std::uint8_t* Entry, bool Fat32, std::uint32_t Cluster);
