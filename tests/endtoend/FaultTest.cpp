// Defrag and Optimize killed with SIGKILL at random instants, many times over
// on the same image: the volume opens again after every kill, its checker
// finds nothing worse than clusters that nobody owns, no file's data ever
// changes, and a whole job afterwards ends clean. The back ends commit their
// moves in batches: every other job runs with small batches (several commits
// in a job, so kills land between and inside commits), the others with the
// back ends' own limits (a kill mostly loses a whole pending batch).
// TWDV_FAULT_ROUNDS sets the kills per job and kind of volume (scripts/fault-passes runs many).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <tuple>

#include "EndToEnd.h"
#include "testutil/TTempDir.h"

namespace {

int Rounds() {
  const char* Env = std::getenv("TWDV_FAULT_ROUNDS");
  const int N = Env ? std::atoi(Env) : 0;
  return N > 0 ? N : 3;
}

// Kills on one copy of the image before the data is checked and a fresh copy
// taken: the first lands anywhere in a whole job, the second in a job that
// finds the leftovers of the first.
constexpr int RoundsPerCopy = 2;

class PassFault : public ::testing::TestWithParam<std::tuple<TImageKind, bool>> {};

TEST_P(PassFault, KilledJobsLoseNoData) {
  const auto [Kind, Optimize] = GetParam();
  TTempDir Dir;
  const std::string App = Dir.Path().string(), Image = Dir.File("volume.img");
  const TTemplate T = MakeTemplate(Kind, Dir.File("template.img"), 11);
  CopyFile(T.Image, Image);
  ASSERT_EQ(RunTwdv(App, {"drive", "add", "G", Image}).Code, 0);
  const std::vector<std::string> Job = {Optimize ? "optimize" : "defrag", "G:", "--quiet"};

  // A whole job first, to spread the kills over its length.
  const auto Start = std::chrono::steady_clock::now();
  ASSERT_EQ(RunTwdv(App, Job).Code, 0);
  const auto Length =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start).count();
  CopyFile(T.Image, Image);

  std::mt19937_64 Random(static_cast<std::uint64_t>(Length) * 31 + (Optimize ? 1 : 0));
  // A kill after which the volume's bitmap differs from what it was before
  // the job landed after a commit: moves are on the disk, not only data
  // copied to free space.
  int Killed = 0, Committed = 0;
  // Kill instants are drawn from a window of the job's length; a job that
  // ended before its kill halves the window, since a lightly loaded machine
  // runs later jobs faster than the one measured.
  std::int64_t Window = Length;
  // Extra rounds, up to four times as many, until a kill has landed mid-job
  // after a commit: a run that proves nothing does not pass.
  int Round = 0;
  bool Checked = true;
  auto CheckCopy = [&] {
    EXPECT_EQ(PeerChecksums(Kind, Image, T.Files), T.Sums) << "round " << Round;
    // A whole job on what the kills left ends clean and frees what they left behind.
    ::unsetenv("TWDV_COMMIT_BYTES");
    const TTwdvRun Whole = RunTwdv(App, Job);
    EXPECT_EQ(Whole.Code, 0) << "round " << Round << ": " << Whole.Err;
    std::string Report;
    EXPECT_TRUE(PeerCheckerPasses(Kind, Image, false, Report)) << "round " << Round << "\n" << Report;
    EXPECT_EQ(PeerChecksums(Kind, Image, T.Files), T.Sums) << "round " << Round;
    CopyFile(T.Image, Image);
    Checked = true;
  };
  for (; Round < Rounds() || ((Killed == 0 || Committed == 0) && Round < 4 * Rounds()); ++Round) {
    Checked = false;
    const std::vector<bool> Before = UsedClusterMap(Kind, Image);
    if (Round % 2 == 0)
      ::setenv("TWDV_COMMIT_BYTES", "131072", 1);
    else
      ::unsetenv("TWDV_COMMIT_BYTES");
    const pid_t Child = StartTwdv(App, Job);
    ::unsetenv("TWDV_COMMIT_BYTES");
    ASSERT_GT(Child, 0);
    std::this_thread::sleep_for(
        std::chrono::milliseconds(20 + Random() % static_cast<std::uint64_t>(Window + 1)));
    ::kill(Child, SIGKILL);
    int Status = 0;
    ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
    Killed += WIFSIGNALED(Status);
    if (!WIFSIGNALED(Status)) Window = std::max<std::int64_t>(Window / 2, 20);

    std::string Report;
    ASSERT_TRUE(PeerCheckerPasses(Kind, Image, true, Report)) << "round " << Round << "\n" << Report;
    Committed += WIFSIGNALED(Status) && UsedClusterMap(Kind, Image) != Before;
    const TTwdvRun Opened = RunTwdv(App, {"analyze", "G:", "--json", "--quiet"});
    ASSERT_EQ(Opened.Code, 0) << "round " << Round << ": " << Opened.Err;
    if ((Round + 1) % RoundsPerCopy == 0) {
      CheckCopy();
      if (HasFailure()) return;
    }
  }
  if (!Checked) CheckCopy();
  EXPECT_GT(Killed, 0) << "every job ended before its kill";
  EXPECT_GT(Committed, 0) << "no kill landed after a commit of the killed job";
  std::printf("[fault] %s %s: %d rounds, %d killed mid-job, %d after a commit, job length %lld ms\n",
              KindName(Kind), Optimize ? "optimize" : "defrag", Round, Killed, Committed,
              static_cast<long long>(Length));
}

INSTANTIATE_TEST_SUITE_P(Jobs, PassFault,
                         ::testing::Combine(::testing::Values(TImageKind::Ntfs, TImageKind::Fat),
                                            ::testing::Bool()),
                         [](const auto& Info) {
                           return std::string(KindName(std::get<0>(Info.param))) +
                                  (std::get<1>(Info.param) ? "_Optimize" : "_Defrag");
                         });

}  // namespace
