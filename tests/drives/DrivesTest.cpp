// Drive lines, percentages and size texts.

#include <gtest/gtest.h>

#include <map>

#include "platform/IVolumeControl.h"
#include "system/TWunit_Drives.h"

namespace {

// Below 1024 bytes the text is a plain number with thousands separators. From 1024 on it is KB, MB
// or GB with two decimals, with the unit chosen before rounding: 1048575 / 1024 = 1023.999 prints
// as 1024.00 KB, and 80026361856 / 2^30 prints as 74.53 GB. Negative sizes stay plain numbers.
TEST(SizeTextTest, UnitsAndSeparators) {
  const TFormatSettings English;
  struct TCase {
    std::int64_t Bytes;
    const char* Text;
  };
  const std::vector<TCase> Cases = {
      {0, "0"},
      {1023, "1,023"},
      {1024, "1.00 KB"},
      {1048575, "1024.00 KB"},
      {1048576, "1.00 MB"},
      {1LL << 30, "1.00 GB"},
      {5LL << 30, "5.00 GB"},
      {80026361856LL, "74.53 GB"},
      {-1, "-1"},
      {-1048576, "-1,048,576"},
      {999, "999"},
  };
  for (const auto& C : Cases) EXPECT_EQ(TWConversionSize::SizeText(C.Bytes, English), C.Text) << C.Bytes;
  // The first setting acts as the decimal separator and the second as the thousands separator:
  // 1536 / 1024 = 1.5 prints as 1,50 KB, and 1000 prints as 1.000.
  const TFormatSettings German{",", "."};
  EXPECT_EQ(TWConversionSize::SizeText(1536, German), "1,50 KB");
  EXPECT_EQ(TWConversionSize::SizeText(1000, German), "1.000");
}

// Halves round to even: 1/200 is 0.5% and gives 0, 3/200 is 1.5% and gives 2, and 5/200 is 2.5%
// and gives 2. A zero total gives 0, and totals beyond 32 bits still work.
TEST(PercentOfTest, RoundsTiesToEven) {
  struct TCase {
    std::int64_t Total, Part;
    std::int32_t Percent;
  };
  const std::vector<TCase> Cases = {
      {0, 5, 0},   {0, 0, 0},     {200, 1, 0},
      {200, 3, 2}, {200, 5, 2},   {3, 1, 33},
      {3, 2, 67},  {10, 10, 100}, {1LL << 40, 1LL << 39, 50},
  };
  for (const auto& C : Cases) EXPECT_EQ(PercentOf(C.Total, C.Part), C.Percent) << C.Total << " " << C.Part;
}

TEST(SplitTextTest, EmptyPiecesAndRest) {
  struct TCase {
    std::string Text;
    std::vector<std::string> Pieces;
  };
  const std::vector<TCase> Cases = {
      {";x;NO MEDIA;0;0;0%;0;0%", {"", "x", "NO MEDIA", "0", "0", "0%", "0", "0%"}},
      {"a;;b", {"a", "", "b"}},
      {"a;b;", {"a", "b"}},
      {"", {}},
      {"abc", {"abc"}},
  };
  // The list starts with "kept" to show that SplitText appends without clearing. Inner empty
  // pieces are kept, a trailing empty piece is dropped, and empty text adds nothing.
  for (const auto& C : Cases) {
    std::vector<std::string> List{"kept"};
    SplitText(C.Text, ';', List);
    std::vector<std::string> Expected{"kept"};
    Expected.insert(Expected.end(), C.Pieces.begin(), C.Pieces.end());
    EXPECT_EQ(List, Expected) << C.Text;
  }
}

// A machine with drives of every type.
class TFakeDrives : public IDriveSystem {
 public:
  struct TDrive {
    std::uint32_t Type;
    bool Media;
    std::string Label, FileSystem;
    std::uint64_t Total, Available;
  };
  std::map<char, TDrive> Drives;

