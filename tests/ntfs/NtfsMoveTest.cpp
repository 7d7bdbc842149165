// Moves on generated images: what is refused changes nothing, what moves
// keeps every byte, and the volume's accounting stays exact.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <thread>

#include "ntfs/NtfsTestUtil.h"
#include "platform/ntfs/TNtfsImageWriter.h"
#include "platform/ntfs/TNtfsVolume.h"
#include "testutil/TTempDir.h"

namespace {

// One template per suite is generated with seed 23 and extended with pairs.bin. SetUp copies it
// into each test's own work folder, so moves made in one test never reach another.
class NtfsMove : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Dir = new TTempDir;
    Template = Dir->File("template.img");
    Layout = new TNtfsGenResult(GenerateNtfsImage(SmallVolume(Template, 23)));
    // A file of 2-cluster extents enough to fill its extension records.
    TNtfsImageWriter Writer(Template);
    Writer.MakeFile("pairs.bin");
    // 600 clusters of bytes derived from their index. For example, byte 4097 holds the low bits of
    // 4097 * 31 + 1, so a cluster read from the wrong place changes the checksum.
    std::string Bytes(600 * Writer.ClusterSize(), '\0');
    for (std::size_t K = 0; K < Bytes.size(); ++K) Bytes[K] = static_cast<char>(K * 31 + K / 4096);
    // 600 clusters in 2-cluster extents give the 300 runs that
    // RefusesARunlistThatNoLongerFitsItsRecords asserts.
    Writer.Scatter("pairs.bin", Bytes, 0, 2);
    // Added to FilePaths so the random moves and their checksums cover it as well.
    Layout->FilePaths.push_back("pairs.bin");
  }
  static void TearDownTestSuite() {
    delete Layout;
    delete Dir;
  }
  void SetUp() override {
    // copy_file without overwrite works because Work is a new temporary folder for each test, so
    // volume.img does not exist yet.
    Image = Work.File("volume.img");
    std::filesystem::copy_file(Template, Image);
  }
  // Replaces any mounted volume, opens the volume handle and caches TotalClusters, which sizes
  // Bitmap and bounds FreeRun. A failed ASSERT here leaves only Mount; the calling test goes on.
  void Mount(TNtfsOptions Options = {}) {
    Volume = std::make_unique<TNtfsVolume>('M', Image, Options);
    ASSERT_TRUE(Volume->Mounted()) << Volume->MountError();
    VolumeHandle = Volume->OpenVolume("\\\\.\\M:");
    ASSERT_TRUE(IsValidHandle(VolumeHandle));
    NTFS_VOLUME_DATA_BUFFER Data{};
    ASSERT_EQ(Volume->GetNtfsVolumeData(VolumeHandle, Data), ERROR_SUCCESS);
    TotalClusters = Data.TotalClusters;
  }
  // Destroying the volume closes the image. VolumeHandle keeps its old value until the next Mount.
  void Unmount() { Volume.reset(); }

  // Backup semantics let folders and system files such as $MFT open as well, and the share flags
  // allow a second open of the same file.
  THandle Open(const std::string& Rel) {
    return Volume->CreateFile("M:\\" + Rel, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS);
  }
  // EXPECT rather than ASSERT, so a failed open is reported and the function still returns
  // whatever RetrievedRuns gives for that handle.
  std::vector<TNtfsRun> RunsOf(const std::string& Rel) {
    THandle File = Open(Rel);
    EXPECT_TRUE(IsValidHandle(File)) << Rel;
    auto Runs = RetrievedRuns(*Volume, File);
    Volume->CloseHandle(File);
    return Runs;
  }
  // A file that cannot be opened yields ERROR_FILE_NOT_FOUND without a MoveFile call. Otherwise
  // the handle is always closed before MoveFile's answer is returned.
  std::uint32_t Move(const std::string& Rel, std::int64_t Vcn, std::int64_t Lcn, std::int64_t Count) {
    THandle File = Open(Rel);
    if (!IsValidHandle(File)) return ERROR_FILE_NOT_FOUND;
    const auto Error = Volume->MoveFile(VolumeHandle, {File, Vcn, Lcn, static_cast<std::uint32_t>(Count)});
    Volume->CloseHandle(File);
    return Error;
  }
  // The buffer is the header plus one bit per cluster rounded up to whole bytes, so 1000 clusters
  // take 125 bytes. Cluster K is bit K % 8 of byte K / 8.
  std::vector<bool> Bitmap() {
    std::vector<std::uint8_t> Buffer(VolumeBitmapHeaderSize + (TotalClusters + 7) / 8);
    EXPECT_EQ(
        Volume->GetVolumeBitmap(VolumeHandle, 0, Buffer.data(), static_cast<std::uint32_t>(Buffer.size())),
        ERROR_SUCCESS);
    const auto* Out = reinterpret_cast<const VOLUME_BITMAP_BUFFER*>(Buffer.data());
    std::vector<bool> Bits(static_cast<std::size_t>(TotalClusters));
    for (std::int64_t K = 0; K < TotalClusters; ++K)
      Bits[static_cast<std::size_t>(K)] = (Out->Buffer[K / 8] >> (K % 8)) & 1;
    return Bits;
  }
  // A free run of Count clusters at or after From (wrapping), or -1.
  std::int64_t FreeRun(const std::vector<bool>& Bits, std::int64_t Count, std::int64_t From = 0) {
    // Pass 0 scans from From to the end and pass 1 from 0 to the end. Run restarts at 0 in each
    // pass, so a free run that wraps past the last cluster is never joined. Example: From 10,
    // Count 3, clusters 11 to 13 free gives 11.
    for (std::int64_t Pass = 0; Pass < 2; ++Pass) {
      std::int64_t Run = 0;
      for (std::int64_t K = Pass ? 0 : From; K < TotalClusters; ++K) {
        Run = Bits[static_cast<std::size_t>(K)] ? 0 : Run + 1;
        if (Run == Count) return K - Count + 1;
      }
    }
    return -1;
  }
  // The VCN just past the last run, counting holes as they appear in the list. Runs {0,_,4} and
  // {4,_,6} give 10.
  std::int64_t Allocated(const std::vector<TNtfsRun>& Runs) {
    return Runs.empty() ? 0 : Runs.back().Vcn + Runs.back().Length;
  }

  // Created in SetUpTestSuite and deleted in TearDownTestSuite; every test of the suite shares
  // them.
  static TTempDir* Dir;
  static std::string Template;
  static TNtfsGenResult* Layout;
  TTempDir Work;
  std::string Image;
  std::unique_ptr<TNtfsVolume> Volume;
  // NilHandle until Mount opens the volume.
  THandle VolumeHandle = NilHandle;
  std::int64_t TotalClusters = 0;
};
TTempDir* NtfsMove::Dir = nullptr;
std::string NtfsMove::Template;
TNtfsGenResult* NtfsMove::Layout = nullptr;

