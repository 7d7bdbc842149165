/*
 * Reads and writes the on-disk FAT structures from raw bytes. ParseBootSector validates the boot
 * sector and derives the geometry: type, offsets and cluster count. The FAT entry functions read,
 * write and classify one table entry for each of the three entry widths, and ParseDirectory turns
 * a directory's bytes into entries with their long or short names. Multi-byte fields are
 * little-endian and are handled byte by byte, so the code does not depend on the host's byte order
 * or alignment.
 */
#include "platform/fat/TFatLayout.h"

#include <cstring>

#include "platform/TWStrings.h"

namespace {

std::uint16_t Le16(const std::uint8_t* P) {
  return static_cast<std::uint16_t>(P[0] | (P[1] << 8));
}
std::uint32_t Le32(const std::uint8_t* P) {
  return static_cast<std::uint32_t>(P[0]) | (static_cast<std::uint32_t>(P[1]) << 8) |
         (static_cast<std::uint32_t>(P[2]) << 16) | (static_cast<std::uint32_t>(P[3]) << 24);
}
void Put16(std::uint8_t* P, std::uint32_t V) {
  P[0] = static_cast<std::uint8_t>(V);
  P[1] = static_cast<std::uint8_t>(V >> 8);
}

bool PowerOfTwo(std::uint32_t V) {
  return V != 0 && (V & (V - 1)) == 0;
}

// Drops trailing spaces and NULs, as used for the 11-byte label fields.
std::string Trimmed(const char* P, std::size_t N) {
  std::string S(P, N);
  while (!S.empty() && (S.back() == ' ' || S.back() == '\0')) S.pop_back();
  return S;
}

// Short names are stored in the OEM code page; bytes above 0x7F are read as
// Latin-1 so that every name still has one stable spelling.
std::string ShortNameOf(const std::uint8_t* E) {
  // Byte 12 holds the case flags: bit 0x08 shows the base name in lower case and bit 0x10 the
  // extension. A stored first byte of 0x05 stands for 0xE5, which would otherwise mark a deleted
  // entry.
  const std::uint8_t CaseFlags = E[12];
  auto Part = [](const std::uint8_t* P, std::size_t N, bool Lower, bool FirstIsE5) {
    std::size_t Len = N;
    while (Len > 0 && P[Len - 1] == ' ') --Len;
    std::string S;
    for (std::size_t K = 0; K < Len; ++K) {
      char32_t C = P[K];
      if (K == 0 && FirstIsE5 && C == 0x05) C = 0xE5;
      if (Lower && C >= 'A' && C <= 'Z') C += 32;
      AppendUtf8(S, C);
    }
    return S;
  };
  std::string Name = Part(E, 8, (CaseFlags & 0x08) != 0, true);
  const std::string Ext = Part(E + 8, 3, (CaseFlags & 0x10) != 0, false);
  if (!Ext.empty()) Name += "." + Ext;
  return Name;
}

// The checksum of the 11 name bytes, which each long-name piece of the same entry carries at byte
// 13: rotate right by one bit, then add the next byte.
std::uint8_t ShortNameChecksum(const std::uint8_t* E) {
  std::uint8_t Sum = 0;
  for (int K = 0; K < 11; ++K) Sum = static_cast<std::uint8_t>(((Sum & 1) << 7) + (Sum >> 1) + E[K]);
  return Sum;
}

}  // namespace

