// The FAT back end on generated FAT12, FAT16 and FAT32 images, checked against
// the peer tools (fsck.fat -n, mcopy).

#include <algorithm>
#include <map>
#include <set>

#include "fat/FatTestUtil.h"
#include "platform/TWStrings.h"
#include "testutil/TTempDir.h"

namespace {

// One parameter of the suite: the FAT width in bits and the image size in bytes.
struct TKind {
  int Bits;
  std::uint64_t Size;
};

// Everything except the image path, width, size and seed is fixed. Because of that, a given seed
// and kind always ask the image maker for the same layout.
TFatImageOptions OptionsFor(const TKind& Kind, const std::string& Image, std::uint64_t Seed) {
  TFatImageOptions O;
  O.Out = Image;
  O.Seed = Seed;
  O.Size = Kind.Size;
  O.FatBits = Kind.Bits;
  // One sector per cluster keeps clusters as small as possible, so the fragmented files are split
  // over many extents.
  O.SectorsPerCluster = 1;
  O.Files = 60;
  O.Folders = 12;
  O.FragmentedPercent = 40;
  O.MaxFileSize = 16 << 10;
  return O;
}

class FatVolumeTest : public ::testing::TestWithParam<TKind> {
 protected:
  void SetUp() override {
    Image = Dir.File("volume.img");
    std::string Why;
    // Seed 7 for every test. An ASSERT in SetUp skips the test body when the image cannot be made.
    ASSERT_TRUE(MakeFatImage(OptionsFor(GetParam(), Image, 7), Made, Why)) << Why;
  }
  TTempDir Dir;
  std::string Image;
  std::vector<TFatImageEntry> Made;
};

// Each UTF-16 code unit goes through FoldCase. Entries are opened by this form to show that name
// lookup does not depend on the case the image stores.
std::string Upper(const std::string& S) {
  std::u16string W = Utf8ToUtf16(S);
  for (auto& C : W) C = static_cast<char16_t>(FoldCase(C));
  return Utf16ToUtf8(W);
}

TEST_P(FatVolumeTest, GeneratedImageIsCleanAndReadsBack) {
  ExpectImageIntact(Image, Made);
}

TEST_P(FatVolumeTest, AnswersForEveryEntryAsTheImageHoldsIt) {
  TOpenFat Fat(Image);
  ASSERT_TRUE(IsValidHandle(Fat.Volume)) << Fat.Control->OpenErrorText();
  const auto& Geo = Fat.Control->Geometry();
  std::string Label, FsName;
  ASSERT_EQ(Fat.Control->GetVolumeInformation("f:\\", Label, FsName), ERROR_SUCCESS);
  EXPECT_EQ(Label, "TWDVTEST");
  // FAT12 and FAT16 both report the name "FAT"; only FAT32 has its own name.
  EXPECT_EQ(FsName, GetParam().Bits == 32 ? "FAT32" : "FAT");
  EXPECT_EQ(Geo.Type, GetParam().Bits == 12   ? TFatType::Fat12
                      : GetParam().Bits == 16 ? TFatType::Fat16
                                              : TFatType::Fat32);

  const auto Used = Fat.Used();
  ASSERT_EQ(Used.size(), Geo.ClusterCount);
  std::uint32_t Spc, Bps, Free, Total;
  ASSERT_EQ(Fat.Control->GetDiskFreeSpace("F:\\", Spc, Bps, Free, Total), ERROR_SUCCESS);
  EXPECT_EQ(Total, Geo.ClusterCount);
  // The free count reported for the volume must equal the false entries of the bitmap.
  EXPECT_EQ(Free, static_cast<std::uint32_t>(std::count(Used.begin(), Used.end(), false)));

  // Every entry opens by its upper-cased path, has its size, and owns used clusters no other entry owns.
  std::set<std::int64_t> Owned;
  std::map<std::string, std::size_t> ChildCount;
  std::size_t MaxExtents = 0;
  for (const auto& Entry : Made) {
    const THandle File = Fat.Open(Upper(Entry.Path));
    ASSERT_TRUE(IsValidHandle(File)) << Entry.Path;
    // Preset to 1, so that a high word left unwritten would show up as a failure.
    std::uint32_t High = 1;
    EXPECT_EQ(Fat.Control->GetFileSize(File, &High), Entry.Size) << Entry.Path;
    EXPECT_EQ(High, 0u);
    const auto Extents = Fat.Extents(File);
    std::int64_t Clusters = 0;
    for (const auto& [Lcn, Length] : Extents) {
      Clusters += Length;
      // Every cluster of every extent must lie inside the volume and be marked used. Owned rejects
      // a second entry claiming the same cluster.
      for (std::int64_t K = Lcn; K < Lcn + Length; ++K) {
        ASSERT_TRUE(K >= 0 && K < static_cast<std::int64_t>(Used.size()) && Used[static_cast<std::size_t>(K)])
            << Entry.Path;
        EXPECT_TRUE(Owned.insert(K).second) << Entry.Path << " shares cluster " << K;
      }
    }
    // A file's extents must cover its size rounded up to whole clusters. Example: 1000 bytes with
    // 512-byte clusters needs 2 clusters.
    if (!Entry.Folder)
      EXPECT_EQ(Clusters,
                static_cast<std::int64_t>((Entry.Size + Geo.BytesPerCluster - 1) / Geo.BytesPerCluster))
          << Entry.Path;
    else
      EXPECT_GE(Clusters, 1) << Entry.Path;
    MaxExtents = std::max(MaxExtents, Extents.size());
    Fat.Control->CloseHandle(File);
    const auto Slash = Entry.Path.rfind('\\');
    // Each entry is counted under its parent path, with "" for the root, to give the listing sizes
    // checked below.
    ++ChildCount[Slash == std::string::npos ? "" : Entry.Path.substr(0, Slash)];
  }
  EXPECT_GE(MaxExtents, 100u) << "the file with many fragments";

  // Listings: ".", "..", then exactly the generated children.
  for (const auto& [Folder, Count] : ChildCount) {
    TFindData Data;
    // For the root, the pattern is "F:\*.*" without a doubled separator.
    const THandle Find =
        Fat.Control->FindFirstFile("F:\\" + Folder + (Folder.empty() ? "" : "\\") + "*.*", Data);
    ASSERT_TRUE(IsValidHandle(Find)) << Folder;
    std::vector<std::string> Names{Data.FileName};
    while (Fat.Control->FindNextFile(Find, Data)) Names.push_back(Data.FileName);
    Fat.Control->FindClose(Find);
    ASSERT_GE(Names.size(), 2u);
    EXPECT_EQ(Names[0], ".");
    EXPECT_EQ(Names[1], "..");
    // After the two dot entries, the listing must hold exactly the generated children, no more and
    // no fewer.
    EXPECT_EQ(Names.size() - 2, Count) << Folder;
  }
}

TEST_P(FatVolumeTest, RandomMovesKeepEveryFileIntact) {
  {
    // Batches commit inside the requests that make them due (by size or by
    // the clusters they hold back), never in between: a refused request must
    // leave the bitmap exactly as it was.
    TFatOptions Options;
    // The age limit is set far beyond the run, so only pending size or held clusters can make a
    // batch due.
    Options.Limits.MaxPendingBytes = 256 << 10;
    Options.Limits.MaxAge = std::chrono::hours(1);
    TOpenFat Fat(Image, Options);
    ASSERT_TRUE(IsValidHandle(Fat.Volume));
    // Seed 99 and 1500 requests with Check set; the counts below make sure both outcomes occur
    // often.
    const TMoveStats Stats = RandomMoves(Fat, Made, 99, 1500, true);
    EXPECT_GT(Stats.Done, 500);
    EXPECT_GT(Stats.Refused, 100);
  }
  // Runs after the scope closes the volume, so the image is judged only once its handle is gone.
  ExpectImageIntact(Image, Made);
  // A fresh reading of the image agrees with the bitmap the moves kept.
  TOpenFat Again(Image);
  std::string Report;
  ASSERT_TRUE(IsValidHandle(Again.Volume));
  const auto Used = Again.Used();
  std::uint32_t Spc, Bps, Free, Total;
  ASSERT_EQ(Again.Control->GetDiskFreeSpace("F:\\", Spc, Bps, Free, Total), ERROR_SUCCESS);
  EXPECT_EQ(Free, static_cast<std::uint32_t>(std::count(Used.begin(), Used.end(), false)));
}

// Test names become Fat12, Fat16 and Fat32, with images of 2, 16 and 40 MiB.
INSTANTIATE_TEST_SUITE_P(Types, FatVolumeTest,
                         ::testing::Values(TKind{12, 2 << 20}, TKind{16, 16 << 20}, TKind{32, 40 << 20}),
                         [](const auto& Info) { return "Fat" + std::to_string(Info.param.Bits); });

}  // namespace