TEST_F(NtfsMove, RefusedRequestsWriteNothing) {
  Mount();
  ASSERT_FALSE(Layout->Sparse.empty());
  const std::string Sparse = Layout->Sparse.front();
  const std::string Fragmented = Layout->Fragmented.front();
  const auto SparseRuns = RunsOf(Sparse);
  const auto FragRuns = RunsOf(Fragmented);
  // The VCN of the last run with a negative Lcn, which stands for a hole in the sparse file.
  std::int64_t HoleVcn = -1;
  for (const auto& R : SparseRuns)
    if (R.Lcn < 0) HoleVcn = R.Vcn;
  ASSERT_GE(HoleVcn, 0);
  std::string Resident;
  // A file with data under 200 bytes and no runs keeps its data inside its record. Only the low 32
  // bits of the size are checked.
  for (const auto& P : Layout->FilePaths) {
    THandle File = Open(P);
    std::uint32_t High = 0;
    const auto Size = Volume->GetFileSize(File, &High);
    Volume->CloseHandle(File);
    if (Size > 0 && Size < 200 && RunsOf(P).empty()) {
      Resident = P;
      break;
    }
  }
  ASSERT_FALSE(Resident.empty());
  // A 64-cluster free run, so that the cases aiming at it are refused for their own reason and not
  // because the target is taken.
  const std::int64_t Free = FreeRun(Bitmap(), 64);
  ASSERT_GE(Free, 0);
  struct TCase {
    const char* Why;
    std::string File;
    std::int64_t Vcn, Lcn, Count;
  };
  // "target partly in use" starts at the last cluster of the first run, so the first of the two
  // target clusters belongs to the file itself. "past the file's end" asks for 2 clusters from the
  // last VCN, one beyond the file.
  const std::vector<TCase> Cases = {
      {"a file system record", "$MFT", 0, Free, 1},
      {"the cluster bitmap", "$Bitmap", 0, Free, 1},
      {"target in use", Fragmented, 0, FragRuns.back().Lcn, 1},
      {"target partly in use", Fragmented, 0, FragRuns.front().Lcn + FragRuns.front().Length - 1, 2},
      {"a hole in the range", Sparse, HoleVcn, Free, 2},
      {"resident data", Resident, 0, Free, 1},
      {"no clusters", Fragmented, 0, Free, 0},
      {"past the volume's end", Fragmented, 0, TotalClusters - 1, 2},
      {"past the file's end", Fragmented, Allocated(FragRuns) - 1, Free, 2},
      {"negative start", Fragmented, -1, Free, 1},
  };
  // The device write count is taken before the requests. An unchanged count afterwards proves
  // every refusal came before any write.
  const std::int64_t Writes = Volume->DeviceWrites();
  for (const TCase& C : Cases) EXPECT_NE(Move(C.File, C.Vcn, C.Lcn, C.Count), ERROR_SUCCESS) << C.Why;
  EXPECT_EQ(Volume->DeviceWrites(), Writes);
  EXPECT_EQ(RunsOf(Fragmented), FragRuns);
  EXPECT_EQ(RunsOf(Sparse), SparseRuns);

  // A read-only volume refuses every move.
  Unmount();
  TNtfsOptions ReadOnly;
  ReadOnly.ReadOnly = true;
  Mount(ReadOnly);
  // Even a free target is refused, and with ERROR_ACCESS_DENIED.
  EXPECT_EQ(Move(Fragmented, 0, FreeRun(Bitmap(), 64), 1), ERROR_ACCESS_DENIED);
}