bool ParseBootSector(const std::uint8_t* B, std::size_t Size, std::uint64_t VolumeBytes, TFatGeometry& G,
                     std::string& Why) {
  G = {};
  if (!B || Size < FatBootSectorSize) return Why = "boot sector too short", false;
  // The 0x55 0xAA signature at bytes 510 and 511 and a jump as the first byte are required before
  // any field is trusted.
  if (B[510] != 0x55 || B[511] != 0xAA) return Why = "no boot signature", false;
  if (B[0] != 0xEB && B[0] != 0xE9) return Why = "no jump instruction", false;
  G.BytesPerSector = Le16(B + 11);
  G.SectorsPerCluster = B[13];
  G.ReservedSectors = Le16(B + 14);
  G.NumberOfFats = B[16];
  G.RootEntries = Le16(B + 17);
  const std::uint32_t Total16 = Le16(B + 19);
  G.Media = B[21];
  const std::uint32_t Fat16Size = Le16(B + 22);
  G.HiddenSectors = Le32(B + 28);
  const std::uint32_t Total32 = Le32(B + 32);
  if (G.BytesPerSector < 512 || G.BytesPerSector > 4096 || !PowerOfTwo(G.BytesPerSector))
    return Why = "impossible bytes per sector", false;
  if (!PowerOfTwo(G.SectorsPerCluster) || G.SectorsPerCluster > 128)
    return Why = "impossible sectors per cluster", false;
  // At most 4096 * 128 bytes, which the next check narrows to 256 KiB.
  G.BytesPerCluster = G.BytesPerSector * G.SectorsPerCluster;
  if (G.BytesPerCluster > 256 * 1024) return Why = "cluster larger than 256 KiB", false;
  if (G.ReservedSectors == 0) return Why = "no reserved sectors", false;
  if (G.NumberOfFats == 0 || G.NumberOfFats > 4) return Why = "impossible number of FATs", false;
  // The 16-bit total is used when it is nonzero; the 32-bit total only when it is zero.
  G.TotalSectors = Total16 != 0 ? Total16 : Total32;
  if (G.TotalSectors == 0) return Why = "no sectors", false;
  // A VolumeBytes of 0 skips this size check.
  if (VolumeBytes != 0 && G.TotalSectors * G.BytesPerSector > VolumeBytes)
    return Why = "boot sector claims more sectors than the volume holds", false;
  // A zero 16-bit FAT size marks the FAT32 form of the BPB, whose FAT size is the 32-bit field at
  // byte 36.
  const bool Fat32Layout = Fat16Size == 0;
  G.SectorsPerFat = Fat32Layout ? Le32(B + 36) : Fat16Size;
  if (G.SectorsPerFat == 0) return Why = "empty FAT", false;
  // The fixed root directory in whole sectors, rounded up: 512 entries * 32 bytes / 512 gives 32
  // sectors. FAT32 has 0 entries here and so 0 sectors.
  const std::uint64_t RootSectors =
      (static_cast<std::uint64_t>(G.RootEntries) * 32 + G.BytesPerSector - 1) / G.BytesPerSector;
  const std::uint64_t MetaSectors =
      G.ReservedSectors + static_cast<std::uint64_t>(G.NumberOfFats) * G.SectorsPerFat + RootSectors;
  if (MetaSectors >= G.TotalSectors) return Why = "no data area", false;
  // Data sectors at the end that do not fill a whole cluster are not counted.
  const std::uint64_t Clusters = (G.TotalSectors - MetaSectors) / G.SectorsPerCluster;
  if (Clusters == 0 || Clusters > 0x0FFFFFF5) return Why = "impossible cluster count", false;
  G.ClusterCount = static_cast<std::uint32_t>(Clusters);
  // The BPB's form names FAT32 (as mkfs.fat and the kernel read it, also below
  // 65525 clusters); FAT12 and FAT16 differ by their cluster count.
  G.Type = Fat32Layout ? TFatType::Fat32 : Clusters < 4085 ? TFatType::Fat12 : TFatType::Fat16;
  if (G.Type == TFatType::Fat32 ? G.RootEntries != 0 : G.RootEntries == 0)
    return Why = "impossible root entry count", false;
  G.FatOffset = static_cast<std::uint64_t>(G.ReservedSectors) * G.BytesPerSector;
  G.FatBytes = static_cast<std::uint64_t>(G.SectorsPerFat) * G.BytesPerSector;
  const std::uint64_t EntryBits = G.Type == TFatType::Fat12 ? 12 : G.Type == TFatType::Fat16 ? 16 : 32;
  // The table must hold an entry for each cluster plus the two reserved ones: FAT12 with 4000
  // clusters needs 4002 * 12 = 48024 bits, which is 6003 bytes.
  if (G.FatBytes * 8 < (Clusters + 2) * EntryBits) return Why = "FAT too small for the clusters", false;
  // Offsets follow the on-disk order: reserved sectors, all FAT copies, the fixed root (empty on
  // FAT32), then cluster 2 at DataOffset.
  G.RootOffset = G.FatOffset + G.FatBytes * G.NumberOfFats;
  G.RootBytes = RootSectors * G.BytesPerSector;
  G.DataOffset = G.RootOffset + G.RootBytes;
  const std::uint8_t* Ext = B + 36;
  if (G.Type == TFatType::Fat32) {
    G.RootCluster = Le32(B + 44);
    if (G.RootCluster < 2 || G.RootCluster >= G.ClusterCount + 2)
      return Why = "root cluster outside the volume", false;
    G.FsInfoSector = Le16(B + 48);
    // An FSInfo sector of 0xFFFF, or one outside the reserved area, is stored as 0, meaning none.
    if (G.FsInfoSector == 0xFFFF || G.FsInfoSector >= G.ReservedSectors) G.FsInfoSector = 0;
    G.BackupBootSector = Le16(B + 50);
    Ext = B + 64;
  }
  // 0x29 marks the extended boot fields, which sit at byte 36 on FAT12 and FAT16 and at byte 64 on
  // FAT32; without it, the serial and label stay empty.
  if (Ext[2] == 0x29) {
    G.SerialNumber = Le32(Ext + 3);
    G.BootLabel = Trimmed(reinterpret_cast<const char*>(Ext + 7), 11);
  }
  return true;
}

