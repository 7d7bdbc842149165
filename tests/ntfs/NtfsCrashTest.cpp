// A move cut short at any point leaves every file as it was and at worst
// clusters marked used that nothing owns, which the next moving job frees: a
// device that stops before its k-th write stands for a crash at each step, and
// a child killed at random instants for crashes that land anywhere.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "ntfs/NtfsTestUtil.h"
#include "platform/ntfs/TNtfsVolume.h"
#include "testutil/TTempDir.h"

namespace {

// Lets Allowed writes through once armed, then refuses every write.
struct TStopAfter {
  bool Armed = false;
  int Allowed = 0;
  int Seen = 0;
  bool Stopped = false;
};

struct TMoveCase {
  std::string Why;
  std::string File;
  std::int64_t Vcn = 0;
  std::int64_t Count = 0;  // 0: the whole file
};

class NtfsCrash : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Dir = new TTempDir;
    Template = Dir->File("template.img");
    TNtfsGenOptions Options = SmallVolume(Template, 47);
    Options.Files = 40;
    Options.LargeFolderEntries = 50;
    Layout = new TNtfsGenResult(GenerateNtfsImage(Options));
    Sums = new std::map<std::string, std::uint64_t>(Checksums(Template, Layout->FilePaths));
  }
  static void TearDownTestSuite() {
    delete Sums;
    delete Layout;
    delete Dir;
  }

  // Mounts Image, runs the move of Case to a free place and returns its result.
  static std::uint32_t RunMove(const std::string& Image, const TMoveCase& Case, TNtfsOptions Options,
                               const std::function<void()>& Arm) {
    TNtfsVolume Volume('C', Image, std::move(Options));
    if (!Volume.Mounted()) return ERROR_NOT_READY;
    Arm();
    THandle VolumeHandle = Volume.OpenVolume("\\\\.\\C:");
    THandle File = Volume.CreateFile("C:\\" + Case.File, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS);
    const auto Runs = RetrievedRuns(Volume, File);
    const std::int64_t Length = Runs.empty() ? 0 : Runs.back().Vcn + Runs.back().Length;
    const std::int64_t Count = Case.Count ? Case.Count : Length - Case.Vcn;
    // The first free run of Count clusters in the volume's second half.
    NTFS_VOLUME_DATA_BUFFER Data{};
    Volume.GetNtfsVolumeData(VolumeHandle, Data);
    std::vector<std::uint8_t> Bitmap(VolumeBitmapHeaderSize + (Data.TotalClusters + 7) / 8);
    Volume.GetVolumeBitmap(VolumeHandle, 0, Bitmap.data(), static_cast<std::uint32_t>(Bitmap.size()));
    const auto* Bits = reinterpret_cast<const VOLUME_BITMAP_BUFFER*>(Bitmap.data())->Buffer;
    std::int64_t Target = -1, Run = 0;
    for (std::int64_t K = Data.TotalClusters / 2; K < Data.TotalClusters && Target < 0; ++K) {
      Run = (Bits[K / 8] >> (K % 8)) & 1 ? 0 : Run + 1;
      if (Run == Count) Target = K - Count + 1;
    }
    return Volume.MoveFile(VolumeHandle, {File, Case.Vcn, Target, static_cast<std::uint32_t>(Count)});
  }

  // The volume after a crash: it mounts, every file reads as before, nothing
  // in use is marked free and the peer checker passes.
  // Files: the ones to read back (all when empty); a folder is read back as its listing.
  static void ExpectIntact(const std::string& Image, const std::string& When, int* Leaked = nullptr,
                           const std::string& Moved = "") {
    {
      TNtfsVolume Volume('C', Image);
      ASSERT_TRUE(Volume.Mounted()) << When << ": " << Volume.MountError();
    }
    if (Moved.empty()) {
      EXPECT_EQ(Checksums(Image, Layout->FilePaths), *Sums) << When;
    } else if (Sums->count(Moved)) {
      EXPECT_EQ(Checksum(Ntfscat(Image, Moved)), Sums->at(Moved)) << When;
    } else {
      EXPECT_EQ(Listing(Image, Moved), Listing(Template, Moved)) << When;
    }
    const TAccounting Accounting = CheckAccounting(Image);
    ASSERT_TRUE(Accounting.Ran) << When << "\n" << Accounting.Output;
    EXPECT_EQ(Accounting.Missing, 0) << When << "\n" << Accounting.Output;
    EXPECT_TRUE(NtfsfixPasses(Image)) << When;
    if (Leaked) *Leaked = Accounting.Extra;
  }

  static std::string Listing(const std::string& Image, const std::string& Folder) {
    return RunCommand("ntfsls -a -f -p " + Quoted("/" + Folder) + " " + Quoted(Image) + " 2>/dev/null");
  }

  static TTempDir* Dir;
  static std::string Template;
  static TNtfsGenResult* Layout;
  static std::map<std::string, std::uint64_t>* Sums;
  TTempDir Work;
};
TTempDir* NtfsCrash::Dir = nullptr;
std::string NtfsCrash::Template;
TNtfsGenResult* NtfsCrash::Layout = nullptr;
std::map<std::string, std::uint64_t>* NtfsCrash::Sums = nullptr;