  std::uint32_t GetLogicalDrives() override {
    std::uint32_t Mask = 0;
    for (const auto& [Letter, Drive] : Drives) Mask |= 1u << (Letter - 'a');
    return Mask;
  }
  const TDrive* Find(const std::string& Root) {
    // OR-ing 0x20 lowercases the letter, so "C:\" and "c:\" find the same entry in the
    // lowercase-keyed map.
    auto It = Drives.find(static_cast<char>(Root[0] | 0x20));
    return It == Drives.end() ? nullptr : &It->second;
  }
  std::uint32_t GetDriveType(const std::string& Root) override {
    const TDrive* Drive = Find(Root);
    return Drive ? Drive->Type : DRIVE_NO_ROOT_DIR;
  }
  std::uint32_t GetVolumeInformation(const std::string& Root, std::string& Name,
                                     std::string& FileSystem) override {
    const TDrive* Drive = Find(Root);
    // A drive without media answers ERROR_NOT_READY for both volume and space queries.
    if (!Drive || !Drive->Media) return ERROR_NOT_READY;
    Name = Drive->Label;
    FileSystem = Drive->FileSystem;
    return ERROR_SUCCESS;
  }
  std::uint32_t GetDiskFreeSpaceEx(const std::string& Root, std::uint64_t& Available, std::uint64_t& Total,
                                   std::uint64_t& Free) override {
    const TDrive* Drive = Find(Root);
    if (!Drive || !Drive->Media) return ERROR_NOT_READY;
    Available = Drive->Available;
    Total = Drive->Total;
    Free = Drive->Available + 4096;  // the volume's free bytes differ from the caller's
    return ERROR_SUCCESS;
  }
};

class ListDrivesTest : public ::testing::Test {
 protected:
  // Six drives of six types. The expected lines below show that the CD-ROM d and the network share
  // n are never listed.
  void SetUp() override {
    Fake.Drives['c'] = {DRIVE_FIXED, true, "System", "NTFS", 80026361856ULL, 36947263488ULL};
    Fake.Drives['a'] = {DRIVE_REMOVABLE, false, "", "", 0, 0};
    Fake.Drives['d'] = {DRIVE_CDROM, true, "DISC", "CDFS", 700000000, 0};
    Fake.Drives['e'] = {DRIVE_REMOVABLE, true, "STICK", "FAT32", 1073741824, 536870912};
    Fake.Drives['r'] = {DRIVE_RAMDISK, true, "", "FAT", 1048576, 1048576};
    Fake.Drives['n'] = {DRIVE_REMOTE, true, "share", "NTFS", 1024, 0};
    TWDrives::System = &Fake;
  }
  void TearDown() override { TWDrives::System = nullptr; }
  TFakeDrives Fake;
};

// The fields run label, letter, file system, total, used, used %, free and free %. For c, used is
// 80026361856 − 36947263488 = 43079098368 bytes, shown as 40.12 GB and 54%, and free is 34.41 GB
// and 46%. a, which has no media, gets a NO MEDIA line of zeros, and the lines come in letter
// order.
TEST_F(ListDrivesTest, FixedOnlyOrWithRemovable) {
  EXPECT_EQ(TWDrives::ListDrives(false),
            (std::vector<std::string>{"System;c;NTFS;74.53 GB;40.12 GB;54%;34.41 GB;46%"}));
  const auto All = TWDrives::ListDrives(true);
  ASSERT_EQ(All.size(), 4u);
  EXPECT_EQ(All[0], ";a;NO MEDIA;0;0;0%;0;0%");
  EXPECT_EQ(All[1], "System;c;NTFS;74.53 GB;40.12 GB;54%;34.41 GB;46%");
  EXPECT_EQ(All[2], "STICK;e;FAT32;1.00 GB;512.00 MB;50%;512.00 MB;50%");
  EXPECT_EQ(All[3], ";r;FAT;1.00 MB;0;0%;1.00 MB;100%");
  std::vector<std::string> Pieces;
  // The NO MEDIA line keeps its empty label as the first of eight pieces.
  SplitText(All[0], ';', Pieces);
  EXPECT_EQ(Pieces.size(), 8u);
}

// With no drives, or with no drive system at all, the list is empty. Reading q with no drive
// system still yields a NO MEDIA line.
TEST_F(ListDrivesTest, NoDrivesNoSystem) {
  Fake.Drives.clear();
  EXPECT_TRUE(TWDrives::ListDrives(true).empty());
  TWDrives::System = nullptr;
  EXPECT_TRUE(TWDrives::ListDrives(true).empty());
  TDriveInfo Info;
  TWDrives::ReadDriveInfo(u'q', Info);
  EXPECT_EQ(TWDrives::DriveInfoLine(Info), ";q;NO MEDIA;0;0;0%;0;0%");
}

// DevicePath gives the \\.\c: device form, and DriveRoot keeps the letter's case.
TEST(DrivePathsTest, DeviceAndRoot) {
  EXPECT_EQ(TWDrives::DevicePath(u'c'), "\\\\.\\c:");
  EXPECT_EQ(TWDrives::DriveRoot(u'c'), "c:\\");
  EXPECT_EQ(TWDrives::DriveRoot(u'D'), "D:\\");
}

}  // namespace
