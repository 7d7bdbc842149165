// Opening a volume and what is read about it.

#include <gtest/gtest.h>

#include "engine/TWunit_Volume.h"
#include "platform/sim/TSimVolume.h"

namespace {

// An NTFS volume of 1,000,000 clusters of 4096 bytes, with its MFT at LCN 786432 holding 262144
// valid bytes and a 1000-cluster MFT zone that starts at the MFT.
TSimGeometry NtfsGeometry() {
  TSimGeometry G;
  G.Letter = 'C';
  G.BytesPerSector = 512;
  G.SectorsPerCluster = 8;  // 4096 bytes per cluster
  G.TotalClusters = 1000000;
  G.MftStartLcn = 786432;
  G.MftValidDataLength = 262144;
  G.Mft2StartLcn = 2;
  G.MftZoneStart = 786432;
  G.MftZoneEnd = 786432 + 1000;
  return G;
}

TEST(VolumeTest, LetterRootAndDevicePath) {
  struct TCase {
    char16_t Given;
    char SimLetter;
    char16_t Letter;
    std::string Root, Device;
  };
  const std::vector<TCase> Cases = {
      {u'c', 'C', u'C', "C:\\", "\\\\.\\c:"},
      {u'D', 'D', u'D', "D:\\", "\\\\.\\D:"},
      {u'1', '1', u'1', "1:\\", "\\\\.\\1:"},
  };
  for (const auto& C : Cases) {
    TSimGeometry G;
    G.Letter = C.SimLetter;
    TSimVolume Sim(G);
    TVolume Volume(&Sim);
    ASSERT_TRUE(Volume.Open(C.Given));
    EXPECT_EQ(Volume.Letter, C.Letter);
    EXPECT_EQ(Volume.RootPath, C.Root);
    EXPECT_EQ(Volume.DevicePath, C.Device);
  }
}

// MftEnd comes from the valid data length: 262144 / 4096 = 64 clusters, and 786432 + 64 = 786496.
// MftReservedBytes adds the 1000-cluster zone (4096000 bytes) to those 262144. FreeBytes is the
// reported free space, not the 999000 free clusters, and UsedBytes is TotalBytes minus it. The
// Mft2 range spans one cluster, from 2 to 3.
TEST(VolumeTest, NtfsGeometryAndMftRanges) {
  TSimVolume Sim(NtfsGeometry());
  Sim.MarkUsed(0, 1000);
  Sim.Geometry().ReportedFreeBytes = 123456789;  // differs from the free clusters on purpose
  TVolume Volume(&Sim);
  ASSERT_TRUE(Volume.Open(u'C'));
  EXPECT_FALSE(Volume.NotNtfs);
  EXPECT_EQ(Volume.FileSystemName, "NTFS");
  EXPECT_EQ(Volume.VolumeLabel, "SIMULATED");
  EXPECT_EQ(Volume.BytesPerCluster, 4096);
  EXPECT_EQ(Volume.TotalClusters, 1000000u);
  EXPECT_EQ(Volume.FreeClusters, 999000u);
  EXPECT_EQ(Volume.TotalBytes, 4096000000LL);
  EXPECT_EQ(Volume.FreeBytes, 123456789);
  EXPECT_EQ(Volume.UsedBytes, 4096000000LL - 123456789);
  EXPECT_EQ(Volume.MftStart, 786432);
  EXPECT_EQ(Volume.MftEnd, 786496);
  EXPECT_EQ(Volume.MftZoneStart, 786432);
  EXPECT_EQ(Volume.MftZoneEnd, 787432);
  EXPECT_EQ(Volume.Mft2Start, 2);
  EXPECT_EQ(Volume.Mft2End, 3);
  EXPECT_EQ(Volume.MftReservedBytes, 1000LL * 4096 + 262144);
  EXPECT_EQ(Volume.BytesPerFileRecord, 1024);
  EXPECT_EQ(Volume.SerialNumber, 0x1234ABCD5678EF00u);
  EXPECT_EQ(Volume.DeviceNumber, 0u);
  EXPECT_EQ(Volume.PartitionNumber, 1u);
  EXPECT_EQ(Volume.Cylinders, 1024u);
  EXPECT_EQ(Volume.TracksPerCylinder, 255u);
  EXPECT_EQ(Volume.SectorsPerTrack, 63u);
  EXPECT_EQ(Volume.PartitionStartSector, 2048);
  EXPECT_EQ(Volume.PartitionSectors, 8000000);
  EXPECT_EQ(Volume.PartitionBytes, 4096000000LL);
}

// Without NTFS, every MFT and zone bound is -1.
TEST(VolumeTest, FatVolumeHasNoMftRanges) {
  TSimGeometry G;
  G.Letter = 'F';
  G.Ntfs = false;
  G.FileSystemName = "FAT32";
  TSimVolume Sim(G);
  TVolume Volume(&Sim);
  ASSERT_TRUE(Volume.Open(u'F'));
  EXPECT_TRUE(Volume.NotNtfs);
  EXPECT_EQ(Volume.FileSystemName, "FAT32");
  for (auto Field : {Volume.MftStart, Volume.MftEnd, Volume.MftZoneStart, Volume.MftZoneEnd, Volume.Mft2Start,
                     Volume.Mft2End})
    EXPECT_EQ(Field, -1);
}

// A letter the simulated volume does not serve fails Open and leaves Handle invalid. A TVolume
// built with no volume behind it fails as well.
TEST(VolumeTest, UnservedLetterDoesNotOpen) {
  TSimVolume Sim(NtfsGeometry());
  TVolume Volume(&Sim);
  EXPECT_FALSE(Volume.Open(u'Z'));
  EXPECT_EQ(Volume.Handle, INVALID_HANDLE_VALUE);
  TVolume Unconnected;
  EXPECT_FALSE(Unconnected.Open(u'C'));
}

// Reopen still succeeds when the media check fails, and it sets Reopened. The changed label and
// cluster count are never read, and VolumeInformation was requested only once, by the first Open.
TEST(VolumeTest, FailedMediaCheckOpensButReadsNothing) {
  TSimVolume Sim(NtfsGeometry());
  TVolume Volume(&Sim);
  ASSERT_TRUE(Volume.Open(u'C'));
  Sim.Geometry().MediaPresent = false;
  Sim.Geometry().Label = "CHANGED";
  Sim.Geometry().TotalClusters = 5;
  ASSERT_TRUE(Volume.Reopen(u'C'));
  EXPECT_TRUE(Volume.Reopened);
  // Every field keeps the value of the previous opening.
  EXPECT_EQ(Volume.VolumeLabel, "SIMULATED");
  EXPECT_EQ(Volume.TotalClusters, 1000000u);
  EXPECT_EQ(Volume.MftStart, 786432);
  EXPECT_EQ(Sim.Requests(TSimOp::VolumeInformation), 1);
}

// Both failing reads leave Open successful. Only the fields they feed stay zero, while
// PartitionBytes and TotalBytes come from reads that still worked.
TEST(VolumeTest, FailedReadsLeaveTheirFields) {
  TSimVolume Sim(NtfsGeometry());
  Sim.Fail(TSimOp::DiskFreeSpace, ERROR_NOT_READY);
  Sim.Fail(TSimOp::DriveGeometry, ERROR_INVALID_FUNCTION);
  TVolume Volume(&Sim);
  ASSERT_TRUE(Volume.Open(u'C'));
  // Clusters unread: BytesPerSector stays 0, so the partition is not divided.
  EXPECT_EQ(Volume.BytesPerSector, 0u);
  EXPECT_EQ(Volume.TotalClusters, 0u);
  EXPECT_EQ(Volume.PartitionStartSector, 0);
  EXPECT_EQ(Volume.PartitionSectors, 0);
  EXPECT_EQ(Volume.PartitionBytes, 4096000000LL);
  EXPECT_EQ(Volume.Cylinders, 0u);
  EXPECT_EQ(Volume.TotalBytes, 4096000000LL);  // the bytes read still worked
  // The NTFS read uses the clusters read (none), so the zone adds nothing.
  EXPECT_EQ(Volume.MftReservedBytes, 262144);
  EXPECT_EQ(Volume.MftEnd, 786496);
}

// Reopen keeps a single handle rather than adding a second, and Close releases it. A volume opened
// again is closed by its destructor.
TEST(VolumeTest, CloseReleasesTheHandle) {
  TSimVolume Sim(NtfsGeometry());
  {
    TVolume Volume(&Sim);
    ASSERT_TRUE(Volume.Open(u'C'));
    EXPECT_EQ(Sim.OpenHandles(), 1);
    ASSERT_TRUE(Volume.Reopen(u'C'));
    EXPECT_EQ(Sim.OpenHandles(), 1);
    Volume.Close();
    EXPECT_EQ(Sim.OpenHandles(), 0);
    ASSERT_TRUE(Volume.Open(u'C'));
  }
  EXPECT_EQ(Sim.OpenHandles(), 0);  // the destructor closes
}

}  // namespace