TEST_F(NtfsMove, MovesFoldersIndexesAndExtensionRecords) {
  ASSERT_FALSE(Layout->FragmentedFolders.empty());
  const std::string Folder = Layout->FragmentedFolders.front();
  const std::string Many = "Many extents 0.bin";
  // The folder listing is taken from the image before mounting and compared after unmounting, so
  // the moved index must list the same entries.
  const std::string Listed =
      RunCommand("ntfsls -a -f -p " + Quoted("/" + Folder) + " " + Quoted(Image) + " 2>/dev/null");
  const auto Before = Checksums(Image, {Many});
  Mount();
  const auto FolderRuns = RunsOf(Folder);
  ASSERT_GE(FolderRuns.size(), 2u);
  const std::int64_t Length = Allocated(FolderRuns);
  const std::int64_t Target = FreeRun(Bitmap(), Length);
  // The folder's whole index allocation goes into one free run of its length, so the volume must
  // answer a single run from VCN 0.
  ASSERT_EQ(Move(Folder, 0, Target, Length), ERROR_SUCCESS);
  EXPECT_EQ(RunsOf(Folder), (std::vector<TNtfsRun>{{0, Target, Length}}));

  // Clusters of the many-extent file that its extension record maps.
  auto ManyRuns = RunsOf(Many);
  // More than 255 runs is the file whose later clusters, as the comment above says, an extension
  // record maps. VCN 0, 150 and the last VCN each get moved.
  ASSERT_GT(ManyRuns.size(), 255u);
  for (std::int64_t Vcn : {std::int64_t{0}, std::int64_t{150}, Allocated(ManyRuns) - 1}) {
    // The move targets the middle of a 3-cluster free run, leaving a free cluster on each side.
    // The search starts at a third of the volume plus the VCN.
    const std::int64_t To = FreeRun(Bitmap(), 3, TotalClusters / 3 + Vcn);
    ASSERT_EQ(Move(Many, Vcn, To + 1, 1), ERROR_SUCCESS) << Vcn;
    // The expected runs follow each move through RemapRuns, and the volume's answer passes through
    // JoinRuns before the comparison.
    ManyRuns = RemapRuns(ManyRuns, Vcn, 1, To + 1);
    EXPECT_EQ(JoinRuns(RunsOf(Many)), ManyRuns);
  }
  Unmount();
  EXPECT_EQ(RunCommand("ntfsls -a -f -p " + Quoted("/" + Folder) + " " + Quoted(Image) + " 2>/dev/null"),
            Listed);
  EXPECT_EQ(Checksums(Image, {Many}), Before);
  const TAccounting Accounting = CheckAccounting(Image);
  ASSERT_TRUE(Accounting.Ran) << Accounting.Output;
  EXPECT_EQ(Accounting.Missing + Accounting.Extra, 0) << Accounting.Output;
  EXPECT_TRUE(NtfsfixPasses(Image));
}