std::uint32_t FatEndOfChain(TFatType Type) {
  return Type == TFatType::Fat12 ? 0xFFF : Type == TFatType::Fat16 ? 0xFFFF : 0x0FFFFFFF;
}

std::uint32_t FatBadCluster(TFatType Type) {
  return Type == TFatType::Fat12 ? 0xFF7 : Type == TFatType::Fat16 ? 0xFFF7 : 0x0FFFFFF7;
}

void FatEntryBytes(TFatType Type, std::uint32_t Cluster, std::size_t& First, std::size_t& Length) {
  switch (Type) {
    case TFatType::Fat12:
      // FAT12 packs two entries into three bytes: cluster N starts at byte N * 3 / 2 and is read
      // as two bytes, so cluster 5 comes from bytes 7 and 8.
      First = Cluster + Cluster / 2;
      Length = 2;
      break;
    case TFatType::Fat16:
      First = static_cast<std::size_t>(Cluster) * 2;
      Length = 2;
      break;
    case TFatType::Fat32:
      First = static_cast<std::size_t>(Cluster) * 4;
      Length = 4;
      break;
  }
}

std::uint32_t GetFatEntry(const std::uint8_t* Fat, std::size_t FatSize, TFatType Type,
                          std::uint32_t Cluster) {
  std::size_t First = 0, Length = 0;
  FatEntryBytes(Type, Cluster, First, Length);
  // An entry beyond the loaded table reads as a bad cluster, so a chain walker stops there instead
  // of reading past the buffer.
  if (First + Length > FatSize) return FatBadCluster(Type);
  switch (Type) {
    case TFatType::Fat12: {
      const std::uint32_t Pair = Le16(Fat + First);
      // Odd clusters take the high 12 bits of the pair and even clusters the low 12; cluster 5
      // gives Pair >> 4.
      return (Cluster & 1) ? Pair >> 4 : Pair & 0xFFF;
    }
    case TFatType::Fat16:
      return Le16(Fat + First);
    case TFatType::Fat32:
      // Only the low 28 bits of a FAT32 entry count.
      return Le32(Fat + First) & 0x0FFFFFFF;
  }
  return 0;
}

void SetFatEntry(std::uint8_t* Fat, std::size_t FatSize, TFatType Type, std::uint32_t Cluster,
                 std::uint32_t Value) {
  std::size_t First = 0, Length = 0;
  FatEntryBytes(Type, Cluster, First, Length);
  // A cluster whose entry lies beyond the table changes nothing.
  if (First + Length > FatSize) return;
  switch (Type) {
    case TFatType::Fat12: {
      std::uint32_t Pair = Le16(Fat + First);
      // The nibble that belongs to the neighbouring entry in the same pair is kept.
      Pair = (Cluster & 1) ? (Pair & 0x000F) | ((Value & 0xFFF) << 4) : (Pair & 0xF000) | (Value & 0xFFF);
      Put16(Fat + First, Pair);
      break;
    }
    case TFatType::Fat16:
      Put16(Fat + First, Value & 0xFFFF);
      break;
    case TFatType::Fat32: {
      // The top 4 bits of a FAT32 entry are kept as they are; only the low 28 are replaced.
      const std::uint32_t Kept = Le32(Fat + First) & 0xF0000000u;
      const std::uint32_t V = Kept | (Value & 0x0FFFFFFF);
      Put16(Fat + First, V & 0xFFFF);
      Put16(Fat + First + 2, V >> 16);
      break;
    }
  }
}

// Zero is free, the bad marker is bad, and anything above it is end of chain (FAT16 0xFFF8 to
// 0xFFFF, for instance). A value below the bad marker that is not a cluster of the volume, such as
// 1, is Invalid.
TFatLink ClassifyFatEntry(TFatType Type, std::uint32_t Value, std::uint32_t ClusterCount) {
  if (Value == 0) return TFatLink::Free;
  const std::uint32_t Bad = FatBadCluster(Type);
  if (Value == Bad) return TFatLink::Bad;
  if (Value > Bad) return TFatLink::EndOfChain;
  if (Value >= 2 && Value < ClusterCount + 2u) return TFatLink::Next;
  return TFatLink::Invalid;
}

