// The record cache on a device of bytes in memory (read counting), and the
// back end's record requests through it on a generated image: corrupt update
// sequences, the library's reads, and moves that rewrite records.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "NtfsTestUtil.h"
#include "platform/ntfs/TNtfsRecordCache.h"
#include "platform/ntfs/TNtfsVolume.h"
#include "testutil/TTempDir.h"

namespace {

constexpr std::int64_t RecordSize = 1024;
constexpr std::int64_t ClusterSize = 4096;

// A device whose MFT lies in the given runs; record R is filled with R's low byte
// and starts with R as a 64-bit number.
struct TFakeDevice {
  std::vector<std::uint8_t> Bytes;
  std::vector<TNtfsRun> Runs;
  std::int64_t Reads = 0;

  TFakeDevice(std::vector<TNtfsRun> MftRuns, std::int64_t Clusters)
      : Bytes(Clusters * ClusterSize), Runs(MftRuns) {
    for (const TNtfsRun& Run : Runs)
      for (std::int64_t B = 0; B < Run.Length * ClusterSize; ++B) {
        const std::int64_t MftByte = Run.Vcn * ClusterSize + B;
        const std::int64_t R = MftByte / RecordSize;
        const auto At = static_cast<std::size_t>(Run.Lcn * ClusterSize + B);
        if (At >= Bytes.size()) break;  // a run past the device's end
        auto& Byte = Bytes[At];
        Byte = MftByte % RecordSize < 8 ? static_cast<std::uint8_t>(R >> (8 * (MftByte % RecordSize)))
                                        : static_cast<std::uint8_t>(R);
      }
  }
  std::int64_t DeviceOf(std::int64_t Record) const {
    const std::int64_t Vcn = Record * RecordSize / ClusterSize;
    for (const TNtfsRun& Run : Runs)
      if (Vcn >= Run.Vcn && Vcn < Run.Vcn + Run.Length)
        return (Run.Lcn + Vcn - Run.Vcn) * ClusterSize + Record * RecordSize % ClusterSize;
    return -1;
  }
  TNtfsRecordCache Cache(std::int64_t Records, std::int64_t PieceBytes, std::size_t Lone = 8) {
    return TNtfsRecordCache(
        RecordSize, Records, Runs, ClusterSize,
        [this](std::int64_t Offset, std::int64_t Count, std::uint8_t* Out) {
          ++Reads;
          if (Offset < 0 || Offset + Count > static_cast<std::int64_t>(Bytes.size())) return false;
          std::memcpy(Out, Bytes.data() + Offset, static_cast<std::size_t>(Count));
          return true;
        },
        PieceBytes, Lone);
  }
};

std::int64_t NumberIn(const std::vector<std::uint8_t>& Record) {
  std::int64_t R = 0;
  std::memcpy(&R, Record.data(), 8);
  return R;
}

// The MFT in three runs, out of order on the device: 16 + 8 + 8 clusters = 128 records.
std::vector<TNtfsRun> ThreeRuns() {
  return {{0, 100, 16}, {16, 20, 8}, {24, 300, 8}};
}

TEST(NtfsRecordCache, AScanInOrderReadsEachRecordOnceInLargePieces) {
  struct TCase {
    std::int64_t PieceBytes;
    std::int64_t DeviceReads;  // a piece that spans runs takes one read per run
  };
  for (const TCase& Case : {TCase{64 << 10, 3}, TCase{32 << 10, 4}, TCase{1 << 20, 3}}) {
    TFakeDevice Device(ThreeRuns(), 400);
    TNtfsRecordCache Cache = Device.Cache(128, Case.PieceBytes);
    std::vector<std::uint8_t> Out(RecordSize);
    for (std::int64_t R = 0; R < 128; ++R) {
      ASSERT_TRUE(Cache.Read(R, Out.data())) << R;
      ASSERT_EQ(NumberIn(Out), R);
      ASSERT_EQ(Out[RecordSize - 1], static_cast<std::uint8_t>(R));
    }
    EXPECT_EQ(Cache.DeviceBytes(), 128 * RecordSize) << Case.PieceBytes;
    EXPECT_EQ(Device.Reads, Case.DeviceReads) << Case.PieceBytes;
    EXPECT_FALSE(Cache.Read(128, Out.data()));
    EXPECT_FALSE(Cache.Read(-1, Out.data()));
  }
}

TEST(NtfsRecordCache, RecordsOutOfOrderAreReadAloneAndKept) {
  TFakeDevice Device(ThreeRuns(), 400);
  TNtfsRecordCache Cache = Device.Cache(128, 16 * RecordSize, 2);
  std::vector<std::uint8_t> Out(RecordSize);
  ASSERT_TRUE(Cache.Read(40, Out.data()));  // the first piece: 32..47
  EXPECT_EQ(Cache.DeviceBytes(), 16 * RecordSize);
  // Far behind and far ahead of the piece: one record each, the piece stays.
  ASSERT_TRUE(Cache.Read(3, Out.data()));
  EXPECT_EQ(NumberIn(Out), 3);
  ASSERT_TRUE(Cache.Read(120, Out.data()));
  EXPECT_EQ(NumberIn(Out), 120);
  EXPECT_EQ(Cache.DeviceBytes(), 18 * RecordSize);
  for (std::int64_t R : {3, 120, 41, 47}) {
    ASSERT_TRUE(Cache.Read(R, Out.data()));
    EXPECT_EQ(NumberIn(Out), R);
  }
  EXPECT_EQ(Cache.DeviceBytes(), 18 * RecordSize);
  // A third lone record pushes out the one used longest ago (3, not 120).
  ASSERT_TRUE(Cache.Read(100, Out.data()));
  ASSERT_TRUE(Cache.Read(120, Out.data()));
  EXPECT_EQ(Cache.DeviceBytes(), 19 * RecordSize);
  ASSERT_TRUE(Cache.Read(3, Out.data()));
  EXPECT_EQ(Cache.DeviceBytes(), 20 * RecordSize);
  // The record after the piece moves the piece on.
  ASSERT_TRUE(Cache.Read(48, Out.data()));
  EXPECT_EQ(Cache.DeviceBytes(), 36 * RecordSize);
}

TEST(NtfsRecordCache, ServesWholeRecordDeviceReadsAndFollowsWrites) {
  TFakeDevice Device(ThreeRuns(), 400);
  TNtfsRecordCache Cache = Device.Cache(128, 16 * RecordSize);
  std::vector<std::uint8_t> Out(2 * RecordSize);
  // Records 64..65 (second run): served, and equal to the device's bytes.
  const std::int64_t At = Device.DeviceOf(64);
  ASSERT_TRUE(Cache.ServeDevice(At, 2 * RecordSize, Out.data()));
  EXPECT_EQ(std::memcmp(Out.data(), Device.Bytes.data() + At, 2 * RecordSize), 0);
  // Part of a record, bytes outside the MFT, a read across the run's end: left to the device.
  EXPECT_FALSE(Cache.ServeDevice(At + 8, RecordSize, Out.data()));
  EXPECT_FALSE(Cache.ServeDevice(0, RecordSize, Out.data()));
  EXPECT_FALSE(Cache.ServeDevice(Device.DeviceOf(95), 2 * RecordSize, Out.data()));

  // A write over a record in the piece and one over a lone record.
  std::vector<std::uint8_t> New(100, 0xEE);
  ASSERT_TRUE(Cache.Read(3, Out.data()));
  Cache.NoteWrite(At + RecordSize - 50, static_cast<std::int64_t>(New.size()), New.data());
  Cache.NoteWrite(Device.DeviceOf(3) + 10, 4, New.data());
  const std::int64_t Before = Cache.DeviceBytes();
  ASSERT_TRUE(Cache.Read(64, Out.data()));
  EXPECT_EQ(NumberIn(Out), 64);
  EXPECT_EQ(Out[RecordSize - 51], 64);
  EXPECT_EQ(Out[RecordSize - 50], 0xEE);
  ASSERT_TRUE(Cache.Read(65, Out.data()));
  EXPECT_EQ(Out[0], 0xEE);
  EXPECT_EQ(Out[49], 0xEE);
  EXPECT_EQ(Out[50], 65);  // the write ended 50 bytes in
  ASSERT_TRUE(Cache.Read(3, Out.data()));
  EXPECT_EQ(Out[9], 3);
  EXPECT_EQ(Out[10], 0xEE);
  EXPECT_EQ(Out[14], 3);
  EXPECT_EQ(Cache.DeviceBytes(), Before);
}

TEST(NtfsRecordCache, AFailedReadIsAFailure) {
  TFakeDevice Device({{0, 100, 16}, {16, 500, 16}}, 400);  // the second run lies past the device's end
  TNtfsRecordCache Cache = Device.Cache(128, 32 << 10);
  std::vector<std::uint8_t> Out(RecordSize);
  EXPECT_TRUE(Cache.Read(5, Out.data()));
  EXPECT_FALSE(Cache.Read(64, Out.data()));
  EXPECT_FALSE(Cache.ServeDevice(500 * ClusterSize, RecordSize, Out.data()));
}

// ------------------------------------------------------------ back end

class NtfsRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    Image = Dir.File("records.img");
    Layout = GenerateNtfsImage(SmallVolume(Image, 21));
  }
  // The stored record R of the image file, as found through the $MFT's first run.
  std::vector<std::uint8_t> StoredRecord(std::int64_t R, std::int64_t MftStart) {
    std::ifstream In(Image, std::ios::binary);
    std::vector<std::uint8_t> Bytes(RecordSize);
    In.seekg(MftStart + R * RecordSize);
    In.read(reinterpret_cast<char*>(Bytes.data()), RecordSize);
    return Bytes;
  }
  TTempDir Dir;
  std::string Image;
  TNtfsGenResult Layout;
};

