// A batch of moves cut short at any point leaves every file as it was and at
// worst clusters marked used that nothing owns, which the next moving job
// frees: a device that stops before its k-th write stands for a crash at each
// step of a commit, and a child killed at random instants for crashes that
// land anywhere. After each, a whole defragmentation by the engine ends clean.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "engine/TWunit_Kernel.h"
#include "ntfs/NtfsTestUtil.h"
#include "platform/IPrivileges.h"
#include "platform/ntfs/TNtfsVolume.h"
#include "testutil/TEngineFixture.h"
#include "testutil/TFakeMains.h"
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
  std::string File;
  std::int64_t Vcn = 0;
  std::int64_t Count = 0;  // 0: the rest of the file
};

class TPrivileged : public IPrivileges {
 public:
  bool HasBackupPrivilege() override { return true; }
  bool AdjustBackupPrivilege(bool, bool* WasEnabled) override {
    if (WasEnabled) *WasEnabled = false;
    return true;
  }
};

// Where a device write landed.
enum class TWriteKind { Data, Bitmap, Record };

class NtfsCrash : public TEngineFixture {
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
  void SetUp() override {
    TEngineFixture::SetUp();
    SetPower(&Mains);
    SetPrivileges(&Privileged);
  }
  void TearDown() override {
    TEngineFixture::TearDown();
    SetPower(nullptr);
    SetPrivileges(nullptr);
  }

  // Options whose batch commits only when asked (or when the volume closes).
  static TNtfsOptions OneBatch() {
    TNtfsOptions Options;
    Options.Commit.MaxAge = std::chrono::hours(1);
    Options.Commit.FreeShare = 0;
    return Options;
  }

  // Moves each case's range to the first free run in the volume's second half,
  // as the bitmap answers it then; the number of requests that failed.
  static int MoveAll(TNtfsVolume& Volume, const std::vector<TMoveCase>& Cases) {
    const THandle VolumeHandle = Volume.OpenVolume("\\\\.\\C:");
    NTFS_VOLUME_DATA_BUFFER Data{};
    Volume.GetNtfsVolumeData(VolumeHandle, Data);
    int Failed = 0;
    for (const TMoveCase& Case : Cases) {
      THandle File = Volume.CreateFile("C:\\" + Case.File, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS);
      const auto Runs = RetrievedRuns(Volume, File);
      const std::int64_t Length = Runs.empty() ? 0 : Runs.back().Vcn + Runs.back().Length;
      const std::int64_t Count = Case.Count ? Case.Count : Length - Case.Vcn;
      std::vector<std::uint8_t> Bitmap(VolumeBitmapHeaderSize + (Data.TotalClusters + 7) / 8);
      Volume.GetVolumeBitmap(VolumeHandle, 0, Bitmap.data(), static_cast<std::uint32_t>(Bitmap.size()));
      const auto* Bits = reinterpret_cast<const VOLUME_BITMAP_BUFFER*>(Bitmap.data())->Buffer;
      std::int64_t Target = -1, Run = 0;
      for (std::int64_t K = Data.TotalClusters / 2; K < Data.TotalClusters && Target < 0; ++K) {
        Run = (Bits[K / 8] >> (K % 8)) & 1 ? 0 : Run + 1;
        if (Run == Count) Target = K - Count + 1;
      }
      Failed += Volume.MoveFile(VolumeHandle, {File, Case.Vcn, Target, static_cast<std::uint32_t>(Count)}) !=
                ERROR_SUCCESS;
      Volume.CloseHandle(File);
    }
    Failed += !Volume.CommitMoves().Ok();
    Volume.CloseHandle(VolumeHandle);
    return Failed;
  }

  // The volume after a crash: it mounts, the files read as before (Files and
  // the fragmented folders' listings; every file when Files is empty), nothing
  // in use is marked free and the peer checker passes. Leaked: the clusters
  // marked used that nothing owns.
  static void ExpectIntact(const std::string& Image, const std::string& When, int* Leaked = nullptr,
                           std::vector<std::string> Files = {}) {
    {
      TNtfsVolume Volume('C', Image);
      ASSERT_TRUE(Volume.Mounted()) << When << ": " << Volume.MountError();
    }
    if (Files.empty()) Files = Layout->FilePaths;
    for (const std::string& File : Files) {
      if (!Sums->count(File)) continue;  // a folder: its listing is compared below
      EXPECT_EQ(Checksum(Ntfscat(Image, File)), Sums->at(File)) << When << ": " << File;
    }
    for (const std::string& Folder : Layout->FragmentedFolders)
      EXPECT_EQ(Listing(Image, Folder), Listing(Template, Folder)) << When;
    const TAccounting Accounting = CheckAccounting(Image);
    ASSERT_TRUE(Accounting.Ran) << When << "\n" << Accounting.Output;
    EXPECT_EQ(Accounting.Missing, 0) << When << "\n" << Accounting.Output;
    EXPECT_TRUE(NtfsfixPasses(Image)) << When;
    if (Leaked) *Leaked = Accounting.Extra;
  }