TEST_F(NtfsCrash, AMoveStoppedBeforeAnyOfItsWrites) {
  ASSERT_FALSE(Layout->Fragmented.empty());
  ASSERT_FALSE(Layout->FragmentedFolders.empty());
  const std::vector<TMoveCase> Cases = {
      {"a fragmented file, whole", Layout->Fragmented.front()},
      {"clusters mapped by an extension record", "Many extents 0.bin", 200, 20},
      {"a folder's index allocation", Layout->FragmentedFolders.front()},
  };
  const std::string Image = Work.File("crash.img");
  for (const TMoveCase& Case : Cases) {
    // The writes of the whole move, counted on a copy.
    std::filesystem::copy_file(Template, Image, std::filesystem::copy_options::overwrite_existing);
    auto Counter = std::make_shared<TStopAfter>();
    Counter->Allowed = 1 << 30;
    TNtfsOptions Options;
    Options.BeforeWrite = [Counter](std::int64_t, std::int64_t) {
      if (Counter->Armed) ++Counter->Seen;
      return true;
    };
    ASSERT_EQ(RunMove(Image, Case, Options, [&] { Counter->Armed = true; }), ERROR_SUCCESS) << Case.Why;
    const int Writes = Counter->Seen;
    ASSERT_GE(Writes, 4) << Case.Why;
    RecordProperty(Case.Why, Writes);
    int Leaks = 0;
    for (int K = 0; K <= Writes; ++K) {
      std::filesystem::copy_file(Template, Image, std::filesystem::copy_options::overwrite_existing);
      auto Stop = std::make_shared<TStopAfter>();
      Stop->Allowed = K;
      // A stopped device stands for the crash; flushing changes nothing in it.
      TNtfsOptions Stopping;
      Stopping.SyncSteps = false;
      Stopping.BeforeWrite = [Stop](std::int64_t, std::int64_t) {
        if (!Stop->Armed) return true;
        if (Stop->Stopped || Stop->Seen >= Stop->Allowed) {
          Stop->Stopped = true;
          return false;
        }
        ++Stop->Seen;
        return true;
      };
      const auto Result = RunMove(Image, Case, Stopping, [&] { Stop->Armed = true; });
      const std::string When =
          Case.Why + ", stopped before write " + std::to_string(K + 1) + " of " + std::to_string(Writes);
      EXPECT_EQ(Result == ERROR_SUCCESS, K >= Writes) << When;
      int Leaked = 0;
      ExpectIntact(Image, When, &Leaked, Case.File);
      Leaks += Leaked > 0;
      if (Leaked > 0) {
        // The next moving job frees what the stop leaked before it moves anything.
        {
          TNtfsVolume Next('C', Image);
          const TMoveCheck Check = Next.CheckBeforeMoves();
          EXPECT_TRUE(Check.Ok()) << When << ": " << Check.Message;
          EXPECT_EQ(Next.LeakedClustersFreed(), Leaked) << When;
        }
        const TAccounting After = CheckAccounting(Image);
        EXPECT_EQ(After.Extra, 0) << When << "\n" << After.Output;
        EXPECT_EQ(After.Missing, 0) << When << "\n" << After.Output;
      }
    }
    EXPECT_GT(Leaks, 0) << Case.Why << ": some crash point should leak the target";
  }
}

TEST_F(NtfsCrash, MovesKilledAtRandomInstants) {
  const char* Env = std::getenv("TWDV_FAULT_ROUNDS");
  const int Rounds = Env ? std::atoi(Env) : 3;
  std::mt19937_64 Rng(Env ? std::random_device{}() : 5);
  const std::string Image = Work.File("killed.img");
  std::vector<std::string> Targets = Layout->FilePaths;
  Targets.insert(Targets.end(), Layout->FolderPaths.begin(), Layout->FolderPaths.end());
  for (int Round = 0; Round < Rounds; ++Round) {
    std::filesystem::copy_file(Template, Image, std::filesystem::copy_options::overwrite_existing);
    const std::uint64_t Seed = Rng();
    const pid_t Child = ::fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      // Moves random ranges of random files to random free runs until killed.
      std::mt19937_64 ChildRng(Seed);
      for (;;) {
        TMoveCase Case{"random", Targets[ChildRng() % Targets.size()], 0, 0};
        Case.Vcn = static_cast<std::int64_t>(ChildRng() % 4);
        Case.Count = 1 + static_cast<std::int64_t>(ChildRng() % 8);
        RunMove(Image, Case, {}, [] {});
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + Rng() % 400));
    ::kill(Child, SIGKILL);
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    ASSERT_TRUE(WIFSIGNALED(Status)) << "the mover ended by itself";
    ExpectIntact(Image, "killed in round " + std::to_string(Round) + " (seed " + std::to_string(Seed) + ")");
    if (HasFailure()) break;
  }
}

}  // namespace