TEST_F(NtfsRecords, ACorruptUpdateSequenceIsAnError) {
  std::int64_t MftStart = 0;
  std::int64_t Spoilt = -1;  // a user record in use, with records in use on both sides
  {
    TNtfsVolume Volume('N', Image);
    ASSERT_TRUE(Volume.Mounted()) << Volume.MountError();
    const THandle V = Volume.OpenVolume("\\\\.\\N:");
    NTFS_VOLUME_DATA_BUFFER Data{};
    ASSERT_EQ(Volume.GetNtfsVolumeData(V, Data), ERROR_SUCCESS);
    MftStart = Data.MftStartLcn * Data.BytesPerCluster;
    std::vector<std::uint8_t> Out(8192);
    auto InUse = [&](std::int64_t R) {
      return Volume.GetNtfsFileRecord(V, R, Out.data(), 8192) == ERROR_SUCCESS &&
             reinterpret_cast<const NTFS_FILE_RECORD_OUTPUT_BUFFER*>(Out.data())->FileReferenceNumber == R;
    };
    for (std::int64_t R = 25; R < 200 && Spoilt < 0; ++R)
      if (InUse(R - 1) && InUse(R) && InUse(R + 1)) Spoilt = R;
  }
  ASSERT_GE(Spoilt, 0);
  // Spoil the check value at the end of the record's first sector.
  ASSERT_EQ(std::memcmp(StoredRecord(Spoilt, MftStart).data(), "FILE", 4), 0);
  {
    std::fstream Out(Image, std::ios::binary | std::ios::in | std::ios::out);
    Out.seekp(MftStart + Spoilt * RecordSize + 510);
    const char Bad[2] = {'\x5A', '\xA5'};
    Out.write(Bad, 2);
  }
  TNtfsOptions Options;
  Options.ReadOnly = true;
  TNtfsVolume Volume('N', Image, Options);
  ASSERT_TRUE(Volume.Mounted()) << Volume.MountError();
  const THandle V = Volume.OpenVolume("\\\\.\\N:");
  std::vector<std::uint8_t> Out(8192);
  EXPECT_EQ(Volume.GetNtfsFileRecord(V, Spoilt, Out.data(), 8192), ERROR_FILE_CORRUPT);
  // The neighbours still read, and the record stays bad when asked again.
  EXPECT_EQ(Volume.GetNtfsFileRecord(V, Spoilt - 1, Out.data(), 8192), ERROR_SUCCESS);
  EXPECT_EQ(Volume.GetNtfsFileRecord(V, Spoilt + 1, Out.data(), 8192), ERROR_SUCCESS);
  EXPECT_EQ(Volume.GetNtfsFileRecord(V, Spoilt, Out.data(), 8192), ERROR_FILE_CORRUPT);
}

