// The four moving jobs end to end on generated NTFS and FAT images: the peer
// checker passes, every file reads back through the peer tool as before, a
// second analysis agrees with the job's counts, Defrag lowers the fragmented count and
// Optimize packs the used space nearer the start.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <tuple>

#include "EndToEnd.h"
#include "map/TMapImage.h"
#include "map/TMapPng.h"
#include "map/TWunit_Painter.h"
#include "platform/fat/TFatImageMaker.h"
#include "platform/ntfs/TNtfsGenerator.h"
#include "testutil/TTempDir.h"

namespace {

struct TJobCase {
  const char* Name;
  std::vector<std::string> Args;  // after the command, before the drive
  bool Optimize;
};

const TJobCase Jobs[] = {
    {"Defrag", {"defrag"}, false},
    {"FastDefrag", {"defrag", "--fast"}, false},
    {"Optimize", {"optimize"}, true},
    {"FastOptimize", {"optimize", "--fast"}, true},
};

class EndToEnd : public ::testing::TestWithParam<std::tuple<TImageKind, int>> {
 protected:
  // One template per kind of image for the whole suite.
  static void SetUpTestSuite() {
    Dir = new TTempDir;
    for (TImageKind Kind : {TImageKind::Ntfs, TImageKind::Fat, TImageKind::Fat16})
      Templates[static_cast<int>(Kind)] =
          new TTemplate(MakeTemplate(Kind, Dir->File(std::string(KindName(Kind)) + "-template.img"), 7));
  }
  static void TearDownTestSuite() {
    for (auto*& T : Templates) {
      delete T;
      T = nullptr;
    }
    delete Dir;
    Dir = nullptr;
  }
  static TTempDir* Dir;
  static TTemplate* Templates[3];
  TTempDir AppDir;
};

TTempDir* EndToEnd::Dir = nullptr;
TTemplate* EndToEnd::Templates[3] = {nullptr, nullptr, nullptr};

TEST_P(EndToEnd, JobKeepsEveryFileAndDoesItsWork) {
  const auto [Kind, JobIndex] = GetParam();
  const TJobCase& Job = Jobs[JobIndex];
  const TTemplate& T = *Templates[static_cast<int>(Kind)];
  const std::string Image = AppDir.File("volume.img");
  CopyFile(T.Image, Image);
  const std::string App = AppDir.Path().string();
  ASSERT_EQ(RunTwdv(App, {"drive", "add", "G", Image}).Code, 0);
  const TLayout Before = MeasureLayout(Kind, Image);

  std::vector<std::string> Args = Job.Args;
  Args.insert(Args.begin() + 1, "G:");
  Args.insert(Args.end(), {"--json", "--quiet"});
  const TTwdvRun Ran = RunTwdv(App, Args);
  ASSERT_EQ(Ran.Code, 0) << Ran.Err;
  ASSERT_FALSE(Ran.Result.is_discarded()) << Ran.Err;
  const auto& J = Ran.Result;
  EXPECT_EQ(J["stopped"], false);

  std::string Report;
  EXPECT_TRUE(PeerCheckerPasses(Kind, Image, false, Report)) << Report;
  EXPECT_EQ(PeerChecksums(Kind, Image, T.Files), T.Sums);

  const TTwdvRun Again = RunTwdv(App, {"analyze", "G:", "--json", "--quiet"});
  ASSERT_EQ(Again.Code, 0) << Again.Err;
  const auto& A = Again.Result;
  EXPECT_EQ(A["files"], J["files"]);
  EXPECT_EQ(A["folders"], J["folders"]);
  // The job's count and list are what the volume holds after it.
  EXPECT_EQ(A["fragmented"], J["fragmented"]);
  EXPECT_EQ(A["fragmentedFiles"], J["fragmentedFiles"]);
  EXPECT_EQ(A["freeClusters"], J["freeClusters"]);

  const int FragmentedBefore = J["fragmentedBefore"].get<int>(), FragmentedAfter = A["fragmented"].get<int>();
  EXPECT_GT(FragmentedBefore, 0);
  EXPECT_LT(FragmentedAfter, FragmentedBefore);
  const TLayout After = MeasureLayout(Kind, Image);
  EXPECT_EQ(After.Used, Before.Used);
  if (Job.Optimize) {
    EXPECT_LT(After.MeanUsedLcn, Before.MeanUsedLcn);
  }
  std::printf(
      "[figures] %s %s: fragmented %d -> %d (job's count %d); mean used cluster %.1f -> %.1f; free clusters "
      "below the last "
      "used one %lld -> %lld; %lld ms\n",
      KindName(Kind), Job.Name, FragmentedBefore, FragmentedAfter, J["fragmented"].get<int>(),
      Before.MeanUsedLcn, After.MeanUsedLcn, static_cast<long long>(Before.FreeBelowLastUsed),
      static_cast<long long>(After.FreeBelowLastUsed), J["elapsedMs"].get<long long>());
}

// The map at the end of a job, the one a results window shows as "Drive
// After", shows free and used blocks as a fresh analysis draws them. The images
// are small enough for one cluster a block, so that every block is one cluster.
TEST(EndToEndMap, MapAfterAJobMatchesAFreshAnalysis) {
  TTempDir Dir;
  const std::string App = Dir.Path().string();
  for (TImageKind Kind : {TImageKind::Ntfs, TImageKind::Fat}) {
    const std::string Template = Dir.File(std::string(KindName(Kind)) + "-small.img");
    if (Kind == TImageKind::Ntfs) {
      TNtfsGenOptions O;
      O.Out = Template;
      O.Seed = 3;
      O.Size = 4ull << 20;
      O.ClusterSize = 2048;
      O.Files = 40;
      O.Folders = 4;
      O.FragmentedPercent = 40;
      O.ManyExtentFiles = 0;
      O.LargeFolders = 1;
      O.LargeFolderEntries = 30;
      GenerateNtfsImage(O);
    } else {
      TFatImageOptions O;
      O.Out = Template;
      O.Seed = 3;
      O.Size = 1152 * 1024;
      O.FatBits = 12;
      O.SectorsPerCluster = 1;
      O.Files = 60;
      O.Folders = 4;
      O.FragmentedPercent = 40;
      O.ManyFragmentFiles = 0;
      O.MaxFileSize = 8000;
      std::vector<TFatImageEntry> Made;
      std::string Why;
      ASSERT_TRUE(MakeFatImage(O, Made, Why)) << Why;
    }
    for (const char* Job : {"defrag", "optimize"}) {
      SCOPED_TRACE(std::string(KindName(Kind)) + " " + Job);
      const std::string Image = Dir.File("small.img");
      CopyFile(Template, Image);
      const TTwdvRun Ran =
          RunTwdv(App, {Job, Image, "--json", "--quiet", "--map-png", Dir.File("after.png")});
      ASSERT_EQ(Ran.Code, 0) << Ran.Err;
      ASSERT_GT(Ran.Result["defragmented"].get<int>(), 0);
      const TTwdvRun Fresh =
          RunTwdv(App, {"analyze", Image, "--json", "--quiet", "--map-png", Dir.File("fresh.png")});
      ASSERT_EQ(Fresh.Code, 0) << Fresh.Err;
      TMapImage After, Again;
      ASSERT_TRUE(LoadMapPng(Dir.File("after.png"), After));
      ASSERT_TRUE(LoadMapPng(Dir.File("fresh.png"), Again));
      ASSERT_EQ(After.Width(), Again.Width());
      ASSERT_EQ(After.Height(), Again.Height());
      int Blocks = 0, Differ = 0;
      for (std::int32_t Y = 4; Y + 4 < After.Height(); Y += 8)
        for (std::int32_t X = 4; X + 4 < After.Width(); X += 8, ++Blocks)
          Differ += (After.Pixel(X, Y) == FreeColor) != (Again.Pixel(X, Y) == FreeColor);
      EXPECT_GT(Blocks, 1000);
      EXPECT_EQ(Differ, 0) << "of " << Blocks << " blocks";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Jobs, EndToEnd,
                         ::testing::Combine(::testing::Values(TImageKind::Ntfs, TImageKind::Fat,
                                                              TImageKind::Fat16),
                                            ::testing::Values(0, 1, 2, 3)),
                         [](const auto& Info) {
                           return std::string(KindName(std::get<0>(Info.param))) + "_" +
                                  Jobs[std::get<1>(Info.param)].Name;
                         });

}  // namespace
