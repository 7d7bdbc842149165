// Boot sector, FAT entries and directory entries, on bytes alone.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <functional>

#include "platform/TWStrings.h"
#include "platform/fat/TFatImageMaker.h"
#include "platform/fat/TFatLayout.h"
#include "platform/fat/TFatVolume.h"
#include "testutil/TTempDir.h"

namespace {

// Formats a fresh image of the given FAT width and size, then returns only its first
// FatBootSectorSize bytes. The temporary directory, and with it the image, is gone once this
// returns, so callers get a standalone copy. If formatting fails, the failure is recorded and the
// zero-filled buffer comes back, so the parse in the caller also fails.
std::vector<std::uint8_t> BootSectorOf(int Bits, std::uint64_t Size) {
  TTempDir Dir;
  std::string Why;
  EXPECT_TRUE(FormatFatImage(Dir.File("v.img"), Size, Bits, 1, "LAYOUT", {}, Why)) << Why;
  std::ifstream In(Dir.File("v.img"), std::ios::binary);
  std::vector<std::uint8_t> Sector(FatBootSectorSize);
  In.read(reinterpret_cast<char*>(Sector.data()), static_cast<std::streamsize>(Sector.size()));
  return Sector;
}

TEST(FatLayout, ReadsTheBootSectorsThatMkfsWrites) {
  struct TCase {
    int Bits;
    std::uint64_t Size;
    TFatType Type;
  };
  // One image per FAT width, each sized large enough for mkfs to pick that width with one 512-byte
  // sector per cluster.
  for (const TCase& C : {TCase{12, 1 << 20, TFatType::Fat12}, TCase{16, 8 << 20, TFatType::Fat16},
                         TCase{32, 40 << 20, TFatType::Fat32}}) {
    const auto Sector = BootSectorOf(C.Bits, C.Size);
    TFatGeometry G;
    std::string Why;
    ASSERT_TRUE(ParseBootSector(Sector.data(), Sector.size(), C.Size, G, Why)) << Why;
    EXPECT_EQ(G.Type, C.Type);
    EXPECT_EQ(G.BytesPerCluster, 512u);
    EXPECT_EQ(G.BootLabel, "LAYOUT");
    // The data area, DataOffset plus ClusterCount clusters of 512 bytes, must end inside the
    // image.
    EXPECT_EQ(G.DataOffset + static_cast<std::uint64_t>(G.ClusterCount) * 512 <= C.Size, true);
    // Only FAT32 keeps its root directory in a cluster chain, so RootCluster is nonzero exactly
    // for the 32-bit case.
    EXPECT_EQ(G.RootCluster != 0, C.Bits == 32);
  }
}

TEST(FatLayout, RefusesImpossibleBootSectors) {
  const auto Good16 = BootSectorOf(16, 8 << 20);
  const auto Good32 = BootSectorOf(32, 40 << 20);
  struct TCase {
    const char* What;
    bool Fat32;
    std::function<void(std::uint8_t*)> Spoil;
  };
  // Each case spoils one field of an otherwise valid sector, at the offsets its description names.
  // Fat32 picks which good sector it starts from.
  const TCase Cases[] = {
      {"no signature", false, [](std::uint8_t* B) { B[510] = 0; }},
      {"bytes per sector 0", false, [](std::uint8_t* B) { B[11] = B[12] = 0; }},
      {"bytes per sector 300", false, [](std::uint8_t* B) { B[11] = 44, B[12] = 1; }},
      {"sectors per cluster 3", false, [](std::uint8_t* B) { B[13] = 3; }},
      {"sectors per cluster 0", false, [](std::uint8_t* B) { B[13] = 0; }},
      {"no reserved sectors", false, [](std::uint8_t* B) { B[14] = B[15] = 0; }},
      {"no FATs", false, [](std::uint8_t* B) { B[16] = 0; }},
      {"no root entries on FAT16", false, [](std::uint8_t* B) { B[17] = B[18] = 0; }},
      {"no sectors", false, [](std::uint8_t* B) { B[19] = B[20] = 0, B[32] = B[33] = B[34] = B[35] = 0; }},
      {"FAT fills the volume", false, [](std::uint8_t* B) { B[22] = 0xFF, B[23] = 0x7F; }},
      {"more sectors than the image", false, [](std::uint8_t* B) { B[19] = B[20] = 0, B[35] = 0x10; }},
      {"FAT32 root cluster 0", true, [](std::uint8_t* B) { B[44] = B[45] = B[46] = B[47] = 0; }},
      {"FAT32 root cluster past the end", true, [](std::uint8_t* B) { B[47] = 0x0F; }},
      {"FAT32 with root entries", true, [](std::uint8_t* B) { B[17] = 16; }},
  };
  for (const auto& C : Cases) {
    // Copies the good sector so the spoils of earlier cases never add up.
    auto Sector = C.Fat32 ? Good32 : Good16;
    C.Spoil(Sector.data());
    TFatGeometry G;
    std::string Why;
    // Passes the image size the good sector was made for, so only the spoiled field can cause the
    // refusal. The reason text must also be filled in.
    EXPECT_FALSE(ParseBootSector(Sector.data(), Sector.size(), C.Fat32 ? 40 << 20 : 8 << 20, G, Why))
        << C.What;
    EXPECT_FALSE(Why.empty()) << C.What;
  }
}

// FAT12 packs two entries into three bytes, so neighbouring entries share a byte and a write must
// keep the other half intact.
TEST(FatLayout, Fat12EntriesShareBytesWithoutDisturbingNeighbours) {
  std::vector<std::uint8_t> Fat(64, 0);
  // Fills clusters 2 to 39 with a 12-bit value derived from each cluster number. The 64-byte table
  // holds 42 entries, so all of them fit.
  for (std::uint32_t C = 2; C < 40; ++C)
    SetFatEntry(Fat.data(), Fat.size(), TFatType::Fat12, C, (C * 0x9E5) & 0xFFF);
  for (std::uint32_t C = 2; C < 40; ++C)
    EXPECT_EQ(GetFatEntry(Fat.data(), Fat.size(), TFatType::Fat12, C), (C * 0x9E5) & 0xFFF) << C;
  // Clearing 7 touches the bytes shared with entries 6 and 8, which must still read back
  // unchanged.
  SetFatEntry(Fat.data(), Fat.size(), TFatType::Fat12, 7, 0);
  EXPECT_EQ(GetFatEntry(Fat.data(), Fat.size(), TFatType::Fat12, 6), (6 * 0x9E5) & 0xFFFu);
  EXPECT_EQ(GetFatEntry(Fat.data(), Fat.size(), TFatType::Fat12, 8), (8 * 0x9E5) & 0xFFFu);
  // An entry past the table's end reads as bad and is never written.
  EXPECT_EQ(GetFatEntry(Fat.data(), Fat.size(), TFatType::Fat12, 100), FatBadCluster(TFatType::Fat12));
}

TEST(FatLayout, Fat32EntriesKeepTheReservedTopBits) {
  // Starting from all 0xFF bytes shows whether the write keeps the top four bits. Entry 2 spans
  // bytes 8 to 11, so byte 11 carries the reserved bits.
  std::vector<std::uint8_t> Fat(16, 0xFF);
  SetFatEntry(Fat.data(), Fat.size(), TFatType::Fat32, 2, 5);
  EXPECT_EQ(GetFatEntry(Fat.data(), Fat.size(), TFatType::Fat32, 2), 5u);
  EXPECT_EQ(Fat[11] & 0xF0, 0xF0);
  EXPECT_EQ(ClassifyFatEntry(TFatType::Fat32, 0x0FFFFFF8, 100), TFatLink::EndOfChain);
  EXPECT_EQ(ClassifyFatEntry(TFatType::Fat32, 0x0FFFFFF7, 100), TFatLink::Bad);
  // With 100 clusters the valid numbers run from 2 to 101, so 102 is out of range and 101 is a
  // normal link. On FAT16, 1 is never a valid link.
  EXPECT_EQ(ClassifyFatEntry(TFatType::Fat32, 102, 100), TFatLink::Invalid);
  EXPECT_EQ(ClassifyFatEntry(TFatType::Fat32, 101, 100), TFatLink::Next);
  EXPECT_EQ(ClassifyFatEntry(TFatType::Fat16, 1, 100), TFatLink::Invalid);
}

// ---- directory entries built by hand

std::array<std::uint8_t, 32> ShortEntry(const char* Name11, std::uint8_t Attr, std::uint32_t Cluster,
                                        std::uint32_t Size, std::uint8_t CaseFlags = 0) {
  // Builds a 32-byte short entry. Byte 12 holds the case flags, the cluster is written in FAT32
  // layout so values above 16 bits such as 0x12345 fit, and the size is stored little-endian at
  // byte 28.
  std::array<std::uint8_t, 32> E{};
  std::memcpy(E.data(), Name11, 11);
  E[11] = Attr;
  E[12] = CaseFlags;
  SetDirEntryCluster(E.data(), true, Cluster);
  for (int K = 0; K < 4; ++K) E[28 + K] = static_cast<std::uint8_t>(Size >> (8 * K));
  return E;
}

// The long-name checksum over the 11 short-name bytes: rotate the running sum right by one bit,
// then add the next byte.
std::uint8_t Checksum(const char* Name11) {
  std::uint8_t Sum = 0;
  for (int K = 0; K < 11; ++K)
    Sum = static_cast<std::uint8_t>(((Sum & 1) << 7) + (Sum >> 1) + static_cast<std::uint8_t>(Name11[K]));
  return Sum;
}

// Long-name entries for Name, last piece first, as they stand on disk.
std::vector<std::array<std::uint8_t, 32>> LongEntries(const std::string& Name, std::uint8_t Sum) {
  // Each long entry carries 13 UTF-16 units. Pieces is rounded up, so 30 units need 3 pieces, and
  // the name is ended with a NUL and padded with 0xFFFF up to 39 units. When the length is an
  // exact multiple of 13, the NUL lands past the last piece and is never written.
  std::u16string W = Utf8ToUtf16(Name);
  const std::size_t Pieces = (W.size() + 12) / 13;
  W.push_back(u'\0');
  while (W.size() < Pieces * 13) W.push_back(u'\xFFFF');
  // The byte positions of the 13 name units inside a long entry; bytes 0, 11, 12, 13 and 26 to 27
  // hold the other fields.
  static constexpr int Offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  std::vector<std::array<std::uint8_t, 32>> Out;
  for (std::size_t P = Pieces; P >= 1; --P) {
    std::array<std::uint8_t, 32> E{};
    // The sequence number counts from 1, and the first entry written, the last piece, also carries
    // the 0x40 flag.
    E[0] = static_cast<std::uint8_t>(P | (P == Pieces ? 0x40 : 0));
    E[11] = FatAttrLongName;
    E[13] = Sum;
    for (int K = 0; K < 13; ++K) {
      const char16_t C = W[(P - 1) * 13 + static_cast<std::size_t>(K)];
      E[static_cast<std::size_t>(Offsets[K])] = static_cast<std::uint8_t>(C);
      E[static_cast<std::size_t>(Offsets[K]) + 1] = static_cast<std::uint8_t>(C >> 8);
    }
    Out.push_back(E);
  }
  return Out;
}

// The long name mixes ASCII, accented letters and CJK characters, so the UTF-16 pieces and their
// conversion back to UTF-8 are both tested.
TEST(FatLayout, DirectoryEntriesWithLongNames) {
  using TEntries = std::vector<std::array<std::uint8_t, 32>>;
  const char* Short = "QUARTE~1TXT";
  auto Parse = [](const TEntries& Entries) {
    std::vector<std::uint8_t> Bytes;
    for (const auto& E : Entries) Bytes.insert(Bytes.end(), E.begin(), E.end());
    TFatDirListing Out;
    ParseDirectory(Bytes.data(), Bytes.size(), true, Out);
    return Out;
  };
  const std::string Long = "Quarterly report – Ünïcødé 名前.txt";
  TEntries Good = LongEntries(Long, Checksum(Short));
  Good.push_back(ShortEntry(Short, FatAttrArchive, 0x12345, 77));
  auto Out = Parse(Good);
  ASSERT_EQ(Out.Entries.size(), 1u);
  EXPECT_EQ(Out.Entries[0].Name, Long);
  EXPECT_EQ(Out.Entries[0].ShortName, "QUARTE~1.TXT");
  EXPECT_EQ(Out.Entries[0].FirstCluster, 0x12345u);
  EXPECT_EQ(Out.Entries[0].Size, 77u);
  // Offset is that of the short entry, which comes after all the long entries, 32 bytes each.
  EXPECT_EQ(Out.Entries[0].Offset, (Good.size() - 1) * 32);

  // Pieces that do not belong to the short entry leave its short name.
  TEntries WrongSum = LongEntries(Long, static_cast<std::uint8_t>(Checksum(Short) + 1));
  // With one added to the checksum, the pieces no longer match the short name, so the parser must
  // fall back to the short name.
  WrongSum.push_back(ShortEntry(Short, 0, 3, 1));
  EXPECT_EQ(Parse(WrongSum).Entries.at(0).Name, "QUARTE~1.TXT");
  TEntries Gap = LongEntries(Long, Checksum(Short));
  // Dropping the second piece leaves a gap in the sequence numbers, which must also void the long
  // name.
  Gap.erase(Gap.begin() + 1);
  Gap.push_back(ShortEntry(Short, 0, 3, 1));
  EXPECT_EQ(Parse(Gap).Entries.at(0).Name, "QUARTE~1.TXT");

  // Deleted entries, the label and the lower-case flags; the end marker stops the listing.
  TEntries Mixed{
      ShortEntry("TWDV       ", FatAttrVolume, 0, 0), ShortEntry("\xE5GONE   TXT", 0, 9, 1),
      ShortEntry("README  TXT", 0, 4, 2, 0x18),       ShortEntry(".          ", FatAttrDirectory, 5, 0),
      ShortEntry("\0\0\0\0\0\0\0\0\0\0\0", 0, 0, 0),  ShortEntry("AFTER   END", 0, 6, 1)};
  // The label entry, the 0xE5 deleted entry and everything after the all-zero end marker stay out
  // of Entries. Only README and the dot entry are listed.
  Out = Parse(Mixed);
  EXPECT_TRUE(Out.HasLabel);
  EXPECT_EQ(Out.Label, "TWDV");
  ASSERT_EQ(Out.Entries.size(), 2u);
  // Case flags 0x18 mark both the base and the extension as lower case.
  EXPECT_EQ(Out.Entries[0].Name, "readme.txt");
  EXPECT_TRUE(Out.Entries[1].IsDot);
}

TEST(FatLayout, LooksLikeFatChecksTheBootSector) {
  TTempDir Dir;
  std::string Why;
  // A FAT12 image with an empty label is checked against a file of text and a path that does not
  // exist.
  ASSERT_TRUE(FormatFatImage(Dir.File("v.img"), 1 << 20, 12, 1, "", {}, Why)) << Why;
  Dir.Write("text.img", std::string(4096, 'x'));
  EXPECT_TRUE(LooksLikeFat(Dir.File("v.img")));
  EXPECT_FALSE(LooksLikeFat(Dir.File("text.img")));
  EXPECT_FALSE(LooksLikeFat(Dir.File("missing.img")));
}

}  // namespace