TEST_F(NtfsMove, RefusesARunlistThatNoLongerFitsItsRecords) {
  const auto Before = Checksums(Image, {"pairs.bin"});
  Mount();
  auto Runs = RunsOf("pairs.bin");
  // 600 clusters in 2-cluster extents, as SetUpTestSuite scattered them.
  ASSERT_EQ(Runs.size(), 300u);
  // Splitting every run in two grows the mapping pairs until a record is full.
  const auto Bits = Bitmap();
  std::int64_t Search = TotalClusters / 2;
  std::uint32_t Refusal = ERROR_SUCCESS;
  int Moved = 0;
  // Request K moves VCN 2K + 1, the second cluster of the K-th extent (K = 0 moves VCN 1). Each
  // success turns one run into two. The loop stops at the first refusal.
  for (std::size_t K = 0; K < 300 && Refusal == ERROR_SUCCESS; ++K) {
    // Bits is read once before the loop. Search moves 3 clusters past each target, so no later
    // request picks a free run that an earlier move has already filled.
    const std::int64_t To = FreeRun(Bits, 3, Search) + 1;
    Search = To + 3;
    const std::int64_t Writes = Volume->DeviceWrites();
    const std::int64_t Vcn = static_cast<std::int64_t>(2 * K + 1);
    Refusal = Move("pairs.bin", Vcn, To, 1);
    if (Refusal == ERROR_SUCCESS) {
      Runs = RemapRuns(Runs, Vcn, 1, To);
      ++Moved;
    } else {
      // A refusal for a full record must come before any device write.
      EXPECT_EQ(Volume->DeviceWrites(), Writes) << "a refused move wrote";
    }
    // After a refusal the runs must still equal the model, which stays at the last successful
    // move.
    ASSERT_EQ(JoinRuns(RunsOf("pairs.bin")), Runs) << "after request " << K;
  }
  // The test proves nothing unless some split is refused, and it also needs at least one split to
  // succeed.
  EXPECT_NE(Refusal, ERROR_SUCCESS) << "every split fitted: the test needs fuller records";
  EXPECT_GT(Moved, 0);
  Unmount();
  EXPECT_EQ(Checksums(Image, {"pairs.bin"}), Before);
  const TAccounting Accounting = CheckAccounting(Image);
  EXPECT_EQ(Accounting.Missing + Accounting.Extra, 0) << Accounting.Output;
}

