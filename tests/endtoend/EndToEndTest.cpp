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
    for (TImageKind Kind : {TImageKind::Ntfs, TImageKind::Fat})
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
  static TTemplate* Templates[2];
  TTempDir AppDir;
};

TTempDir* EndToEnd::Dir = nullptr;
TTemplate* EndToEnd::Templates[2] = {nullptr, nullptr};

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
  // The job lowers its count for every file a strategy reports done; a file
  // whose extents were all too long for the free runs on offer counts as done
  // yet stays fragmented, so the second analysis may find a few more.
  EXPECT_GE(A["fragmented"].get<int>(), J["fragmented"].get<int>()) << A["fragmentedFiles"].dump();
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
      "[figures] %s %s: fragmented %d -> %d (job's count %d); mean used cluster %.1f -> %.1f; free clusters below the last "
      "used one %lld -> %lld; %lld ms\n",
      KindName(Kind), Job.Name, FragmentedBefore, FragmentedAfter, J["fragmented"].get<int>(),
      Before.MeanUsedLcn, After.MeanUsedLcn, static_cast<long long>(Before.FreeBelowLastUsed),
      static_cast<long long>(After.FreeBelowLastUsed), J["elapsedMs"].get<long long>());
}

INSTANTIATE_TEST_SUITE_P(Jobs, EndToEnd,
                         ::testing::Combine(::testing::Values(TImageKind::Ntfs, TImageKind::Fat),
                                            ::testing::Values(0, 1, 2, 3)),
                         [](const auto& Info) {
                           return std::string(KindName(std::get<0>(Info.param))) + "_" +
                                  Jobs[std::get<1>(Info.param)].Name;
                         });

}  // namespace