  // A whole defragmentation by the engine on Image: it moves files, ends, and
  // leaves every file as it was and the accounting exact.
  void ExpectFullJobEndsClean(const std::string& Image, const std::string& When) {
    auto Ntfs = std::make_unique<TNtfsVolume>('C', Image);
    ASSERT_TRUE(Ntfs->Mounted()) << When << ": " << Ntfs->MountError();
    Volume->Control = Ntfs.get();
    ASSERT_TRUE(Volume->Reopen(u'C')) << When;
    Analyzer->AnalyzeOnly = false;
    Analyzer->OptimizeMode = false;
    Analyzer->FastMode = false;
    Analyzer->MovesDone = 0;
    ASSERT_EQ(StartDefrag(), 0) << When;
    const bool Ended = WaitIdle(std::chrono::seconds(300)) && WaitThreadEnd();
    Volume->Close();
    Volume->Control = Sim.get();
    ASSERT_TRUE(Ended) << When;
    EXPECT_GT(Analyzer->MovesDone, 0) << When << ": the job moved nothing";
    const TMoveCheck Committed = Ntfs->CommitMoves();
    EXPECT_TRUE(Committed.Ok()) << When << ": " << Committed.Message;
    Ntfs.reset();
    EXPECT_EQ(Checksums(Image, Layout->FilePaths), *Sums) << When << ", after a full job";
    const TAccounting Accounting = CheckAccounting(Image);
    EXPECT_EQ(Accounting.Missing + Accounting.Extra, 0) << When << ", after a full job\n"
                                                        << Accounting.Output;
    EXPECT_TRUE(NtfsfixPasses(Image)) << When << ", after a full job";
  }

  static std::string Listing(const std::string& Image, const std::string& Folder) {
    return RunCommand("ntfsls -a -f -p " + Quoted("/" + Folder) + " " + Quoted(Image) + " 2>/dev/null");
  }

  // Device byte ranges of the system files whose writes the test tells apart.
  static std::vector<std::pair<std::int64_t, std::int64_t>> BytesOf(const std::string& Image,
                                                                    const std::vector<std::string>& Files) {
    TNtfsOptions Reading;
    Reading.ReadOnly = true;
    TNtfsVolume Volume('C', Image, Reading);
    const THandle Handle = Volume.OpenVolume("\\\\.\\C:");
    NTFS_VOLUME_DATA_BUFFER Data{};
    Volume.GetNtfsVolumeData(Handle, Data);
    std::vector<std::pair<std::int64_t, std::int64_t>> Ranges;
    for (const std::string& File : Files)
      for (const TNtfsRun& Run : Volume.RunsOf("C:\\" + File))
        Ranges.emplace_back(Run.Lcn * Data.BytesPerCluster, (Run.Lcn + Run.Length) * Data.BytesPerCluster);
    return Ranges;
  }

  static TTempDir* Dir;
  static std::string Template;
  static TNtfsGenResult* Layout;
  static std::map<std::string, std::uint64_t>* Sums;
  TTempDir Work;
  TFakeMains Mains;
  TPrivileged Privileged;
};
TTempDir* NtfsCrash::Dir = nullptr;
std::string NtfsCrash::Template;
TNtfsGenResult* NtfsCrash::Layout = nullptr;
std::map<std::string, std::uint64_t>* NtfsCrash::Sums = nullptr;

