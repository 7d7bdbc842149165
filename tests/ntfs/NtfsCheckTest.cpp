// The check before the first move: a damaged volume is refused without a
// single write, and clusters that a stopped move leaked are freed.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "ntfs/NtfsTestUtil.h"
#include "platform/ntfs/TNtfsCheck.h"
#include "platform/ntfs/TNtfsLib.h"
#include "platform/ntfs/TNtfsVolume.h"
#include "testutil/TTempDir.h"

namespace {

// Reads the whole image into one string so that a before-and-after comparison catches a write to
// any byte.
std::string ImageBytes(const std::string& Image) {
  std::ifstream In(Image, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

// Changes the image through the library, as another program would.
void WithLibrary(const std::string& Image, const std::function<void(ntfs_volume*)>& Change) {
  ntfs_volume* Vol = ntfs_mount(Image.c_str(), NTFS_MNT_NONE);
  ASSERT_NE(Vol, nullptr);
  Change(Vol);
  // The library mount is unmounted without forcing, so the change is written to the image before
  // the test goes on.
  ntfs_umount(Vol, FALSE);
}

// The template image is generated once per suite; each test copies it into its own directory, so
// damage done by one test never reaches another.
class NtfsCheck : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Dir = new TTempDir;
    Template = Dir->File("template.img");
    TNtfsGenOptions Options = SmallVolume(Template, 53);
    Options.Files = 30;
    // Layout and Dir live on the heap so they last for the whole suite, and they are deleted in
    // TearDownTestSuite.
    Layout = new TNtfsGenResult(GenerateNtfsImage(Options));
  }
  static void TearDownTestSuite() {
    delete Layout;
    delete Dir;
  }
  void SetUp() override {
    Image = Work.File("v.img");
    std::filesystem::copy_file(Template, Image);
  }
  // Opens a read-only volume just long enough to list a file's runs; it is closed on return,
  // before the library mounts the image.
  std::vector<TNtfsRun> Runs(const std::string& File) {
    TNtfsOptions Options;
    Options.ReadOnly = true;
    TNtfsVolume Volume('C', Image, Options);
    return Volume.RunsOf("C:\\" + File);
  }

  static TTempDir* Dir;
  static std::string Template;
  static TNtfsGenResult* Layout;
  TTempDir Work;
  std::string Image;
};
TTempDir* NtfsCheck::Dir = nullptr;
std::string NtfsCheck::Template;
TNtfsGenResult* NtfsCheck::Layout = nullptr;

// A fresh copy must pass the check, free no clusters and write nothing to the device.
TEST_F(NtfsCheck, GeneratedVolumeIsSoundAndLeaksNothing) {
  TNtfsVolume Volume('C', Image);
  ASSERT_TRUE(Volume.Mounted()) << Volume.MountError();
  const TMoveCheck Check = Volume.CheckBeforeMoves();
  EXPECT_TRUE(Check.Ok()) << Check.Message;
  EXPECT_EQ(Volume.LeakedClustersFreed(), 0);
  EXPECT_EQ(Volume.DeviceWrites(), 0);
}

TEST_F(NtfsCheck, DamageIsRefusedBeforeAnyWrite) {
  // The first fragmented file is used because its runs lie in the image's data area.
  const std::string File = Layout->Fragmented.front();
  struct TCase {
    const char* Why;
    std::function<void()> Damage;
    const char* Says;
  };
  const std::vector<TCase> Cases = {
      {"a file's clusters marked free in $Bitmap",
       [&] {
         const auto R = Runs(File);
         ASSERT_FALSE(R.empty());
         // Clearing the first run's bits leaves clusters that a file owns but that $Bitmap calls
         // free.
         WithLibrary(Image,
                     [&](ntfs_volume* Vol) { ntfs_bitmap_clear_run(Vol->lcnbmp_na, R[0].Lcn, R[0].Length); });
       },
       "marked free in $Bitmap"},
      {"the dirty flag",
       [&] {
         WithLibrary(Image,
                     [](ntfs_volume* Vol) { ntfs_volume_write_flags(Vol, Vol->flags | VOLUME_IS_DIRTY); });
       },
       "marked dirty"},
      {"an MFT record in use that cannot be read",
       [&] {
         std::int64_t Record = -1;
         WithLibrary(Image, [&](ntfs_volume* Vol) {
           std::string Unix = "/" + File;
           std::replace(Unix.begin(), Unix.end(), '\\', '/');
           ntfs_inode* Ni = ntfs_pathname_to_inode(Vol, nullptr, Unix.c_str());
           if (!Ni) return;
           Record = static_cast<std::int64_t>(Ni->mft_no);
           ntfs_inode_close(Ni);
           // The update sequence number at the end of the record's first sector no longer matches.
           const std::uint8_t Stray[2] = {0x5A, 0x5A};
           // This writes the last two bytes of the record's first sector; with 1024-byte records
           // and 512-byte sectors, record R's bytes start at R*1024+510.
           ntfs_attr_pwrite(Vol->mft_na, Record * Vol->mft_record_size + Vol->sector_size - 2, 2, Stray);
         });
         // Record stays -1 when the path lookup fails, so this confirms that the damage was really
         // written.
         ASSERT_GT(Record, 0);
       },
       "cannot be read"},
  };
  for (const TCase& Case : Cases) {
    // The copy must overwrite, since SetUp and earlier cases have already put an image here.
    std::filesystem::copy_file(Template, Image, std::filesystem::copy_options::overwrite_existing);
    Case.Damage();
    const std::string Damaged = ImageBytes(Image);
    {
      TNtfsVolume Volume('C', Image);
      ASSERT_TRUE(Volume.Mounted()) << Case.Why << ": " << Volume.MountError();
      const TMoveCheck Check = Volume.CheckBeforeMoves();
      EXPECT_EQ(Check.Refusal, TMoveRefusal::Damaged) << Case.Why << ": " << Check.Message;
      EXPECT_NE(Check.Message.find(Case.Says), std::string::npos) << Case.Why << ": " << Check.Message;
      EXPECT_NE(Check.Message.find("ntfsfix"), std::string::npos) << Case.Why;
      const THandle V = Volume.OpenVolume("\\\\.\\C:");
      const THandle F = Volume.CreateFile("C:\\" + Layout->FilePaths.back(), GENERIC_READ, FILE_SHARE_READ,
                                          OPEN_EXISTING, 0);
      // Even after the refusal, a one-cluster move request to cluster 4000 has to fail on this
      // volume.
      EXPECT_NE(Volume.MoveFile(V, {F, 0, 4000, 1}), ERROR_SUCCESS) << Case.Why;
      EXPECT_EQ(Volume.DeviceWrites(), 0) << Case.Why;
    }
    // The comparison runs after the volume's scope ends, so all of its handles are closed by then.
    EXPECT_TRUE(ImageBytes(Image) == Damaged) << Case.Why << ": the image was written";
  }
}

TEST_F(NtfsCheck, LeakedClustersAreFreedByTheNextMovingJob) {
  // Clusters marked used that nothing owns, as a stopped move leaves them.
  WithLibrary(Image,
              [](ntfs_volume* Vol) { ntfs_bitmap_set_run(Vol->lcnbmp_na, Vol->nr_clusters - 100, 7); });
  const std::map<std::string, std::uint64_t> Before = Checksums(Image, Layout->FilePaths);
  ASSERT_EQ(CheckAccounting(Image).Extra, 7);
  {
    TNtfsOptions Reading;
    Reading.ReadOnly = true;
    TNtfsVolume Volume('C', Image, Reading);
    // A read-only volume is refused before anything else, since freeing leaked clusters needs
    // write access.
    EXPECT_EQ(Volume.CheckBeforeMoves().Refusal, TMoveRefusal::ReadOnly);
  }
  {
    TNtfsVolume Volume('C', Image);
    EXPECT_TRUE(Volume.CheckBeforeMoves().Ok());
    // A writable volume passes the check and frees exactly the 7 clusters marked above.
    EXPECT_EQ(Volume.LeakedClustersFreed(), 7);
  }
  const TAccounting After = CheckAccounting(Image);
  EXPECT_EQ(After.Extra, 0) << After.Output;
  EXPECT_EQ(After.Missing, 0) << After.Output;
  EXPECT_TRUE(NtfsfixPasses(Image));
  // Freeing the leaked clusters must leave every file's contents unchanged.
  EXPECT_EQ(Checksums(Image, Layout->FilePaths), Before);
}

TEST(NtfsRecordRuns, MappingPairsOfCraftedRecords) {
  // A record with one non-resident attribute whose pairs are given, then the end marker.
  auto Record = [](const std::vector<std::uint8_t>& Pairs) {
    std::vector<std::uint8_t> R(1024, 0);
    R[20] = 56;  // first attribute
    // The attribute holds a 64-byte header, the pairs and one zero byte, rounded up to 8: for 7
    // pair bytes, 64+7+1=72 stays 72.
    const std::size_t Length = (64 + Pairs.size() + 1 + 7) & ~std::size_t{7};
    R[56 + 4] = static_cast<std::uint8_t>(Length);
    R[56 + 8] = 1;    // non-resident
    R[56 + 32] = 64;  // mapping pairs offset
    std::copy(Pairs.begin(), Pairs.end(), R.begin() + 56 + 64);
    for (int K = 0; K < 4; ++K) R[56 + Length + K] = 0xFF;
    const std::size_t InUse = 56 + Length + 8;
    R[24] = static_cast<std::uint8_t>(InUse);
    R[25] = static_cast<std::uint8_t>(InUse >> 8);
    return R;
  };
  struct TCase {
    const char* Why;
    std::vector<std::uint8_t> Pairs;
    bool Sound;
    std::vector<std::pair<std::int64_t, std::int64_t>> Runs;
  };
  // Each run's offset is relative to the previous run's start, so a negative step puts the second
  // run at 4080 after 4096; a hole adds no run.
  const std::vector<TCase> Cases = {
      {"two runs, the second before the first",
       {0x21, 0x08, 0x00, 0x10, 0x11, 0x04, 0xF0},
       true,
       {{4096, 8}, {4080, 4}}},
      {"a hole between runs", {0x11, 0x02, 0x20, 0x01, 0x05, 0x11, 0x03, 0x10}, true, {{32, 2}, {48, 3}}},
      {"a run before cluster 0", {0x11, 0x02, 0xF0}, false, {}},
      {"pairs past the attribute", {0x44, 0x01}, false, {}},
  };
  for (const TCase& Case : Cases) {
    std::vector<std::pair<std::int64_t, std::int64_t>> Got;
    const auto R = Record(Case.Pairs);
    EXPECT_EQ(ForEachRecordRun(R.data(), R.size(),
                               [&](std::int64_t Lcn, std::int64_t Run) { Got.emplace_back(Lcn, Run); }),
              Case.Sound)
        << Case.Why;
    // Runs are compared only where the record is expected to be sound.
    if (Case.Sound) {
      EXPECT_EQ(Got, Case.Runs) << Case.Why;
    }
  }
}

}  // namespace
