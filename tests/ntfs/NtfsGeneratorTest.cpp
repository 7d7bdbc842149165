// The test-volume generator: one seed, one layout.

#include <gtest/gtest.h>

#include "ntfs/NtfsTestUtil.h"
#include "platform/ntfs/TNtfsImageWriter.h"
#include "testutil/TTempDir.h"

namespace {

// Every file's and folder's runs, in path order.
std::map<std::string, std::vector<TNtfsRun>> Placement(const std::string& Image,
                                                       const TNtfsGenResult& Result) {
  // Runs are read through the image writer rather than a mounted volume and keyed by path, so two
  // maps compare equal only when every file and folder lies on the same clusters.
  TNtfsImageWriter Writer(Image);
  std::map<std::string, std::vector<TNtfsRun>> Runs;
  for (const auto* List : {&Result.FilePaths, &Result.FolderPaths})
    for (const std::string& Path : *List) Runs[Path] = Writer.Runs(Path);
  return Runs;
}

// Three images of the same size and counts are built. The two with seed 5 must match in names,
// fragmented sets, cluster placement and content, and seed 6 must give other file names.
TEST(NtfsGenerator, SameSeedSameLayoutOtherSeedOtherLayout) {
  TTempDir Dir;
  auto Make = [&](const std::string& Name, std::uint64_t Seed) {
    TNtfsGenOptions Options = SmallVolume(Dir.File(Name), Seed);
    Options.Files = 40;
    Options.LargeFolderEntries = 30;
    return GenerateNtfsImage(Options);
  };
  const TNtfsGenResult A = Make("a.img", 5), B = Make("b.img", 5), C = Make("c.img", 6);
  EXPECT_EQ(A.FilePaths, B.FilePaths);
  EXPECT_EQ(A.Fragmented, B.Fragmented);
  EXPECT_EQ(A.FragmentedFolders, B.FragmentedFolders);
  EXPECT_EQ(Placement(Dir.File("a.img"), A), Placement(Dir.File("b.img"), B));
  EXPECT_EQ(Checksums(Dir.File("a.img"), A.FilePaths), Checksums(Dir.File("b.img"), B.FilePaths));
  EXPECT_NE(A.FilePaths, C.FilePaths);
  // What the layout promises is there.
  EXPECT_FALSE(A.Fragmented.empty());
  EXPECT_FALSE(A.FragmentedFolders.empty());
  // The move tests draw their cases from these lists, for example the first sparse file and the
  // first fragmented file, so an empty list would leave them without a case.
  EXPECT_FALSE(A.AttributeLists.empty());
  EXPECT_FALSE(A.Sparse.empty());
  EXPECT_FALSE(A.Streams.empty());
  EXPECT_FALSE(A.ShortNames.empty());
  EXPECT_TRUE(NtfsfixPasses(Dir.File("a.img")));
  // Missing and Extra both zero means no cluster in use is marked free and none is marked used
  // without an owner.
  const TAccounting Accounting = CheckAccounting(Dir.File("a.img"));
  EXPECT_EQ(Accounting.Missing + Accounting.Extra, 0) << Accounting.Output;
}

}  // namespace
