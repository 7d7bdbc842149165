// Moves that must be refused without a trace, folder moves that carry their
// dot entries along, and damaged images that must be read without a crash or hang.

#include <cstring>
#include <fstream>
#include <functional>

#include "fat/FatTestUtil.h"
#include "testutil/TTempDir.h"

namespace {

// Opens at the end to learn the size, then reads the whole file. The test compares these bytes
// before and after refused moves.
std::string ReadAll(const std::string& File) {
  std::ifstream In(File, std::ios::binary | std::ios::ate);
  std::string Bytes(static_cast<std::size_t>(In.tellg()), '\0');
  In.seekg(0);
  In.read(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  return Bytes;
}

// A small volume: a.bin and b.bin of four clusters, an empty file, and
// D\E\x.txt in two folders, all made with mtools.
class FatSmallVolume : public ::testing::TestWithParam<int> {
 protected:
  // The image size depends on the FAT width, so mkfs formats each parameter at that width. Folders
  // are made before the copies because x.txt goes into D\E.
  void SetUp() override {
    Image = Dir.File("v.img");
    std::string Why;
    ASSERT_TRUE(FormatFatImage(Image,
                               GetParam() == 32   ? 40 << 20
                               : GetParam() == 16 ? 4 << 20
                                                  : 2 << 20,
                               GetParam(), 1, "SMALL", {}, Why))
        << Why;
    // 2048 bytes is four 512-byte clusters.
    Dir.Write("a.bin", std::string(2048, 'a'));
    Dir.Write("b.bin", std::string(2048, 'b'));
    Dir.Write("empty.txt", "");
    Dir.Write("x.txt", "inside two folders");
    ASSERT_TRUE(MakeFatFolders(Image, {"D", "D\\E"}, Why)) << Why;
    ASSERT_TRUE(
        CopyIntoFatImage(Image, {Dir.File("a.bin"), Dir.File("b.bin"), Dir.File("empty.txt")}, "", Why))
        << Why;
    ASSERT_TRUE(CopyIntoFatImage(Image, {Dir.File("x.txt")}, "D\\E", Why)) << Why;
    // Made lists only files with contents to check. The empty file and the folders are left out.
    Made = {{"a.bin", false, 2048, ContentChecksum(std::string(2048, 'a'))},
            {"b.bin", false, 2048, ContentChecksum(std::string(2048, 'b'))},
            {"D\\E\\x.txt", false, 18, ContentChecksum("inside two folders")}};
  }
  TTempDir Dir;
  std::string Image;
  std::vector<TFatImageEntry> Made;
};

TEST_P(FatSmallVolume, RefusedMovesLeaveTheImageUntouched) {
  TOpenFat Fat(Image);
  ASSERT_TRUE(IsValidHandle(Fat.Volume));
  // Logical cluster numbers are cluster numbers minus 2, so the volume's LCNs run from 0 to Total
  // - 1.
  const auto Total = static_cast<std::int64_t>(Fat.Control->Geometry().ClusterCount);
  const auto B = Fat.Control->ChainOf("b.bin");
  ASSERT_EQ(B.size(), 4u);
  // Twenty clusters short of the end, assumed free on this nearly empty volume.
  const std::int64_t FreeLcn = Total - 20;
  struct TCase {
    const char* What;
    const char* Path;
    std::int64_t Vcn, Lcn;
    std::uint32_t Count, Error;
  };
  // B[2] - 2 is the LCN of b.bin's third cluster, so starting one earlier with a count of 2 takes
  // in that used cluster. Total - 2 with 4 clusters runs past the last LCN. VCN 2 with a count of
  // 3 asks for VCNs 2 to 4, but a.bin has only 0 to 3. On FAT32 the root owns a cluster chain and
  // is refused as in-use, while the other widths have none.
  const TCase Cases[] = {
      {"target partly used", "a.bin", 0, static_cast<std::int64_t>(B[2]) - 2 - 1, 2, ERROR_ACCESS_DENIED},
      {"target past the volume", "a.bin", 0, Total - 2, 4, ERROR_INVALID_PARAMETER},
      {"clusters the file does not own", "a.bin", 2, FreeLcn, 3, ERROR_INVALID_PARAMETER},
      {"no clusters", "a.bin", 0, FreeLcn, 0, ERROR_INVALID_PARAMETER},
      {"negative cluster", "a.bin", -1, FreeLcn, 1, ERROR_INVALID_PARAMETER},
      {"empty file", "empty.txt", 0, FreeLcn, 1, ERROR_INVALID_PARAMETER},
      {"root's first cluster", "", 0, FreeLcn, 1,
       GetParam() == 32 ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER},
  };
  // Comparing the whole image byte for byte proves that no refusal wrote to the image.
  const std::string Before = ReadAll(Image);
  for (const auto& C : Cases) {
    const THandle File = Fat.Open(C.Path);
    ASSERT_TRUE(IsValidHandle(File)) << C.What;
    EXPECT_EQ(Fat.Control->MoveFile(Fat.Volume, {File, C.Vcn, C.Lcn, C.Count}), C.Error) << C.What;
    Fat.Control->CloseHandle(File);
  }
  // 0x7777 was never returned by Open, so the handle check must reject it.
  EXPECT_EQ(Fat.Control->MoveFile(Fat.Volume, {0x7777, 0, FreeLcn, 1}), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(ReadAll(Image) == Before) << "a refused move wrote to the image";
}

TEST_P(FatSmallVolume, MovedFoldersCarryTheirDotEntries) {
  {
    TOpenFat Fat(Image);
    ASSERT_TRUE(IsValidHandle(Fat.Volume));
    const auto Total = static_cast<std::int64_t>(Fat.Control->Geometry().ClusterCount);
    // D holds E: moving D's first cluster rewrites D's own "." and E's "..";
    // moving E rewrites E's "." and its entry inside D.
    for (const auto& [Path, Lcn] :
         {std::pair<std::string, std::int64_t>{"D", Total - 30}, {"D\\E", Total - 40}}) {
      const THandle Folder = Fat.Open(Path);
      ASSERT_TRUE(IsValidHandle(Folder));
      EXPECT_EQ(Fat.Control->MoveFile(Fat.Volume, {Folder, 0, Lcn, 1}), ERROR_SUCCESS) << Path;
      // The first extent starting at the target LCN shows the move took effect.
      EXPECT_EQ(Fat.Extents(Folder).at(0).first, Lcn) << Path;
      Fat.Control->CloseHandle(Folder);
    }
  }
  ExpectImageIntact(Image, Made);
  TOpenFat Again(Image);
  // Different letter case from the path used to create it shows that lookups ignore case and still
  // resolve through both moved folders.
  const THandle File = Again.Open("d\\e\\X.TXT");
  EXPECT_TRUE(IsValidHandle(File));
}

INSTANTIATE_TEST_SUITE_P(Types, FatSmallVolume, ::testing::Values(12, 16, 32),
                         [](const auto& Info) { return "Fat" + std::to_string(Info.param); });

// ---- damaged images

// Rewrites entries in every FAT copy of an image.
void PatchFat(const std::string& Image,
              const std::function<void(std::vector<std::uint8_t>&, const TFatGeometry&)>& Edit) {
  // Parses with size 0 because only the FAT's offset, size and copy count are needed.
  std::fstream Io(Image, std::ios::binary | std::ios::in | std::ios::out);
  std::vector<std::uint8_t> Boot(FatBootSectorSize);
  Io.read(reinterpret_cast<char*>(Boot.data()), static_cast<std::streamsize>(Boot.size()));
  TFatGeometry G;
  std::string Why;
  ASSERT_TRUE(ParseBootSector(Boot.data(), Boot.size(), 0, G, Why)) << Why;
  std::vector<std::uint8_t> Fat(static_cast<std::size_t>(G.FatBytes));
  Io.seekg(static_cast<std::streamoff>(G.FatOffset));
  Io.read(reinterpret_cast<char*>(Fat.data()), static_cast<std::streamsize>(Fat.size()));
  // Only the first copy is read and edited. The result is then written over every copy so the
  // copies agree and cannot hide the damage.
  Edit(Fat, G);
  for (std::uint32_t Copy = 0; Copy < G.NumberOfFats; ++Copy) {
    Io.seekp(static_cast<std::streamoff>(G.FatOffset + Copy * G.FatBytes));
    Io.write(reinterpret_cast<const char*>(Fat.data()), static_cast<std::streamsize>(Fat.size()));
  }
}

// Sets the first cluster of the short entry named Name11 inside the cluster Holder.
void PatchEntryCluster(const std::string& Image, std::uint32_t Holder, const char* Name11,
                       std::uint32_t Cluster) {
  TFatGeometry G;
  {
    // The probe volume is scoped so it is closed before the fstream writes to the same file.
    TFatVolume Probe('F', Image);
    G = Probe.Geometry();
  }
  std::fstream Io(Image, std::ios::binary | std::ios::in | std::ios::out);
  std::vector<std::uint8_t> Bytes(G.BytesPerCluster);
  Io.seekg(static_cast<std::streamoff>(G.ClusterOffset(Holder)));
  Io.read(reinterpret_cast<char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  // Scans only the 32-byte slots of Holder's first cluster for an exact 11-byte name match. It
  // rewrites just that entry and stops at the first hit.
  for (std::size_t Off = 0; Off + 32 <= Bytes.size(); Off += 32) {
    if (std::memcmp(&Bytes[Off], Name11, 11) != 0) continue;
    SetDirEntryCluster(&Bytes[Off], G.Type == TFatType::Fat32, Cluster);
    Io.seekp(static_cast<std::streamoff>(G.ClusterOffset(Holder) + Off));
    Io.write(reinterpret_cast<const char*>(&Bytes[Off]), 32);
    return;
  }
  ADD_FAILURE() << "no entry " << Name11;
}

// Reuses the small volume's SetUp under its own suite name.
class FatDamagedVolume : public FatSmallVolume {};

TEST_P(FatDamagedVolume, DamagedChainsAreListedButNeitherReadNorMoved) {
  // The chains are taken from the clean image before any damage, so the cases can name the
  // clusters to corrupt.
  std::vector<std::uint32_t> A, B, D;
  {
    TOpenFat Fat(Image);
    A = Fat.Control->ChainOf("a.bin");
    B = Fat.Control->ChainOf("b.bin");
    D = Fat.Control->ChainOf("D");
  }
  ASSERT_EQ(A.size(), 4u);
  struct TCase {
    const char* What;
    const char* Damaged;  // the entry that must be refused
    std::function<void()> Spoil;
  };
  // The loop links a.bin's last cluster back to its first. The second case points past
  // ClusterCount, the third into a free cluster, and the fourth joins b.bin's chain into a.bin's.
  // The last one points E's entry in D at D's own cluster.
  const TCase Cases[] = {
      {"a chain that loops", "a.bin",
       [&] {
         PatchFat(Image,
                  [&](auto& Fat, const auto& G) { SetFatEntry(Fat.data(), Fat.size(), G.Type, A[3], A[0]); });
       }},
      {"a chain that leaves the volume", "a.bin",
       [&] {
         PatchFat(Image, [&](auto& Fat, const auto& G) {
           SetFatEntry(Fat.data(), Fat.size(), G.Type, A[1], G.ClusterCount + 5);
         });
       }},
      {"a chain into a free cluster", "a.bin",
       [&] {
         PatchFat(Image,
                  [&](auto& Fat, const auto& G) { SetFatEntry(Fat.data(), Fat.size(), G.Type, A[1], 0); });
       }},
      {"a chain that crosses another", "b.bin",
       [&] {
         PatchFat(Image,
                  [&](auto& Fat, const auto& G) { SetFatEntry(Fat.data(), Fat.size(), G.Type, B[0], A[2]); });
       }},
      {"a folder that contains itself", "D\\E", [&] { PatchEntryCluster(Image, D[0], "E          ", D[0]); }},
  };
  const std::string Clean = ReadAll(Image);
  for (const auto& C : Cases) {
    {
      // Truncating and rewriting the clean bytes makes each case start from the undamaged image.
      std::ofstream Restore(Image, std::ios::binary | std::ios::trunc);
      Restore << Clean;
    }
    C.Spoil();
    TOpenFat Fat(Image);
    ASSERT_TRUE(IsValidHandle(Fat.Volume)) << C.What;
    const THandle File = Fat.Open(C.Damaged);
    ASSERT_TRUE(IsValidHandle(File)) << C.What << ": still listed and opened";
    std::vector<std::uint8_t> Buffer(4096);
    // The damaged entry stays listed and openable, but both reading its clusters and moving it
    // must report corruption.
    EXPECT_EQ(Fat.Control->GetRetrievalPointers(File, 0, Buffer.data(), 4096), ERROR_FILE_CORRUPT) << C.What;
    EXPECT_EQ(Fat.Control->MoveFile(Fat.Volume, {File, 0, Fat.Control->Geometry().ClusterCount - 50, 1}),
              ERROR_FILE_CORRUPT)
        << C.What;
    Fat.Control->CloseHandle(File);
    TFindData Data;
    EXPECT_EQ(Fat.Control->FindFirstFile("F:\\" + std::string(C.Damaged) + "\\*.*", Data),
              INVALID_HANDLE_VALUE)
        << C.What;
    // The rest of the volume still answers.
    const THandle Other = Fat.Open("D\\E\\x.txt");
    // x.txt lives inside D\E, so it is checked only when D\E was not the damaged entry. At 18
    // bytes it fits one cluster, hence one extent.
    if (std::string(C.Damaged) != "D\\E") {
      ASSERT_TRUE(IsValidHandle(Other)) << C.What;
      EXPECT_EQ(Fat.Extents(Other).size(), 1u) << C.What;
      Fat.Control->CloseHandle(Other);
    }
  }
}

TEST_P(FatDamagedVolume, ImpossibleBootSectorIsAClearError) {
  {
    std::fstream Io(Image, std::ios::binary | std::ios::in | std::ios::out);
    Io.seekp(13);
    // 3 is not a valid sectors-per-cluster count, so the volume cannot be parsed at all.
    Io.put(3);  // sectors per cluster
  }
  TFatVolume Fat('F', Image);
  EXPECT_EQ(Fat.OpenError(), ERROR_FILE_CORRUPT);
  EXPECT_FALSE(Fat.OpenErrorText().empty());
  // Opening the volume and reading its information both fail once the boot sector is refused. A
  // missing image reports a different error from a corrupt one.
  EXPECT_EQ(Fat.OpenVolume("\\\\.\\F:"), INVALID_HANDLE_VALUE);
  std::string Label, Name;
  EXPECT_EQ(Fat.GetVolumeInformation("F:\\", Label, Name), ERROR_FILE_CORRUPT);
  TFatVolume Missing('F', Dir.File("missing.img"));
  EXPECT_EQ(Missing.OpenError(), ERROR_FILE_NOT_FOUND);
}

INSTANTIATE_TEST_SUITE_P(Types, FatDamagedVolume, ::testing::Values(12, 16, 32),
                         [](const auto& Info) { return "Fat" + std::to_string(Info.param); });

}  // namespace
