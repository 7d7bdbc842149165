// The check before the first move: damaged volumes are refused without a
// single write, and a move stopped before any of its writes (the first cluster
// of a folder with subfolders above all) is finished by the next run so that
// fsck.fat -n finds nothing.

#include <filesystem>
#include <fstream>
#include <sstream>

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

TEST_P(FatCheckTest, FolderFirstClusterMoveStoppedAtEveryWrite) {
  const std::string Template = Dir.File("template.img");
  std::filesystem::copy_file(Image, Template);
  // The move of P's first cluster, whose subfolders' ".." entries name it.
  auto MoveFolderStart = [&](std::function<bool(std::uint64_t, std::size_t)> Hook) {
    TFatOptions Options;
    Options.BeforeWrite = std::move(Hook);
    TFatVolume Volume('F', Image, Options);
    const THandle V = Volume.OpenVolume("\\\\.\\F:");
    const THandle P =
        Volume.CreateFile("F:\\P", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    const std::int64_t Target = Volume.Geometry().ClusterCount - 10;
    const auto Result = Volume.MoveFile(V, {P, 0, Target, 1});
    Volume.CloseHandle(P);
    Volume.CloseHandle(V);
    return Result;
  };
  int Writes = 0;
  ASSERT_EQ(MoveFolderStart([&](std::uint64_t, std::size_t) { return ++Writes > 0; }), ERROR_SUCCESS);
  ASSERT_GE(Writes, 6);
  int DirtyAfterStop = 0;
  for (int K = 0; K < Writes; ++K) {
    std::filesystem::copy_file(Template, Image, std::filesystem::copy_options::overwrite_existing);
    int Seen = 0;
    EXPECT_NE(MoveFolderStart([&](std::uint64_t, std::size_t) { return Seen++ < K; }), ERROR_SUCCESS);
    std::string Report;
    DirtyAfterStop += !FsckClean(Image, Report);
    // The next run checks the volume before its first move and finishes the interrupted one.
    {
      TOpenFat Fat(Image);
      const TMoveCheck Check = Fat.Control->CheckBeforeMoves();
      EXPECT_TRUE(Check.Ok()) << "stopped before write " << K + 1 << ": " << Check.Message;
    }
    SCOPED_TRACE("stopped before write " + std::to_string(K + 1) + " of " + std::to_string(Writes));
    ExpectImageIntact(Image, Made);
  }
  EXPECT_GT(DirtyAfterStop, 0) << "no stop left anything for the next run to finish";
}

INSTANTIATE_TEST_SUITE_P(Types, FatCheckTest, ::testing::Values(16, 32),
                         [](const auto& Info) { return "Fat" + std::to_string(Info.param); });

}  // namespace