TEST_F(NtfsMove, ThousandsOfRandomMovesKeepEveryFile) {
  std::vector<std::string> Files = Layout->FilePaths;
  const auto Before = Checksums(Image, Files);
  // The recursive listing is taken before mounting and compared after unmounting. So 3000 moves of
  // files and folders must leave every name and attribute as it was.
  const std::string Listing = RunCommand("ntfsls -a -F -R -f " + Quoted(Image) + " 2>/dev/null");
  // The order of the writes is what keeps a crash harmless and the crash tests
  // check it; flushing between them only costs time here.
  TNtfsOptions Options;
  Options.SyncSteps = false;
  Mount(Options);
  std::vector<std::string> Targets = Files;
  Targets.insert(Targets.end(), Layout->FolderPaths.begin(), Layout->FolderPaths.end());
  std::mt19937_64 Rng(99);
  int Moved = 0, Refused = 0;
  for (int Request = 0; Request < 3000; ++Request) {
    const std::string& Rel = Targets[Rng() % Targets.size()];
    const auto Runs = RunsOf(Rel);
    // Files without runs, such as resident or empty ones, have nothing to move and are skipped.
    if (Runs.empty()) continue;
    const std::int64_t Length = Allocated(Runs);
    // Vcn lies in [0, Length) and Count in 1..min(Length - Vcn, 16). For example, Length 10 and
    // Vcn 7 give a Count of 1 to 3.
    const std::int64_t Vcn = static_cast<std::int64_t>(Rng() % Length);
    const std::int64_t Count =
        1 + static_cast<std::int64_t>(Rng() % std::min<std::int64_t>(Length - Vcn, 16));
    std::int64_t Target = 0;
    // One request in four aims at a random cluster. The rest aim at a free run found from a random
    // start, and are skipped when no run of that size exists.
    if (Rng() % 4 == 0) {
      Target = static_cast<std::int64_t>(Rng() % TotalClusters);  // most often in use: refused
    } else {
      Target = FreeRun(Bitmap(), Count, static_cast<std::int64_t>(Rng() % TotalClusters));
      if (Target < 0) continue;
    }
    const auto Error = Move(Rel, Vcn, Target, Count);
    std::vector<TNtfsRun> Pieces;
    // A success must come with AllocatedPieces accepting the range. A refusal must leave the runs
    // exactly as they were, not just equal after joining.
    const bool Movable = AllocatedPieces(Runs, Vcn, Count, Pieces);
    if (Error == ERROR_SUCCESS) {
      ++Moved;
      ASSERT_TRUE(Movable) << Rel;
      ASSERT_EQ(JoinRuns(RunsOf(Rel)), RemapRuns(Runs, Vcn, Count, Target)) << Rel << " request " << Request;
    } else {
      ++Refused;
      ASSERT_EQ(RunsOf(Rel), Runs) << Rel << " changed by a refused request " << Request;
    }
  }
  // Both bounds make sure the run exercised successful moves and refusals in bulk.
  EXPECT_GT(Moved, 1000);
  EXPECT_GT(Refused, 100);
  Unmount();
  EXPECT_EQ(Checksums(Image, Files), Before);
  EXPECT_EQ(RunCommand("ntfsls -a -F -R -f " + Quoted(Image) + " 2>/dev/null"), Listing);
  const TAccounting Accounting = CheckAccounting(Image);
  ASSERT_TRUE(Accounting.Ran) << Accounting.Output;
  EXPECT_EQ(Accounting.Missing, 0) << Accounting.Output;
  EXPECT_EQ(Accounting.Extra, 0) << Accounting.Output;
  EXPECT_TRUE(NtfsfixPasses(Image));
}

