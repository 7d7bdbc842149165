// The FAT back end against the peer tools on the same image:
// - opening a FAT32 volume of 100,000 files and listing and retrieving every
//   file and folder (as the directory walk does), against fsck.fat -n;
// - moving a file's clusters, against a plain copy of the same bytes with
//   the same flush, on the same disk;
// - the requests of a pass (16 clusters each) and many small files moved
//   whole, with moves committed in batches and with every request committed
//   before it answers.
// The image is made once per run under /tmp (TWDV_BENCH_FAT_FILES changes the
// file count; TWDV_BENCH_FAT_IMAGE reuses an image made by gen_fat_image).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/fat/TFatImageMaker.h"
#include "platform/fat/TFatVolume.h"

namespace {

struct TImage {
  std::string Dir, Path;
  bool Ok = false;
  std::string Why;
  TImage(int Files, std::uint64_t Size, int Folders, int MaxFile, int Many) {
    char Template[] = "/tmp/twdv-bench-fat-XXXXXX";
    Dir = ::mkdtemp(Template) ? Template : "/tmp";
    Path = Dir + "/volume.img";
    TFatImageOptions O;
    O.Out = Path;
    O.Seed = 1;
    O.Size = Size;
    O.FatBits = 32;
    O.SectorsPerCluster = 8;
    O.Files = Files;
    O.Folders = Folders;
    O.FragmentedPercent = 5;
    O.MaxFileSize = static_cast<std::uint64_t>(MaxFile);
    O.ManyFragmentFiles = Many;
    std::vector<TFatImageEntry> Made;
    Ok = MakeFatImage(O, Made, Why);
  }
  ~TImage() {
    std::error_code Ignored;
    std::filesystem::remove_all(Dir, Ignored);
  }
};

const std::string& ListingImage() {
  static std::unique_ptr<TImage> Made;
  static std::string Given = std::getenv("TWDV_BENCH_FAT_IMAGE") ? std::getenv("TWDV_BENCH_FAT_IMAGE") : "";
  if (!Given.empty()) return Given;
  if (!Made) {
    const char* Env = std::getenv("TWDV_BENCH_FAT_FILES");
    const int Files = Env ? std::atoi(Env) : 100000;
    Made = std::make_unique<TImage>(Files, std::uint64_t{2} << 30, Files / 100, 8192, 0);
  }
  return Made->Path;
}

struct TCounts {
  std::int64_t Entries = 0, Extents = 0;
};

void Walk(TFatVolume& Volume, const std::string& Folder, TCounts& Counts, std::vector<std::uint8_t>& Buffer) {
  TFindData Data;
  const THandle Find = Volume.FindFirstFile(Folder + "*.*", Data);
  if (!IsValidHandle(Find)) return;
  std::vector<TFindData> Entries;
  do Entries.push_back(Data);
  while (Volume.FindNextFile(Find, Data));
  Volume.FindClose(Find);
  for (const auto& Entry : Entries) {
    if (Entry.FileName == "." || Entry.FileName == "..") continue;
    const std::string Path = Folder + Entry.FileName;
    const THandle File = Volume.CreateFile(Path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (!IsValidHandle(File)) continue;
    ++Counts.Entries;
    Volume.GetFileSize(File, nullptr);
    if (Volume.GetRetrievalPointers(File, 0, Buffer.data(), static_cast<std::uint32_t>(Buffer.size())) ==
        ERROR_SUCCESS)
      Counts.Extents += reinterpret_cast<const RETRIEVAL_POINTERS_BUFFER*>(Buffer.data())->ExtentCount;
    Volume.CloseHandle(File);
    if (Entry.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) Walk(Volume, Path + "\\", Counts, Buffer);
  }
}

void BM_OpenListAndRetrieveAll(benchmark::State& State) {
  const std::string& Image = ListingImage();
  TCounts Counts;
  for (auto _ : State) {
    TFatVolume Volume('Z', Image);
    if (Volume.OpenError()) {
      State.SkipWithError(Volume.OpenErrorText().c_str());
      return;
    }
    std::vector<std::uint8_t> Buffer(4096);
    Counts = {};
    Walk(Volume, "Z:\\", Counts, Buffer);
  }
  State.counters["entries"] = static_cast<double>(Counts.Entries);
  State.counters["extents"] = static_cast<double>(Counts.Extents);
}
BENCHMARK(BM_OpenListAndRetrieveAll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_FsckReadOnlyCheck(benchmark::State& State) {
  const std::string& Image = ListingImage();
  for (auto _ : State) {
    std::string Report;
    if (!FsckClean(Image, Report)) State.SkipWithError(Report.c_str());
  }
}
BENCHMARK(BM_FsckReadOnlyCheck)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// ---- moves against a plain copy

constexpr std::uint32_t ClusterBytes = 4096;

const std::string& MoveImage() {
  static std::unique_ptr<TImage> Made;
  if (!Made) Made = std::make_unique<TImage>(10, std::uint64_t{512} << 20, 2, 4096, 0);
  return Made->Path;
}

// Writes a file of Bytes bytes into the image's root with mtools, replacing one of that name.
bool PutFile(const std::string& Image, const std::string& Name, std::size_t Bytes, std::string& Why) {
  const std::string Host = std::filesystem::path(Image).parent_path() / Name;
  {
    const std::string Content(Bytes, 'x');
    FILE* F = std::fopen(Host.c_str(), "wb");
    std::fwrite(Content.data(), 1, Content.size(), F);
    std::fclose(F);
  }
  RunProgram({"mdel", "-i", Image, "::/" + Name}, &Why);
  return CopyIntoFatImage(Image, {Host}, "", Why);
}

// Moves Bytes of a file per request back and forth between two free areas,
// each move committed at once.
void BM_MoveClusters(benchmark::State& State) {
  const auto Clusters = static_cast<std::uint32_t>(State.range(0) / ClusterBytes);
  const std::string& Image = MoveImage();
  std::string Why;
  // One file of the size moved.
  if (!PutFile(Image, "big.bin", static_cast<std::size_t>(State.range(0)), Why)) {
    State.SkipWithError(Why.c_str());
    return;
  }
  TFatVolume Volume('Z', Image);
  const THandle V = Volume.OpenVolume("\\\\.\\Z:");
  const THandle File = Volume.CreateFile("Z:\\big.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  const auto Total = static_cast<std::int64_t>(Volume.Geometry().ClusterCount);
  // Two free areas at the volume's end, away from where mtools puts new files.
  std::int64_t Targets[2] = {Total - 2 * static_cast<std::int64_t>(Clusters) - 64,
                             Total - static_cast<std::int64_t>(Clusters) - 16};
  int Turn = 0;
  for (auto _ : State) {
    if (Volume.MoveFile(V, {File, 0, Targets[Turn], Clusters}) != ERROR_SUCCESS ||
        !Volume.CommitMoves().Ok()) {
      State.SkipWithError("move refused");
      break;
    }
    Turn ^= 1;
  }
  State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations()) * State.range(0));
  Volume.CloseHandle(File);
  Volume.CloseHandle(V);
  RunProgram({"mdel", "-i", Image, "::/big.bin"}, &Why);
}
BENCHMARK(BM_MoveClusters)
    ->Arg(64 << 10)
    ->Arg(8 << 20)
    ->Arg(64 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A pass's requests: a file of 4096 clusters moved 16 clusters a request to
// a free area and back, with batched commits (1) or each request committed
// before it answers (0). Every round ends with CommitMoves, so the figure
// holds the commits' flushes.
void BM_PassRequests(benchmark::State& State) {
  constexpr std::uint32_t FileClusters = 4096, PerRequest = 16;
  const std::string& Image = MoveImage();
  std::string Why;
  if (!PutFile(Image, "pass.bin", std::size_t{FileClusters} * ClusterBytes, Why)) {
    State.SkipWithError(Why.c_str());
    return;
  }
  TFatOptions Options;
  Options.Limits.Batch = State.range(0) != 0;
  TFatVolume Volume('Z', Image, Options);
  const THandle V = Volume.OpenVolume("\\\\.\\Z:");
  const THandle File = Volume.CreateFile("Z:\\pass.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  const auto Total = static_cast<std::int64_t>(Volume.Geometry().ClusterCount);
  const std::int64_t Areas[2] = {Total - 2 * std::int64_t{FileClusters} - 64, Total - FileClusters - 16};
  int Turn = 0;
  std::int64_t Requests = 0;
  for (auto _ : State) {
    for (std::uint32_t Vcn = 0; Vcn < FileClusters; Vcn += PerRequest, ++Requests)
      if (Volume.MoveFile(V, {File, Vcn, Areas[Turn] + Vcn, PerRequest}) != ERROR_SUCCESS) {
        State.SkipWithError("move refused");
        break;
      }
    if (!Volume.CommitMoves().Ok()) State.SkipWithError("commit failed");
    Turn ^= 1;
  }
  State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations()) * FileClusters * ClusterBytes);
  State.counters["requests_per_s"] =
      benchmark::Counter(static_cast<double>(Requests), benchmark::Counter::kIsRate);
  Volume.CloseHandle(File);
  Volume.CloseHandle(V);
  RunProgram({"mdel", "-i", Image, "::/pass.bin"}, &Why);
}
BENCHMARK(BM_PassRequests)->ArgName("batched")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Many small files, each moved whole in one request as a pass moves them
// (its own handle, its directory entry rewritten): per-file costs dominate.
void BM_SmallFiles(benchmark::State& State) {
  constexpr int Files = 2000;
  constexpr std::uint32_t FileClusters = 4;
  const std::string& Image = MoveImage();
  std::string Why;
  static bool Made = false;
  if (!Made) {
    const std::filesystem::path Host = std::filesystem::path(Image).parent_path() / "small";
    std::filesystem::create_directories(Host);
    std::vector<std::string> Paths;
    for (int K = 0; K < Files; ++K) {
      Paths.push_back(Host / ("s" + std::to_string(K) + ".bin"));
      std::string Bytes(std::size_t{FileClusters} * ClusterBytes, static_cast<char>('a' + K % 26));
      FILE* F = std::fopen(Paths.back().c_str(), "wb");
      std::fwrite(Bytes.data(), 1, Bytes.size(), F);
      std::fclose(F);
    }
    if (!MakeFatFolders(Image, {"SMALL"}, Why) || !CopyIntoFatImage(Image, Paths, "SMALL", Why)) {
      State.SkipWithError(Why.c_str());
      return;
    }
    std::filesystem::remove_all(Host);
    Made = true;
  }
  TFatOptions Options;
  Options.Limits.Batch = State.range(0) != 0;
  TFatVolume Volume('Z', Image, Options);
  const THandle V = Volume.OpenVolume("\\\\.\\Z:");
  const auto Total = static_cast<std::int64_t>(Volume.Geometry().ClusterCount);
  const std::int64_t Span = std::int64_t{Files} * FileClusters;
  const std::int64_t Areas[2] = {Total - 2 * Span - 64, Total - Span - 16};
  static int Turn = 0;  // the files stay where the last run left them
  for (auto _ : State) {
    for (int K = 0; K < Files; ++K) {
      const THandle File = Volume.CreateFile("Z:\\SMALL\\s" + std::to_string(K) + ".bin", GENERIC_READ,
                                             FILE_SHARE_READ, OPEN_EXISTING, 0);
      if (Volume.MoveFile(V, {File, 0, Areas[Turn] + K * std::int64_t{FileClusters}, FileClusters}) !=
          ERROR_SUCCESS)
        State.SkipWithError("move refused");
      Volume.CloseHandle(File);
    }
    if (!Volume.CommitMoves().Ok()) State.SkipWithError("commit failed");
    Turn ^= 1;
  }
  State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations()) * Span * ClusterBytes);
  State.counters["files_per_s"] =
      benchmark::Counter(static_cast<double>(State.iterations()) * Files, benchmark::Counter::kIsRate);
  Volume.CloseHandle(V);
}
BENCHMARK(BM_SmallFiles)->ArgName("batched")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes copied between two places of the same image file, flushed once.
void BM_PlainCopy(benchmark::State& State) {
  const std::string& Image = MoveImage();
  const int Fd = ::open(Image.c_str(), O_RDWR);
  const auto Bytes = static_cast<std::size_t>(State.range(0));
  std::vector<char> Buffer(std::min<std::size_t>(Bytes, 1 << 20));
  const off_t From = 256 << 20, To = 384 << 20;
  for (auto _ : State) {
    for (std::size_t Done = 0; Done < Bytes; Done += Buffer.size()) {
      if (::pread(Fd, Buffer.data(), Buffer.size(), From + static_cast<off_t>(Done)) < 0 ||
          ::pwrite(Fd, Buffer.data(), Buffer.size(), To + static_cast<off_t>(Done)) < 0)
        State.SkipWithError("copy failed");
    }
    ::fdatasync(Fd);
  }
  State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations()) * State.range(0));
  ::close(Fd);
}
BENCHMARK(BM_PlainCopy)
    ->Arg(64 << 10)
    ->Arg(8 << 20)
    ->Arg(64 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
