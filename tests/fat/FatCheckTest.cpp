// The check before the first move: damaged volumes are refused without a
// single write. Batched commits: a batch stopped before any of its writes (the
// first cluster of a folder with subfolders above all) or whose commit fails
// is finished by the next run so that fsck.fat -n finds nothing; clusters a
// pending move frees are not reused before its commit.

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "fat/FatTestUtil.h"
#include "testutil/TTempDir.h"

namespace {

std::string ImageBytes(const std::string& Image) {
  std::ifstream In(Image, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

// Writes entry Cluster = Value into the FAT copies named in Copies (bit K: copy K).
void PokeFat(const std::string& Image, const TFatGeometry& Geo, std::uint32_t Cluster, std::uint32_t Value,
             unsigned Copies = 3) {
  std::fstream File(Image, std::ios::binary | std::ios::in | std::ios::out);
  std::vector<std::uint8_t> Table(static_cast<std::size_t>(Geo.FatBytes));
  for (std::uint32_t K = 0; K < Geo.NumberOfFats; ++K) {
    if (!((Copies >> K) & 1)) continue;
    File.seekg(static_cast<std::streamoff>(Geo.FatOffset + K * Geo.FatBytes));
    File.read(reinterpret_cast<char*>(Table.data()), static_cast<std::streamsize>(Table.size()));
    SetFatEntry(Table.data(), Table.size(), Geo.Type, Cluster, Value);
    File.seekp(static_cast<std::streamoff>(Geo.FatOffset + K * Geo.FatBytes));
    File.write(reinterpret_cast<const char*>(Table.data()), static_cast<std::streamsize>(Table.size()));
  }
}

void PokeByte(const std::string& Image, std::uint64_t Offset, std::uint8_t Value) {
  std::fstream File(Image, std::ios::binary | std::ios::in | std::ios::out);
  File.seekp(static_cast<std::streamoff>(Offset));
  File.put(static_cast<char>(Value));
}

class FatCheckTest : public ::testing::TestWithParam<int> {
 protected:
  // A small volume: a folder P with subfolders A and B (A holding C), files in each.
  void SetUp() override {
    Image = Dir.File("v.img");
    std::string Why;
    ASSERT_TRUE(FormatFatImage(Image, GetParam() == 32 ? 40 << 20 : 8 << 20, GetParam(), 1, "CHECK", {}, Why))
        << Why;
    ASSERT_TRUE(MakeFatFolders(Image, {"P", "P\\A", "P\\B", "P\\A\\C"}, Why)) << Why;
    int N = 0;
    for (const std::string Folder : {"", "P", "P\\A", "P\\B", "P\\A\\C"}) {
      for (int K = 0; K < 3; ++K, ++N) {
        const std::string Name = "f" + std::to_string(N) + ".bin";
        std::string Bytes(1000 + 700 * N, '\0');
        for (std::size_t I = 0; I < Bytes.size(); ++I) Bytes[I] = static_cast<char>(I * 31 + N);
        Dir.Write(Name, Bytes);
        ASSERT_TRUE(CopyIntoFatImage(Image, {Dir.File(Name)}, Folder, Why)) << Why;
        Made.push_back(
            {Folder.empty() ? Name : Folder + "\\" + Name, false, Bytes.size(), ContentChecksum(Bytes)});
      }
    }
    std::string Report;
    ASSERT_TRUE(FsckClean(Image, Report)) << Report;
  }

  TTempDir Dir;
  std::string Image;
  std::vector<TFatImageEntry> Made;
};

TEST_P(FatCheckTest, DamageIsRefusedBeforeAnyWrite) {
  TFatGeometry Geo;
  std::vector<std::uint32_t> X, Y;
  {
    TOpenFat Fat(Image);
    Geo = Fat.Control->Geometry();
    X = Fat.Control->ChainOf("P\\A\\f6.bin");
    Y = Fat.Control->ChainOf("P\\B\\f9.bin");
  }
  ASSERT_GE(X.size(), 2u);
  ASSERT_GE(Y.size(), 2u);
  const bool Fat32 = GetParam() == 32;
  const std::uint32_t FreeCluster = Geo.ClusterCount;  // the last cluster: free on this small tree
  struct TCase {
    const char* Why;
    std::function<void()> Damage;
    const char* Says;
  };
  const std::vector<TCase> Cases = {
      {"cross-linked chains", [&] { PokeFat(Image, Geo, X.back(), Y[1]); }, "shared with another"},
      {"a chain that loops", [&] { PokeFat(Image, Geo, X.back(), X.front()); }, "loop"},
      {"a chain past the end", [&] { PokeFat(Image, Geo, X.back(), Geo.ClusterCount + 5); },
       "leave the volume"},
      {"a chain into a free cluster", [&] { PokeFat(Image, Geo, X.back(), FreeCluster); }, "free cluster"},
      {"FAT copies that disagree", [&] { PokeFat(Image, Geo, X.back(), Y[1], 2); }, "FAT copies disagree"},
      {"the dirty bit", [&] { PokeByte(Image, Fat32 ? 0x41 : 0x25, 1); }, "marked dirty"},
      {"entry 1 without its clean bit", [&] { PokeFat(Image, Geo, 1, Fat32 ? 0x07FFFFFFu : 0x7FFFu); },
       "not shut down cleanly"},
  };
  const std::string Sound = ImageBytes(Image);
  for (const TCase& Case : Cases) {
    {
      std::ofstream Out(Image, std::ios::binary | std::ios::trunc);
      Out << Sound;
    }
    Case.Damage();
    const std::string Damaged = ImageBytes(Image);
    {
      TOpenFat Fat(Image);
      ASSERT_TRUE(IsValidHandle(Fat.Volume)) << Case.Why;
      const TMoveCheck Check = Fat.Control->CheckBeforeMoves();
      EXPECT_EQ(Check.Refusal, TMoveRefusal::Damaged) << Case.Why;
      EXPECT_NE(Check.Message.find(Case.Says), std::string::npos) << Case.Why << ": " << Check.Message;
      EXPECT_NE(Check.Message.find("fsck.fat"), std::string::npos) << Case.Why;
      // Moves are refused as well, whether or not anyone asked first.
      const THandle File = Fat.Open("f0.bin");
      EXPECT_NE(Fat.Control->MoveFile(Fat.Volume, {File, 0, Geo.ClusterCount - 40, 1}), ERROR_SUCCESS)
          << Case.Why;
      Fat.Control->CloseHandle(File);
    }
    EXPECT_TRUE(ImageBytes(Image) == Damaged) << Case.Why << ": the image was written";
  }
}

TEST_P(FatCheckTest, CopiesCaughtBetweenTheirWritesAreMadeEqual) {
  TFatGeometry Geo;
  std::vector<std::uint32_t> X;
  {
    TOpenFat Fat(Image);
    Geo = Fat.Control->Geometry();
    X = Fat.Control->ChainOf("P\\f3.bin");
  }
  // The second copy still links a cluster the first copy already freed: what
  // a stop inside the last step of a move leaves.
  PokeFat(Image, Geo, Geo.ClusterCount - 3, FatEndOfChain(Geo.Type), 2);
  std::string Report;
  EXPECT_FALSE(FsckClean(Image, Report));
  {
    TOpenFat Fat(Image);
    EXPECT_TRUE(Fat.Control->CheckBeforeMoves().Ok());
  }
  ExpectImageIntact(Image, Made);
}

// ---- batched commits

// Limits under which a batch waits for CommitMoves (or the volume's close).
TFatOptions Held(std::function<bool(std::uint64_t, std::size_t)> Hook = nullptr) {
  TFatOptions Options;
  Options.BeforeWrite = std::move(Hook);
  Options.Limits.MaxPendingBytes = 1 << 30;
  Options.Limits.MaxAge = std::chrono::hours(1);
  return Options;
}

// One batch: the first cluster of P (whose subfolders' ".." name it), of its
// subfolder A and of a file inside A (their entries sit in moved clusters), a
// file's middle, a file moved twice (the second move frees a cluster the first
// one took) and a file's last cluster. Count -1: to the chain's end; Vcn -1:
// the last cluster. Answers the first refusal, or ERROR_SUCCESS.
std::uint32_t SendBatch(TOpenFat& Fat) {
  struct TRequest {
    const char* Path;
    std::int64_t Vcn, Count;
  };
  static const TRequest Requests[] = {
      {"P", 0, 1},      {"P\\A", 0, 1},    {"P\\A\\f6.bin", 0, -1}, {"P\\B\\f9.bin", 1, 2},
      {"f2.bin", 0, 1}, {"f2.bin", 0, -1}, {"P\\f3.bin", -1, 1}};
  const auto Total = static_cast<std::int64_t>(Fat.Control->Geometry().ClusterCount);
  for (const TRequest& R : Requests) {
    const auto Length = static_cast<std::int64_t>(Fat.Control->ChainOf(R.Path).size());
    const std::int64_t Vcn = R.Vcn < 0 ? Length - 1 : R.Vcn;
    const std::int64_t Count = R.Count < 0 ? Length - Vcn : R.Count;
    const std::int64_t Target = FreeRunFrom(Fat.Used(), Total * 3 / 4, Count);
    const THandle File = Fat.Open(R.Path);
    const std::uint32_t Result =
        Fat.Control->MoveFile(Fat.Volume, {File, Vcn, Target, static_cast<std::uint32_t>(Count)});
    Fat.Control->CloseHandle(File);
    if (Result != ERROR_SUCCESS) return Result;
  }
  return ERROR_SUCCESS;
}

// What the volume answers: every chain (folders too) and the bitmap.
std::pair<std::map<std::string, std::vector<std::uint32_t>>, std::vector<bool>> Answers(
    TOpenFat& Fat, const std::vector<TFatImageEntry>& Made) {
  std::map<std::string, std::vector<std::uint32_t>> Chains;
  for (const std::string Folder : {"P", "P\\A", "P\\B", "P\\A\\C"})
    Chains[Folder] = Fat.Control->ChainOf(Folder);
  for (const auto& Entry : Made) Chains[Entry.Path] = Fat.Control->ChainOf(Entry.Path);
  return {Chains, Fat.Used()};
}

// After a stop: fsck.fat -n finds nothing but what a stop may leave, the next
// run's check repairs that, every file reads back through mcopy, and the same
// batch then moves and commits in full (its contents are checked in full by
// the tests' first, unstopped run).
void ExpectRecovered(const std::string& Image, const std::vector<TFatImageEntry>& Made) {
  std::string Report;
  FsckClean(Image, Report);
  EXPECT_EQ(UnexpectedFindings(Report), std::vector<std::string>{}) << Report;
  {
    TOpenFat Fat(Image);
    const TMoveCheck Check = Fat.Control->CheckBeforeMoves();
    EXPECT_TRUE(Check.Ok()) << Check.Message;
  }
  ExpectImageIntact(Image, Made);
  {
    TOpenFat Fat(Image, Held());
    EXPECT_EQ(SendBatch(Fat), ERROR_SUCCESS);
    EXPECT_TRUE(Fat.Control->CommitMoves().Ok());
  }
  EXPECT_TRUE(FsckClean(Image, Report)) << "after the batch moved again:\n" << Report;
}

// A stop before each write of a batch, its requests' data copies and every
// write of its commit, stands for a kill at that instant.
TEST_P(FatCheckTest, BatchStoppedAtEveryWrite) {
  const std::string Template = Dir.File("template.img");
  std::filesystem::copy_file(Image, Template);
  TFatGeometry Geo;
  std::vector<std::pair<std::uint64_t, std::size_t>> Writes;
  {
    TOpenFat Fat(Image, Held([&](std::uint64_t Offset, std::size_t Length) {
                   Writes.emplace_back(Offset, Length);
                   return true;
                 }));
    Geo = Fat.Control->Geometry();
    ASSERT_EQ(SendBatch(Fat), ERROR_SUCCESS);
    ASSERT_EQ(Fat.Control->PendingMoves(), 7);
    ASSERT_TRUE(Fat.Control->CommitMoves().Ok());
  }
  ExpectImageIntact(Image, Made);
  // The stops must cover every kind of write a commit makes.
  std::set<std::string> Kinds;
  for (const auto& [Offset, Length] : Writes) {
    if (Offset >= Geo.FatOffset && Offset < Geo.FatOffset + Geo.FatBytes)
      Kinds.insert("first FAT");
    else if (Offset >= Geo.FatOffset + Geo.FatBytes && Offset < Geo.FatOffset + 2 * Geo.FatBytes)
      Kinds.insert("second FAT");
    else if (Length == FatDirEntrySize)
      Kinds.insert("directory entry");
    else if (Offset >= Geo.DataOffset)
      Kinds.insert("data");
  }
  EXPECT_EQ(Kinds, (std::set<std::string>{"data", "directory entry", "first FAT", "second FAT"}));
  int DirtyAfterStop = 0;
  for (std::size_t K = 0; K < Writes.size(); ++K) {
    SCOPED_TRACE("stopped before write " + std::to_string(K + 1) + " of " + std::to_string(Writes.size()));
    std::filesystem::copy_file(Template, Image, std::filesystem::copy_options::overwrite_existing);
    {
      std::size_t Seen = 0;
      TOpenFat Fat(Image, Held([&](std::uint64_t, std::size_t) { return Seen++ < K; }));
      const bool Sent = SendBatch(Fat) == ERROR_SUCCESS;
      EXPECT_FALSE(Sent && Fat.Control->CommitMoves().Ok());
    }
    std::string Report;
    DirtyAfterStop += !FsckClean(Image, Report);
    ExpectRecovered(Image, Made);
  }
  EXPECT_GT(DirtyAfterStop, 0) << "no stop left anything for the next run to finish";
}

// A commit whose writes fail from its J-th on, for every J: the commit says
// WriteFailed, the answers are what the disk holds (the last good commit
// when J is 0), the next move is refused, and nothing is lost.
TEST_P(FatCheckTest, FailedCommitShowsWhatIsOnDisk) {
  const std::string Template = Dir.File("template.img");
  std::filesystem::copy_file(Image, Template);
  int Writes = 0, FailFrom = -1;
  auto Hook = [&](std::uint64_t, std::size_t) { return FailFrom < 0 || Writes++ < FailFrom; };
  int CommitWrites = 0;
  for (int J = -1; J < CommitWrites; ++J) {
    SCOPED_TRACE("writes failing from the commit's write " + std::to_string(J + 1));
    std::filesystem::copy_file(Template, Image, std::filesystem::copy_options::overwrite_existing);
    decltype(Answers(std::declval<TOpenFat&>(), Made)) Good, Failed;
    {
      FailFrom = -1;
      TOpenFat Fat(Image, Held(Hook));
      // The last good commit.
      const THandle F0 = Fat.Open("f0.bin");
      ASSERT_EQ(Fat.Control->MoveFile(Fat.Volume, {F0, 0, FreeRunFrom(Fat.Used(), 0, 2), 2}), ERROR_SUCCESS);
      Fat.Control->CloseHandle(F0);
      ASSERT_TRUE(Fat.Control->CommitMoves().Ok());
      Good = Answers(Fat, Made);
      ASSERT_EQ(SendBatch(Fat), ERROR_SUCCESS);
      Writes = 0;
      FailFrom = J < 0 ? INT32_MAX : J;
      if (J < 0) {  // the dry run counts the commit's writes
        ASSERT_TRUE(Fat.Control->CommitMoves().Ok());
        CommitWrites = Writes;
        ASSERT_GE(CommitWrites, 6);
        continue;
      }
      const TMoveCheck Commit = Fat.Control->CommitMoves();
      EXPECT_EQ(Commit.Refusal, TMoveRefusal::WriteFailed);
      EXPECT_NE(Commit.Message.find("moves stopped"), std::string::npos) << Commit.Message;
      Failed = Answers(Fat, Made);
      if (J == 0) {
        EXPECT_EQ(Failed, Good);
      }
      EXPECT_EQ(Fat.Control->PendingMoves(), 0);
      const THandle F1 = Fat.Open("f1.bin");
      EXPECT_NE(Fat.Control->MoveFile(Fat.Volume, {F1, 0, FreeRunFrom(Fat.Used(), 0, 1), 1}), ERROR_SUCCESS);
      Fat.Control->CloseHandle(F1);
      EXPECT_EQ(Fat.Control->CommitMoves().Refusal, TMoveRefusal::WriteFailed);
    }
    {
      TFatOptions ReadOnly;
      ReadOnly.ReadOnly = true;
      TOpenFat Fresh(Image, ReadOnly);
      EXPECT_EQ(Answers(Fresh, Made), Failed) << "the answers after the failure are not what the disk holds";
    }
    ExpectRecovered(Image, Made);
  }
}

// Clusters that a pending move frees are not written before the commit that
// frees them is on disk: they stay in use, to answers and to later requests;
// with ReuseFreed the answers show them free and a request into them commits
// the batch first.
TEST_P(FatCheckTest, ClustersFreedByAPendingMoveAreNotWrittenBeforeItsCommit) {
  const std::string Sound = ImageBytes(Image);
  for (const bool Reuse : {false, true}) {
    SCOPED_TRACE(Reuse ? "ReuseFreed" : "held until the commit");
    {
      std::ofstream Out(Image, std::ios::binary | std::ios::trunc);
      Out << Sound;
    }
    TFatOptions Options = Held();
    Options.ReuseFreed = Reuse;
    auto Fat = std::make_unique<TOpenFat>(Image, Options);
    const auto Total = static_cast<std::int64_t>(Fat->Control->Geometry().ClusterCount);
    const auto Old = Fat->Control->ChainOf("P\\f4.bin");
    const auto N = static_cast<std::uint32_t>(Old.size());
    std::uint32_t Spc, Bps, FreeBefore, FreeNow, Clusters;
    ASSERT_EQ(Fat->Control->GetDiskFreeSpace("F:\\", Spc, Bps, FreeBefore, Clusters), ERROR_SUCCESS);
    const THandle F4 = Fat->Open("P\\f4.bin");
    ASSERT_EQ(Fat->Control->MoveFile(Fat->Volume, {F4, 0, FreeRunFrom(Fat->Used(), Total / 2, N), N}),
              ERROR_SUCCESS);
    Fat->Control->CloseHandle(F4);
    EXPECT_EQ(Fat->Control->PendingMoves(), 1);
    auto Used = Fat->Used();
    for (std::uint32_t C : Old) EXPECT_EQ(Used[C - 2], !Reuse) << "cluster " << C << " before the commit";
    ASSERT_EQ(Fat->Control->GetDiskFreeSpace("F:\\", Spc, Bps, FreeNow, Clusters), ERROR_SUCCESS);
    EXPECT_EQ(FreeNow, Reuse ? FreeBefore : FreeBefore - N);
    // f0's first cluster where f4 began: refused, or written after f4's move is on disk.
    const THandle F0 = Fat->Open("f0.bin");
    EXPECT_EQ(Fat->Control->MoveFile(Fat->Volume, {F0, 0, Old[0] - 2, 1}),
              Reuse ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
    EXPECT_EQ(Fat->Control->PendingMoves(), 1);
    std::string Bytes;
    ASSERT_TRUE(ReadWithMcopy(Image, "P\\f4.bin", Bytes));
    EXPECT_EQ(ContentChecksum(Bytes), Made[4].Checksum) << "f4 on disk is not whole";
    ASSERT_TRUE(Fat->Control->CommitMoves().Ok());
    EXPECT_EQ(Fat->Control->PendingMoves(), 0);
    Used = Fat->Used();
    for (std::size_t K = Reuse ? 1 : 0; K < Old.size(); ++K)
      EXPECT_FALSE(Used[Old[K] - 2]) << "cluster " << Old[K] << " in use after its commit";
    ASSERT_EQ(Fat->Control->GetDiskFreeSpace("F:\\", Spc, Bps, FreeNow, Clusters), ERROR_SUCCESS);
    EXPECT_EQ(FreeNow, FreeBefore);
    if (!Reuse) {
      EXPECT_EQ(Fat->Control->MoveFile(Fat->Volume, {F0, 0, Old[0] - 2, 1}), ERROR_SUCCESS);
    }
    EXPECT_EQ(Fat->Control->ChainOf("f0.bin").at(0), Old[0]);
    Fat->Control->CloseHandle(F0);
    Fat.reset();
    ExpectImageIntact(Image, Made);
  }
}

// When a batch reaches the disk without CommitMoves.
TEST_P(FatCheckTest, BatchesCommitOnTheirOwn) {
  struct TCase {
    const char* When;
    TCommitLimits Limits;
    std::function<void(TOpenFat&)> Then;
  };
  TCommitLimits Off, Size, Age, Held;
  Off.Batch = false;
  Size.MaxPendingBytes = 1;
  Age.MaxAge = std::chrono::milliseconds(20);
  Held.MaxAge = Size.MaxAge = std::chrono::hours(1);
  const std::vector<TCase> Cases = {
      {"batching off", Off, [](TOpenFat&) {}},
      {"size limit", Size, [](TOpenFat&) {}},
      {"age limit", Age,
       [](TOpenFat& Fat) {
         for (int K = 0; K < 500 && Fat.Control->PendingMoves() > 0; ++K)
           std::this_thread::sleep_for(std::chrono::milliseconds(10));
       }},
      {"volume handle closed", Held,
       [](TOpenFat& Fat) {
         Fat.Control->CloseHandle(Fat.Volume);
         Fat.Volume = Fat.Control->OpenVolume("\\\\.\\F:");
       }},
  };
  const std::string Sound = ImageBytes(Image);
  for (const TCase& Case : Cases) {
    {
      std::ofstream Out(Image, std::ios::binary | std::ios::trunc);
      Out << Sound;
    }
    TFatOptions Options;
    Options.Limits = Case.Limits;
    TOpenFat Fat(Image, Options);
    const auto Old = Fat.Control->ChainOf("P\\f5.bin");
    const auto N = static_cast<std::uint32_t>(Old.size());
    const THandle File = Fat.Open("P\\f5.bin");
    const std::int64_t Target = FreeRunFrom(Fat.Used(), 0, N);
    ASSERT_EQ(Fat.Control->MoveFile(Fat.Volume, {File, 0, Target, N}), ERROR_SUCCESS) << Case.When;
    Fat.Control->CloseHandle(File);
    Case.Then(Fat);
    EXPECT_EQ(Fat.Control->PendingMoves(), 0) << Case.When;
    const auto Used = Fat.Used();
    for (std::uint32_t C : Old) EXPECT_FALSE(Used[C - 2]) << Case.When;
    // On disk: mcopy finds the file at its new place.
    std::string Bytes;
    ASSERT_TRUE(ReadWithMcopy(Image, "P\\f5.bin", Bytes)) << Case.When;
    EXPECT_EQ(ContentChecksum(Bytes), Made[5].Checksum) << Case.When;
    std::string Report;
    EXPECT_TRUE(FsckClean(Image, Report)) << Case.When << "\n" << Report;
  }
}

INSTANTIATE_TEST_SUITE_P(Types, FatCheckTest, ::testing::Values(16, 32),
                         [](const auto& Info) { return "Fat" + std::to_string(Info.param); });

}  // namespace