TEST_F(NtfsCrash, ABatchStoppedBeforeEachOfItsWrites) {
  ASSERT_GE(Layout->Fragmented.size(), 2u);
  ASSERT_FALSE(Layout->FragmentedFolders.empty());
  // Several files in one batch: whole files, clusters that an extension record
  // maps, a folder's index, and a file moved twice (its first new place freed
  // again inside the batch).
  const std::vector<TMoveCase> Batch = {
      {Layout->Fragmented[0]}, {"Many extents 0.bin", 200, 20}, {Layout->FragmentedFolders.front()},
      {Layout->Fragmented[1]}, {Layout->Fragmented[1], 0, 2},
  };
  const auto Bitmap = BytesOf(Template, {"$Bitmap"});
  const auto Mft = BytesOf(Template, {"$MFT", "$MFTMirr"});
  auto KindOf = [&](std::int64_t Offset) {
    auto In = [&](const auto& Ranges) {
      return std::any_of(Ranges.begin(), Ranges.end(),
                         [&](const auto& R) { return Offset >= R.first && Offset < R.second; });
    };
    return In(Bitmap) ? TWriteKind::Bitmap : In(Mft) ? TWriteKind::Record : TWriteKind::Data;
  };

  // The writes of the whole batch, counted and sorted by kind on a copy.
  const std::string Image = Work.File("crash.img");
  std::filesystem::copy_file(Template, Image, std::filesystem::copy_options::overwrite_existing);
  std::vector<TWriteKind> Kinds;
  bool Counting = false;
  {
    TNtfsOptions Options = OneBatch();
    Options.BeforeWrite = [&](std::int64_t Offset, std::int64_t) {
      if (Counting) Kinds.push_back(KindOf(Offset));
      return true;
    };
    TNtfsVolume Volume('C', Image, Options);
    ASSERT_TRUE(Volume.Mounted()) << Volume.MountError();
    Counting = true;
    ASSERT_EQ(MoveAll(Volume, Batch), 0);
    Counting = false;
  }
  // The order of a commit: all data, then the new places marked, then each
  // touched record once, then the old places freed.
  std::string Order;
  for (TWriteKind Kind : Kinds) {
    const char C = Kind == TWriteKind::Data ? 'd' : Kind == TWriteKind::Bitmap ? 'b' : 'r';
    if (Order.empty() || Order.back() != C) Order += C;
  }
  EXPECT_EQ(Order, "dbrb");
  const int Writes = static_cast<int>(Kinds.size());
  RecordProperty("writes", Writes);

  int Leaks = 0;
  for (int K = 0; K <= Writes; ++K) {
    std::filesystem::copy_file(Template, Image, std::filesystem::copy_options::overwrite_existing);
    auto Stop = std::make_shared<TStopAfter>();
    Stop->Allowed = K;
    // A stopped device stands for the crash; flushing changes nothing in it.
    TNtfsOptions Stopping = OneBatch();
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
    const char* Step = K >= Writes                                 ? "nothing"
                       : Kinds[K] == TWriteKind::Data              ? "a data write"
                       : Kinds[K] == TWriteKind::Record            ? "a record write"
                       : K > 0 && Kinds[K - 1] != TWriteKind::Data ? "a write freeing old places"
                                                                   : "a write marking new places";
    const std::string When =
        "stopped before write " + std::to_string(K + 1) + " of " + std::to_string(Writes) + " (" + Step + ")";
    int Failed = 0;
    {
      TNtfsVolume Volume('C', Image, Stopping);
      ASSERT_TRUE(Volume.Mounted()) << When;
      Stop->Armed = true;
      Failed = MoveAll(Volume, Batch);
    }
    EXPECT_EQ(Failed == 0, K >= Writes) << When;
    // The batch's files here; every file after the full jobs below.
    std::vector<std::string> Moved;
    for (const TMoveCase& Case : Batch) Moved.push_back(Case.File);
    int Leaked = 0;
    ExpectIntact(Image, When, &Leaked, Moved);
    Leaks += Leaked > 0;
    if (Leaked > 0) {
      // The next moving job frees what the stop leaked before it moves anything.
      TNtfsVolume Next('C', Image);
      const TMoveCheck Check = Next.CheckBeforeMoves();
      EXPECT_TRUE(Check.Ok()) << When << ": " << Check.Message;
      EXPECT_EQ(Next.LeakedClustersFreed(), Leaked) << When;
    }
    // A whole job after the first stop in each step of the commit.
    if (K < Writes && (K == 0 || Kinds[K] != Kinds[K - 1])) ExpectFullJobEndsClean(Image, When);
    if (HasFailure()) break;
  }
  EXPECT_GT(Leaks, 0) << "some stop should leak the new places";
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
      // Batches of random ranges of random files moved to free runs, committed
      // when they grow old, until killed.
      std::mt19937_64 ChildRng(Seed);
      TNtfsOptions Options;
      Options.Commit.MaxAge = std::chrono::milliseconds(20);
      for (;;) {
        TNtfsVolume Volume('C', Image, Options);
        std::vector<TMoveCase> Cases;
        for (int K = 0; K < 8; ++K)
          Cases.push_back({Targets[ChildRng() % Targets.size()], static_cast<std::int64_t>(ChildRng() % 4),
                           1 + static_cast<std::int64_t>(ChildRng() % 8)});
        MoveAll(Volume, Cases);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + Rng() % 400));
    ::kill(Child, SIGKILL);
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    ASSERT_TRUE(WIFSIGNALED(Status)) << "the mover ended by itself";
    const std::string When =
        "killed in round " + std::to_string(Round) + " (seed " + std::to_string(Seed) + ")";
    ExpectIntact(Image, When);
    if (Round == 0 || Env) ExpectFullJobEndsClean(Image, When);
    if (HasFailure()) break;
  }
}

}  // namespace
