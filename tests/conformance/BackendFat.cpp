// FAT12, FAT16 and FAT32 volumes for the conformance suite: made with mkfs.fat,
// filled with mtools, frag.bin split by one move of our own, read back with mcopy.

#include <stdexcept>

#include "conformance/TConformanceBackend.h"
#include "platform/fat/TFatImageMaker.h"
#include "platform/fat/TFatVolume.h"
#include "testutil/TTempDir.h"

namespace {

// Sets the FAT width in bits, the image size in bytes and the sectors per cluster, all passed to
// FormatFatImage.
struct TFatKind {
  int Bits;
  std::uint64_t Size;
  int SectorsPerCluster;
};

// Turns any failed build step into an exception carrying Why, so the factory never returns a
// half-made volume.
void Check(bool Ok, const std::string& Why) {
  if (!Ok) throw std::runtime_error("FAT conformance volume: " + Why);
}

TConformanceVolume MakeFat(const TFatKind& Kind) {
  auto Dir = std::make_shared<TTempDir>();
  const std::string Image = Dir->File("volume.img");
  std::string Why;
  Check(FormatFatImage(Image, Kind.Size, Kind.Bits, Kind.SectorsPerCluster, "CONFORM", {}, Why), Why);
  std::uint32_t ClusterBytes = 0, Total = 0;
  {
    // The probe lives in its own block, so it is gone before mtools and the writer touch the
    // image. It supplies the cluster size and cluster count that the file sizes and the split
    // target depend on.
    TFatVolume Probe('T', Image);
    Check(Probe.OpenError() == ERROR_SUCCESS, Probe.OpenErrorText());
    ClusterBytes = Probe.Geometry().BytesPerCluster;
    Total = Probe.Geometry().ClusterCount;
  }
  // Builds a deterministic pattern: byte K is Seed + 7K + K/251, so 'a' gives 'a', 'a'+7, 'a'+14
  // and so on.
  auto Bytes = [](std::size_t N, char Seed) {
    std::string S(N, '\0');
    for (std::size_t K = 0; K < N; ++K) S[K] = static_cast<char>(Seed + K * 7 + K / 251);
    return S;
  };
  Dir->Write("a.txt", Bytes(10000, 'a'));
  // Sizes are counted in clusters, so deep.dat fills exactly 3 clusters and frag.bin 8, as the
  // layout demands.
  Dir->Write("deep.dat", Bytes(3 * ClusterBytes, 'd'));
  Dir->Write("frag.bin", Bytes(8 * ClusterBytes, 'f'));
  Dir->Write("empty.txt", "");
  Dir->Write("A long file name.txt", Bytes(100, 'L'));
  // The folders must exist before files are copied into them.
  Check(MakeFatFolders(Image, {"Docs", "Docs\\Sub"}, Why), Why);
  Check(CopyIntoFatImage(Image, {Dir->File("a.txt")}, "Docs", Why), Why);
  Check(CopyIntoFatImage(Image, {Dir->File("deep.dat")}, "Docs\\Sub", Why), Why);
  Check(
      CopyIntoFatImage(
          Image, {Dir->File("frag.bin"), Dir->File("empty.txt"), Dir->File("A long file name.txt")}, "", Why),
      Why);
  {
    // The second half of frag.bin goes near the volume's end, away from the first.
    TFatVolume Writer('T', Image);
    const THandle Volume = Writer.OpenVolume("\\\\.\\T:");
    const THandle File = Writer.CreateFile("T:\\frag.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    Check(IsValidHandle(Volume) && IsValidHandle(File), "cannot open frag.bin");
    // Moves VCNs 4 to 7 of the 8-cluster file to 100 clusters before the end. On 4000 clusters
    // they would land at 3900 to 3903, leaving two extents that are not adjacent.
    const MOVE_FILE_DATA Move{File, 4, static_cast<std::int64_t>(Total) - 100, 4};
    Check(Writer.MoveFile(Volume, Move) == ERROR_SUCCESS, "cannot split frag.bin");
    Writer.CloseHandle(File);
    Writer.CloseHandle(Volume);
  }
  TConformanceVolume Volume;
  Volume.Letter = 'T';
  Volume.Ntfs = false;
  // FAT12 and FAT16 both report "FAT".
  Volume.FileSystemName = Kind.Bits == 32 ? "FAT32" : "FAT";
  // The control opens the image afresh once the writer's block has closed it.
  Volume.Control = std::make_unique<TFatVolume>('T', Image);
  // Reads through mcopy, a reader independent of the control, so data checks after moves do not
  // trust the code under test.
  Volume.ReadContent = [Image](const std::string& RelativePath) {
    std::string Content;
    if (!ReadWithMcopy(Image, RelativePath, Content))
      throw std::runtime_error("mcopy cannot read " + RelativePath);
    return Content;
  };
  // Keep holds the temporary folder so the image outlives the control.
  Volume.Keep = Dir;
  return Volume;
}

// Registered during static initialisation. The images are 2, 8 and 40 MiB (2 << 20 is 2,097,152
// bytes).
const bool Registered12 = RegisterConformanceBackend("fat12", [] { return MakeFat({12, 2 << 20, 1}); });
const bool Registered16 = RegisterConformanceBackend("fat16", [] { return MakeFat({16, 8 << 20, 1}); });
const bool Registered32 = RegisterConformanceBackend("fat32", [] { return MakeFat({32, 40 << 20, 1}); });

}  // namespace