TEST_F(NtfsRecords, RecordsAfterAMoveShowTheNewRuns) {
  ASSERT_FALSE(Layout.Fragmented.empty());
  const std::string File = Layout.Fragmented.front();
  TNtfsVolume Volume('N', Image);
  ASSERT_TRUE(Volume.Mounted()) << Volume.MountError();
  const THandle V = Volume.OpenVolume("\\\\.\\N:");
  NTFS_VOLUME_DATA_BUFFER Data{};
  ASSERT_EQ(Volume.GetNtfsVolumeData(V, Data), ERROR_SUCCESS);
  std::vector<std::uint8_t> Out(8192);
  // Read every record first, so that all of them sit in the cache.
  const std::int64_t Records = Data.MftValidDataLength / RecordSize;
  for (std::int64_t R = 0; R < Records; ++R) Volume.GetNtfsFileRecord(V, R, Out.data(), 8192);

  const THandle H =
      Volume.CreateFile("N:\\" + File, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
  ASSERT_TRUE(IsValidHandle(H));
  const std::vector<TNtfsRun> Before = RetrievedRuns(Volume, H);
  std::int64_t Clusters = 0;
  for (const TNtfsRun& Run : Before) Clusters += Run.Length;
  // A free stretch for the whole file near the end of the volume.
  std::int64_t Target = -1;
  std::vector<std::uint8_t> Bits(16 + (Data.TotalClusters + 7) / 8);
  ASSERT_EQ(Volume.GetVolumeBitmap(V, 0, Bits.data(), static_cast<std::uint32_t>(Bits.size())),
            ERROR_SUCCESS);
  for (std::int64_t L = Data.TotalClusters - 1, Free = 0; L >= 0 && Target < 0; --L) {
    Free = (Bits[16 + L / 8] >> (L % 8)) & 1 ? 0 : Free + 1;
    if (Free == Clusters) Target = L;
  }
  ASSERT_GE(Target, 0);
  MOVE_FILE_DATA Move{H, 0, Target, static_cast<std::uint32_t>(Clusters)};
  ASSERT_EQ(Volume.MoveFile(V, Move), ERROR_SUCCESS);

  // The record request and the retrieval (the library's own read) both see the move.
  const std::vector<TNtfsRun> After = RetrievedRuns(Volume, H);
  ASSERT_EQ(After.size(), 1u);
  EXPECT_EQ(After[0].Lcn, Target);
  bool Found = false;
  for (std::int64_t K = 16; K < Records && !Found; ++K) {
    if (Volume.GetNtfsFileRecord(V, K, Out.data(), 8192) != ERROR_SUCCESS) continue;
    const auto* Buffer = reinterpret_cast<const NTFS_FILE_RECORD_OUTPUT_BUFFER*>(Out.data());
    if (Buffer->FileReferenceNumber != K) continue;
    // A non-resident unnamed data attribute whose only run starts at Target.
    const std::uint8_t* Bytes = Buffer->FileRecordBuffer;
    for (std::size_t At = Bytes[20] | Bytes[21] << 8; At + 16 < RecordSize;) {
      const std::uint32_t Type = Bytes[At] | Bytes[At + 1] << 8 | Bytes[At + 2] << 16 |
                                 static_cast<std::uint32_t>(Bytes[At + 3]) << 24;
      const std::uint32_t Length = Bytes[At + 4] | Bytes[At + 5] << 8;
      if (Type == 0xFFFFFFFFu || Length == 0) break;
      if (Type == 0x80 && Bytes[At + 8] && Bytes[At + 9] == 0) {
        const std::size_t Runs = At + (Bytes[At + 32] | Bytes[At + 33] << 8);
        const int L = Bytes[Runs] & 15, O = Bytes[Runs] >> 4;
        std::int64_t Lcn = 0;
        for (int K2 = O - 1; K2 >= 0; --K2) Lcn = (Lcn << 8) | Bytes[Runs + 1 + L + K2];
        if (Lcn == Target && Bytes[Runs + 1 + L + O] == 0) Found = true;
      }
      At += Length;
    }
  }
  EXPECT_TRUE(Found) << "no record shows the moved file's new run";
  Volume.CloseHandle(H);
}

}  // namespace