TEST_F(NtfsMove, RequestsFromSeveralThreadsAreSerialised) {
  const std::string File = Layout->Fragmented.front();
  const auto Before = Checksums(Image, {File});
  TNtfsOptions Options;
  Options.SyncSteps = false;
  Mount(Options);
  NTFS_VOLUME_DATA_BUFFER Data{};
  ASSERT_EQ(Volume->GetNtfsVolumeData(VolumeHandle, Data), ERROR_SUCCESS);
  // The number of records the readers walk is the MFT's valid data length divided by the record
  // size.
  const std::int64_t Records = Data.MftValidDataLength / Data.BytesPerFileRecordSegment;
  std::atomic<bool> Done{false};
  std::atomic<int> Failures{0};
  // Readers walk the MFT, the bitmap and the listing while one thread moves.
  std::vector<std::thread> Readers;
  // Two reader threads loop until Done, counting every failed answer in an atomic, while the main
  // thread makes 200 moves.
  for (int K = 0; K < 2; ++K)
    Readers.emplace_back([&] {
      std::vector<std::uint8_t> Record(8192), Bits(VolumeBitmapHeaderSize + 512);
      while (!Done) {
        for (std::int64_t R = 0; R < Records; ++R)
          if (Volume->GetNtfsFileRecord(VolumeHandle, R, Record.data(), 8192) != ERROR_SUCCESS) ++Failures;
        // Bits holds only 512 bytes of bitmap, so ERROR_MORE_DATA counts as a good answer.
        const auto Error =
            Volume->GetVolumeBitmap(VolumeHandle, 0, Bits.data(), static_cast<std::uint32_t>(Bits.size()));
        if (Error != ERROR_SUCCESS && Error != ERROR_MORE_DATA) ++Failures;
        TFindData Entry;
        THandle Find = Volume->FindFirstFile("M:\\*.*", Entry);
        if (Find == INVALID_HANDLE_VALUE) ++Failures;
        while (Volume->FindNextFile(Find, Entry)) {
        }
        Volume->FindClose(Find);
      }
    });
  int Moved = 0;
  for (int K = 0; K < 200; ++K) {
    const auto Runs = RunsOf(File);
    // The search start K * 7919 mod TotalClusters spreads the targets. For example, K = 1 starts
    // at 7919 mod TotalClusters. Each request moves the whole file to one run.
    const std::int64_t Target = FreeRun(Bitmap(), Allocated(Runs), (K * 7919) % TotalClusters);
    Moved += Move(File, 0, Target, Allocated(Runs)) == ERROR_SUCCESS;
  }
  Done = true;
  for (auto& Reader : Readers) Reader.join();
  EXPECT_EQ(Failures, 0);
  // All 200 moves must succeed while the readers run, and all readers must finish with no failed
  // answer.
  EXPECT_EQ(Moved, 200);
  // Only the volume handle may remain open, so every handle the readers and moves opened was
  // closed.
  EXPECT_EQ(Volume->OpenHandles(), 1);
  Unmount();
  EXPECT_EQ(Checksums(Image, {File}), Before);
  const TAccounting Accounting = CheckAccounting(Image);
  EXPECT_EQ(Accounting.Missing + Accounting.Extra, 0) << Accounting.Output;
}

}  // namespace

