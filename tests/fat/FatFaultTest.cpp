// Moves in a child process killed with SIGKILL at random instants, many times
// over (every child's first move checks and repairs what the last kill left).
// Each child commits its batches at a size and age of its own, small enough
// that kills land inside commits as well as between them, and half of them
// reuse freed clusters (committing first):
// afterwards every file must read back with its checksum, fsck.fat -n may
// report nothing but what a move cut short leaves, and nothing at all once
// the next run has checked the volume.
// TWDV_FAULT_ROUNDS sets the number of kills (scripts/fault-fat runs many).

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <thread>

#include "fat/FatTestUtil.h"
#include "testutil/TTempDir.h"

namespace {

int Rounds() {
  const char* Env = std::getenv("TWDV_FAULT_ROUNDS");
  const int N = Env ? std::atoi(Env) : 0;
  return N > 0 ? N : 12;
}

class FatFaultTest : public ::testing::TestWithParam<int> {};

TEST_P(FatFaultTest, KilledMovesLoseNoData) {
  TTempDir Dir;
  const std::string Image = Dir.File("v.img");
  TFatImageOptions O;
  O.Out = Image;
  O.Seed = 11;
  O.Size = GetParam() == 32 ? 40 << 20 : 16 << 20;
  O.FatBits = GetParam();
  O.SectorsPerCluster = 1;
  O.Files = 50;
  O.Folders = 10;
  O.FragmentedPercent = 30;
  O.MaxFileSize = 16 << 10;
  std::vector<TFatImageEntry> Made;
  std::string Why;
  ASSERT_TRUE(MakeFatImage(O, Made, Why)) << Why;

  std::vector<std::vector<std::uint32_t>> ChainsBefore;
  {
    TOpenFat Fat(Image);
    for (const auto& Entry : Made) ChainsBefore.push_back(Fat.Control->ChainOf(Entry.Path));
  }
  std::mt19937_64 Random(5);
  int Killed = 0;
  for (int Round = 0; Round < Rounds(); ++Round) {
    // The child says when the volume is open (locked, and found unused
    // elsewhere): the kill window starts there, however slow the machine.
    int Ready[2];
    ASSERT_EQ(::pipe(Ready), 0);
    const pid_t Child = ::fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      ::close(Ready[0]);
      TFatOptions Options;
      std::mt19937_64 Limits(static_cast<std::uint64_t>(Round));
      Options.Limits.MaxPendingBytes = static_cast<std::int64_t>(4096 + Limits() % (512 << 10));
      Options.Limits.MaxAge = std::chrono::milliseconds(2 + Limits() % 100);
      Options.Limits.Batch = Limits() % 8 != 0;
      Options.ReuseFreed = Limits() % 2 == 0;
      TOpenFat Fat(Image, Options);
      const char Byte = 1;
      if (::write(Ready[1], &Byte, 1) != 1) ::_exit(4);
      if (IsValidHandle(Fat.Volume))
        RandomMoves(Fat, Made, 1000 + static_cast<std::uint64_t>(Round), 1000000, false);
      ::_exit(3);
    }
    ::close(Ready[1]);
    char Byte = 0;
    ASSERT_EQ(::read(Ready[0], &Byte, 1), 1)
        << "round " << Round << ": the child ended before it opened the volume";
    ::close(Ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(20000 + Random() % 200000));
    ::kill(Child, SIGKILL);
    int Status = 0;
    ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
    if (WIFSIGNALED(Status)) ++Killed;
    // The volume opens again after every kill.
    TOpenFat Again(Image);
    ASSERT_TRUE(IsValidHandle(Again.Volume)) << "round " << Round << ": " << Again.Control->OpenErrorText();
  }
  EXPECT_EQ(Killed, Rounds()) << "children that ended before their kill moved nothing at the end";

  {
    TOpenFat Fat(Image);
    std::size_t Moved = 0;
    for (std::size_t K = 0; K < Made.size(); ++K)
      Moved += Fat.Control->ChainOf(Made[K].Path) != ChainsBefore[K];
    EXPECT_GT(Moved, 0u) << "the children moved nothing before they were killed";
  }
  std::string Report;
  FsckClean(Image, Report);
  if (std::getenv("TWDV_FAULT_REPORT")) std::cout << Report;
  EXPECT_EQ(UnexpectedFindings(Report), std::vector<std::string>{}) << Report;
  // The next run finishes what the last kill interrupted before it moves anything.
  {
    TOpenFat Fat(Image);
    const TMoveCheck Check = Fat.Control->CheckBeforeMoves();
    EXPECT_TRUE(Check.Ok()) << Check.Message;
  }
  EXPECT_TRUE(FsckClean(Image, Report)) << "after the next run:\n" << Report;
  for (const auto& Entry : Made) {
    if (Entry.Folder) continue;
    std::string Bytes;
    ASSERT_TRUE(ReadWithMcopy(Image, Entry.Path, Bytes)) << Entry.Path;
    EXPECT_EQ(ContentChecksum(Bytes), Entry.Checksum) << Entry.Path;
  }
}

INSTANTIATE_TEST_SUITE_P(Types, FatFaultTest, ::testing::Values(16, 32),
                         [](const auto& Info) { return "Fat" + std::to_string(Info.param); });

}  // namespace
