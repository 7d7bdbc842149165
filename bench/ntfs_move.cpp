// Move cost of the NTFS back end per request, with batched commits and with
// every request committed before it answers (the old order), against cp of
// the same bytes followed by a flush.
//
//   Move/req:16/batch:B/sync:S   a 64 MiB file moved in requests of 16 clusters (the
//                                engine's size) or 256 (1 MiB) between two homes
//   SmallFiles/batch:B           2,000 files of 4 clusters each moved whole, each
//                                opened, asked for its extents, moved and closed as
//                                the engine does
// Every iteration ends with the commit of what is pending, so batched and
// unbatched figures hold the same work on disk. sync:0 leaves out the flushes:
// what is left is the back end's own cost.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/IVolumeControl.h"
#include "platform/ntfs/TNtfsImageWriter.h"
#include "platform/ntfs/TNtfsVolume.h"

namespace {

constexpr std::int64_t FileBytes = 64ll << 20;
constexpr std::int64_t ClusterBytes = 4096;
constexpr int SmallFiles = 2000;
constexpr std::int64_t SmallClusters = 4;

struct TBenchDir {
  std::string Path;
  TBenchDir() {
    std::string Pattern = "/tmp/twdv-bench-XXXXXX";
    if (!::mkdtemp(Pattern.data())) std::abort();
    Path = Pattern;
  }
  ~TBenchDir() { std::system(("rm -rf '" + Path + "'").c_str()); }
};

TNtfsOptions OptionsFor(const benchmark::State& State, int BatchArg, int SyncArg) {
  TNtfsOptions Options;
  Options.SyncSteps = State.range(SyncArg) != 0;
  Options.Commit.Batch = State.range(BatchArg) != 0;
  return Options;
}

void Move(benchmark::State& State) {
  TBenchDir Dir;
  const std::string Image = Dir.Path + "/move.img";
  TNtfsImageWriter::Format(Image, 512ull << 20, ClusterBytes, "MOVE");
  {
    TNtfsImageWriter Writer(Image);
    Writer.MakeFile("big.bin", std::string(static_cast<std::size_t>(FileBytes), 'x'));
  }
  const std::int64_t Request = State.range(0);
  TNtfsVolume Volume('B', Image, OptionsFor(State, 1, 2));
  const THandle Handle = Volume.OpenVolume("\\\\.\\B:");
  const THandle File = Volume.CreateFile("B:\\big.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS);
  NTFS_VOLUME_DATA_BUFFER Data{};
  Volume.GetNtfsVolumeData(Handle, Data);
  // Two homes for the file, moved between in turns.
  const std::int64_t Homes[2] = {Data.TotalClusters / 2 + 1024,
                                 Data.TotalClusters / 2 + 1024 + FileBytes / ClusterBytes + 256};
  int Turn = 0;
  std::int64_t Requests = 0;
  for (auto _ : State) {
    const std::int64_t To = Homes[Turn];
    Turn ^= 1;
    for (std::int64_t Vcn = 0; Vcn < FileBytes / ClusterBytes; Vcn += Request, ++Requests)
      if (Volume.MoveFile(Handle, {File, Vcn, To + Vcn, static_cast<std::uint32_t>(Request)}) !=
          ERROR_SUCCESS) {
        State.SkipWithError("move refused");
        return;
      }
    if (!Volume.CommitMoves().Ok()) State.SkipWithError("commit failed");
  }
  State.SetBytesProcessed(State.iterations() * FileBytes);
  State.counters["requests"] = benchmark::Counter(static_cast<double>(Requests), benchmark::Counter::kIsRate);
}

void SmallFilesMoved(benchmark::State& State) {
  TBenchDir Dir;
  const std::string Image = Dir.Path + "/small.img";
  TNtfsImageWriter::Format(Image, 1ull << 30, ClusterBytes, "SMALL");
  {
    TNtfsImageWriter Writer(Image);
    Writer.MakeFolder("d");
    for (int K = 0; K < SmallFiles; ++K)
      Writer.MakeFile("d\\f" + std::to_string(K),
                      std::string(static_cast<std::size_t>(SmallClusters * ClusterBytes), 'a' + K % 26));
  }
  TNtfsVolume Volume('S', Image, OptionsFor(State, 0, 1));
  const THandle Handle = Volume.OpenVolume("\\\\.\\S:");
  NTFS_VOLUME_DATA_BUFFER Data{};
  Volume.GetNtfsVolumeData(Handle, Data);
  // Two homes for all the files, side by side in the first free stretch that holds both.
  std::vector<std::uint8_t> Bitmap(VolumeBitmapHeaderSize + (Data.TotalClusters + 7) / 8);
  Volume.GetVolumeBitmap(Handle, 0, Bitmap.data(), static_cast<std::uint32_t>(Bitmap.size()));
  const auto* Bits = reinterpret_cast<const VOLUME_BITMAP_BUFFER*>(Bitmap.data())->Buffer;
  const std::int64_t Span = SmallFiles * SmallClusters;
  std::int64_t First = -1;
  for (std::int64_t K = 0, Run = 0; K < Data.TotalClusters && First < 0; ++K) {
    Run = (Bits[K / 8] >> (K % 8)) & 1 ? 0 : Run + 1;
    if (Run == 2 * Span) First = K + 1 - 2 * Span;
  }
  if (First < 0) {
    State.SkipWithError("no free room");
    return;
  }
  const std::int64_t Homes[2] = {First, First + Span};
  int Turn = 0;
  std::vector<std::uint8_t> Pointers(RetrievalPointersHeaderSize + 16 * sizeof(RETRIEVAL_POINTERS_EXTENT));
  for (auto _ : State) {
    const std::int64_t To = Homes[Turn];
    Turn ^= 1;
    for (int K = 0; K < SmallFiles; ++K) {
      const THandle File = Volume.CreateFile("S:\\d\\f" + std::to_string(K), GENERIC_READ, FILE_SHARE_READ,
                                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
      std::uint32_t Error =
          Volume.GetRetrievalPointers(File, 0, Pointers.data(), static_cast<std::uint32_t>(Pointers.size()));
      if (Error == ERROR_SUCCESS)
        Error = Volume.MoveFile(Handle,
                                {File, 0, To + K * SmallClusters, static_cast<std::uint32_t>(SmallClusters)});
      Volume.CloseHandle(File);
      if (Error != ERROR_SUCCESS) {
        State.SkipWithError(("file " + std::to_string(K) + " refused: " + std::to_string(Error)).c_str());
        return;
      }
    }
    if (!Volume.CommitMoves().Ok()) State.SkipWithError("commit failed");
  }
  State.SetBytesProcessed(State.iterations() * SmallFiles * SmallClusters * ClusterBytes);
  State.counters["files"] =
      benchmark::Counter(static_cast<double>(State.iterations() * SmallFiles), benchmark::Counter::kIsRate);
}

void CopyWithCp(benchmark::State& State) {
  TBenchDir Dir;
  const std::string Source = Dir.Path + "/source.bin";
  std::system(
      ("head -c " + std::to_string(FileBytes) + " /dev/zero | tr '\\0' x > '" + Source + "'").c_str());
  const std::string Command =
      "cp '" + Source + "' '" + Dir.Path + "/copy.bin' && sync '" + Dir.Path + "/copy.bin'";
  for (auto _ : State)
    if (std::system(Command.c_str()) != 0) State.SkipWithError("cp failed");
  State.SetBytesProcessed(State.iterations() * FileBytes);
}

}  // namespace

BENCHMARK(Move)
    ->ArgNames({"req", "batch", "sync"})
    ->Args({16, 1, 1})
    ->Args({16, 0, 1})
    ->Args({256, 1, 1})
    ->Args({256, 0, 1})
    ->Args({16, 1, 0})
    ->Args({16, 0, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(4);
BENCHMARK(SmallFilesMoved)
    ->ArgNames({"batch", "sync"})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(4);
BENCHMARK(CopyWithCp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);