std::uint32_t DirEntryCluster(const std::uint8_t* E, bool Fat32) {
  const std::uint32_t Low = Le16(E + 26);
  // The high 16 bits at byte 20 count only on FAT32.
  return Fat32 ? Low | (static_cast<std::uint32_t>(Le16(E + 20)) << 16) : Low;
}

void SetDirEntryCluster(std::uint8_t* E, bool Fat32, std::uint32_t Cluster) {
  Put16(E + 26, Cluster & 0xFFFF);
  if (Fat32) Put16(E + 20, Cluster >> 16);
}

void ParseDirectory(const std::uint8_t* Bytes, std::size_t Size, bool Fat32, TFatDirListing& Out) {
  // Long-name pieces gathered in front of a short entry: UTF-16 text in order.
  std::u16string Long;
  // -1 means a complete long name is waiting for its short entry.
  int ExpectedOrder = 0;  // next sequence number expected (counting down), 0: none pending
  std::uint8_t LongChecksum = 0;
  static constexpr int UnitOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  // Entries are read in 32-byte steps. A first byte of 0 ends the directory, and 0xE5, a deleted
  // entry, drops any long name gathered so far.
  for (std::size_t Off = 0; Off + FatDirEntrySize <= Size; Off += FatDirEntrySize) {
    const std::uint8_t* E = Bytes + Off;
    if (E[0] == 0x00) break;
    if (E[0] == 0xE5) {
      ExpectedOrder = 0;
      continue;
    }
    const std::uint8_t Attr = E[11];
    // Long-name pieces come last piece first. The piece flagged 0x40 gives the count (at most 20,
    // so 260 units) and the checksum, and each later piece must carry the next lower number and
    // the same checksum, or the name is dropped. Each piece's 13 units go to slot Order - 1.
    if ((Attr & 0x3F) == FatAttrLongName) {
      const int Order = E[0] & 0x1F;
      if (E[0] & 0x40) {
        if (Order == 0 || Order > 20) {
          ExpectedOrder = 0;
          continue;
        }
        Long.assign(static_cast<std::size_t>(Order) * 13, u'\0');
        ExpectedOrder = Order;
        LongChecksum = E[13];
      } else if (ExpectedOrder == 0 || Order != ExpectedOrder || E[13] != LongChecksum) {
        ExpectedOrder = 0;
        continue;
      }
      // UnitOffsets lists where the 13 UTF-16 units sit inside a long-name entry.
      for (int K = 0; K < 13; ++K)
        Long[static_cast<std::size_t>(Order - 1) * 13 + K] = static_cast<char16_t>(Le16(E + UnitOffsets[K]));
      ExpectedOrder = Order - 1;
      if (ExpectedOrder == 0) ExpectedOrder = -1;  // complete; the short entry must follow
      continue;
    }
    // The long name applies only when it is complete and its checksum matches this short entry.
    const bool LongComplete = ExpectedOrder == -1 && ShortNameChecksum(E) == LongChecksum;
    ExpectedOrder = 0;
    // Entries flagged as volume are never listed; the first one that is not also a folder gives
    // the label.
    if (Attr & FatAttrVolume) {
      if (!(Attr & FatAttrDirectory) && !Out.HasLabel) {
        Out.HasLabel = true;
        Out.Label = Trimmed(reinterpret_cast<const char*>(E), 11);
      }
      continue;
    }
    TFatDirEntry D;
    D.ShortName = ShortNameOf(E);
    D.Attributes = Attr;
    D.FirstCluster = DirEntryCluster(E, Fat32);
    D.Size = Le32(E + 28);
    D.Offset = Off;
    D.IsDot = std::memcmp(E, ".          ", 11) == 0;
    D.IsDotDot = std::memcmp(E, "..         ", 11) == 0;
    D.Name = D.ShortName;
    if (LongComplete) {
      // The name ends at its first NUL unit; an empty name or one longer than 255 units is
      // ignored, and the short name is kept.
      std::size_t End = Long.find(u'\0');
      if (End == std::u16string::npos) End = Long.size();
      if (End > 0 && End <= 255) D.Name = Utf16ToUtf8(std::u16string_view(Long).substr(0, End));
    }
    // A name that would split a path is not usable; the short name stands in.
    if (D.Name.find_first_of("\\/") != std::string::npos) D.Name = D.ShortName;
    // Entries whose name is still empty or holds a separator are left out.
    if (D.Name.empty() || D.Name.find_first_of("\\/") != std::string::npos) continue;
    Out.Entries.push_back(std::move(D));
  }
}