namespace {

// Limits under which a batch commits only when asked (or when the volume closes).
TNtfsOptions OneBatch() {
  TNtfsOptions Options;
  Options.Commit.MaxAge = std::chrono::hours(1);
  Options.Commit.FreeShare = 0;
  return Options;
}

TEST_F(NtfsMove, ClustersAPendingMoveFreesStayUsedUntilItIsCommitted) {
  ASSERT_GE(Layout->Fragmented.size(), 2u);
  const std::string A = Layout->Fragmented[0], B = Layout->Fragmented[1];
  const auto Before = Checksums(Image, {A, B});
  Mount(OneBatch());
  // GetDiskFreeSpace's free cluster count, which the test compares before the move, while it is
  // pending and after the commit.
  auto FreeCount = [&] {
    std::uint32_t PerCluster = 0, PerSector = 0, Free = 0, Total = 0;
    EXPECT_EQ(Volume->GetDiskFreeSpace("M:\\", PerCluster, PerSector, Free, Total), ERROR_SUCCESS);
    return static_cast<std::int64_t>(Free);
  };
  const std::int64_t FreeBefore = FreeCount();
  const auto Old = RunsOf(A);
  const std::int64_t Length = Allocated(Old);
  // The target is searched from the middle of the volume, and the whole file moves there as one
  // request.
  const std::int64_t Target = FreeRun(Bitmap(), Length, TotalClusters / 2);
  ASSERT_EQ(Move(A, 0, Target, Length), ERROR_SUCCESS);
  // The move is pending, yet the runs the volume answers already name the new place.
  EXPECT_EQ(Volume->PendingMoves(), 1);
  EXPECT_EQ(RunsOf(A), (std::vector<TNtfsRun>{{0, Target, Length}}));

  // Old and new places both in use while the move is pending.
  auto Bits = Bitmap();
  for (const TNtfsRun& R : Old)
    for (std::int64_t C = R.Lcn; C < R.Lcn + R.Length; ++C) EXPECT_TRUE(Bits[C]) << "old cluster " << C;
  for (std::int64_t C = Target; C < Target + Length; ++C) EXPECT_TRUE(Bits[C]) << "new cluster " << C;
  // The count drops by Length because the new place is marked while the old one is not yet freed.
  EXPECT_EQ(FreeCount(), FreeBefore - Length);
  // No request may write into the old place yet: the records on disk still name it.
  const std::int64_t Writes = Volume->DeviceWrites();
  // The first cluster of each old run is refused as a target with ERROR_ACCESS_DENIED, and the
  // write count shows nothing reached the device.
  for (const TNtfsRun& R : Old) EXPECT_EQ(Move(B, 0, R.Lcn, 1), ERROR_ACCESS_DENIED) << "onto " << R.Lcn;
  EXPECT_EQ(Volume->DeviceWrites(), Writes);

  const TMoveCheck Committed = Volume->CommitMoves();
  ASSERT_TRUE(Committed.Ok()) << Committed.Message;
  EXPECT_EQ(Volume->PendingMoves(), 0);
  Bits = Bitmap();
  for (const TNtfsRun& R : Old)
    for (std::int64_t C = R.Lcn; C < R.Lcn + R.Length; ++C) EXPECT_FALSE(Bits[C]) << "old cluster " << C;
  EXPECT_EQ(FreeCount(), FreeBefore);
  EXPECT_EQ(Move(B, 0, Old.front().Lcn, 1), ERROR_SUCCESS);
  Unmount();
  EXPECT_EQ(Checksums(Image, {A, B}), Before);
  const TAccounting Accounting = CheckAccounting(Image);
  EXPECT_EQ(Accounting.Missing + Accounting.Extra, 0) << Accounting.Output;
  EXPECT_TRUE(NtfsfixPasses(Image));
}

TEST_F(NtfsMove, AFailedCommitLeavesAndShowsWhatIsOnDisk) {
  ASSERT_GE(Layout->Fragmented.size(), 3u);
  const std::string Kept = Layout->Fragmented[2], A = Layout->Fragmented[0], B = Layout->Fragmented[1];
  const auto Before = Checksums(Image, {A, B, Kept});
  struct TCase {
    const char* Why;
    char Kind;  // the write that fails: 'b' marking new places, 'r' a record, 'f' freeing old places
    int Nth;    // which write of that kind (from 0)
    bool AMoved, BMoved;
  };
  const std::vector<TCase> Cases = {
      {"marking the new places", 'b', 0, false, false},
      {"the second file's record", 'r', 1, true, false},
      {"freeing the old places", 'f', 0, true, true},
  };
  // Each case starts from a fresh copy of the template. Unmount comes first so the image is not
  // open while it is overwritten.
  for (const TCase& Case : Cases) {
    Unmount();
    std::filesystem::copy_file(Template, Image, std::filesystem::copy_options::overwrite_existing);
    std::vector<std::pair<std::int64_t, std::int64_t>> BitmapBytes, MftBytes;
    struct THook {
      bool Armed = false, SawRecord = false, Failed = false;
      int Seen = 0;
    };
    auto Hook = std::make_shared<THook>();
    TNtfsOptions Options = OneBatch();
    // Each write is classed by offset. A bitmap write before any record write marks new places
    // ('b'), one after a record write frees old places ('f'), $MFT writes are records ('r') and
    // all others data. Once the chosen write fails, every later write is refused too. Example 'r',
    // 1: A's record write passes and B's fails, so only A moved.
    Options.BeforeWrite = [&, Hook](std::int64_t Offset, std::int64_t) {
      if (!Hook->Armed) return true;
      auto In = [&](const auto& Ranges) {
        return std::any_of(Ranges.begin(), Ranges.end(),
                           [&](const auto& R) { return Offset >= R.first && Offset < R.second; });
      };
      const char Kind = In(BitmapBytes) ? (Hook->SawRecord ? 'f' : 'b') : In(MftBytes) ? 'r' : 'd';
      Hook->SawRecord |= Kind == 'r';
      if (Kind == Case.Kind && Hook->Seen++ == Case.Nth) Hook->Failed = true;
      return !Hook->Failed;
    };
    Mount(Options);
    NTFS_VOLUME_DATA_BUFFER Data{};
    ASSERT_EQ(Volume->GetNtfsVolumeData(VolumeHandle, Data), ERROR_SUCCESS);
    // The byte ranges of $Bitmap and $MFT are gathered before the hook is armed, so these reads
    // and the first commit write freely.
    for (const auto& [File, Ranges] : {std::pair{"$Bitmap", &BitmapBytes}, std::pair{"$MFT", &MftBytes}})
      for (const TNtfsRun& R : Volume->RunsOf(std::string("M:\\") + File))
        Ranges->emplace_back(R.Lcn * Data.BytesPerCluster, (R.Lcn + R.Length) * Data.BytesPerCluster);
    ASSERT_FALSE(BitmapBytes.empty());
    ASSERT_FALSE(MftBytes.empty());

    // A good commit first, then a batch of two files whose commit fails.
    const std::int64_t KeptLength = Allocated(RunsOf(Kept));
    ASSERT_EQ(Move(Kept, 0, FreeRun(Bitmap(), KeptLength, TotalClusters / 2), KeptLength), ERROR_SUCCESS);
    ASSERT_TRUE(Volume->CommitMoves().Ok());
    const auto KeptRuns = RunsOf(Kept);
    const auto OldA = RunsOf(A), OldB = RunsOf(B);
    const std::int64_t TargetA = FreeRun(Bitmap(), Allocated(OldA), TotalClusters / 2);
    ASSERT_EQ(Move(A, 0, TargetA, Allocated(OldA)), ERROR_SUCCESS);
    const std::int64_t TargetB = FreeRun(Bitmap(), Allocated(OldB), TotalClusters / 2);
    ASSERT_EQ(Move(B, 0, TargetB, Allocated(OldB)), ERROR_SUCCESS);
    const auto NewA = RunsOf(A), NewB = RunsOf(B);
    Hook->Armed = true;
    const TMoveCheck Failed = Volume->CommitMoves();
    ASSERT_TRUE(Hook->Failed) << Case.Why << ": the write was never made";
    EXPECT_EQ(Failed.Refusal, TMoveRefusal::WriteFailed) << Case.Why;
    // The refusal must be WriteFailed and its message must contain "failed".
    EXPECT_NE(Failed.Message.find("failed"), std::string::npos) << Case.Why << ": " << Failed.Message;

    // The answers show what is on disk, and nothing more is moved or written.
    EXPECT_EQ(RunsOf(Kept), KeptRuns) << Case.Why;
    EXPECT_EQ(RunsOf(A), Case.AMoved ? NewA : OldA) << Case.Why;
    EXPECT_EQ(RunsOf(B), Case.BMoved ? NewB : OldB) << Case.Why;
    const auto Answered = Bitmap();
    const std::int64_t Writes = Volume->DeviceWrites();
    // After the failure, a move is refused with ERROR_NOT_READY and a new commit repeats
    // WriteFailed, with no device write.
    EXPECT_EQ(Move(Kept, 0, FreeRun(Answered, 1, TotalClusters / 2), 1), ERROR_NOT_READY) << Case.Why;
    EXPECT_EQ(Volume->CommitMoves().Refusal, TMoveRefusal::WriteFailed) << Case.Why;
    EXPECT_EQ(Volume->DeviceWrites(), Writes) << Case.Why;
    Unmount();
    TNtfsOptions Reading;
    Reading.ReadOnly = true;
    // Read back read-only, the runs and bitmap must match what the failed volume answered, so
    // those answers showed the disk and not pending state.
    Mount(Reading);
    EXPECT_EQ(RunsOf(A), Case.AMoved ? NewA : OldA) << Case.Why << ", read again";
    EXPECT_EQ(RunsOf(B), Case.BMoved ? NewB : OldB) << Case.Why << ", read again";
    EXPECT_EQ(Bitmap(), Answered) << Case.Why << ", read again";
    Unmount();
    // No file's content changed. Only Missing must be zero, since this case does not bound Extra.
    EXPECT_EQ(Checksums(Image, {A, B, Kept}), Before) << Case.Why;
    const TAccounting Accounting = CheckAccounting(Image);
    EXPECT_EQ(Accounting.Missing, 0) << Case.Why << "\n" << Accounting.Output;
    EXPECT_TRUE(NtfsfixPasses(Image)) << Case.Why;
  }
}

}  // namespace
