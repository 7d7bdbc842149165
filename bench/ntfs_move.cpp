// Move throughput of the NTFS back end, in 1 MiB requests, with and without
// the flushes between the steps of a move, against cp of the same bytes
// (followed by a flush, as the move flushes).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ntfs/TNtfsImageWriter.h"
#include "platform/ntfs/TNtfsVolume.h"

namespace {

constexpr std::int64_t FileBytes = 64ll << 20;
constexpr std::int64_t ClusterBytes = 4096;
constexpr std::int64_t Request = 256;  // clusters: 1 MiB

struct TBenchDir {
  std::string Path;
  TBenchDir() {
    std::string Pattern = "/tmp/twdv-bench-XXXXXX";
    if (!::mkdtemp(Pattern.data())) std::abort();
    Path = Pattern;
  }
  ~TBenchDir() { std::system(("rm -rf '" + Path + "'").c_str()); }
};

void Move(benchmark::State& State) {
  TBenchDir Dir;
  const std::string Image = Dir.Path + "/move.img";
  TNtfsImageWriter::Format(Image, 512ull << 20, ClusterBytes, "MOVE");
  {
    TNtfsImageWriter Writer(Image);
    Writer.MakeFile("big.bin", std::string(static_cast<std::size_t>(FileBytes), 'x'));
  }
  TNtfsOptions Options;
  Options.SyncSteps = State.range(0) != 0;
  TNtfsVolume Volume('B', Image, Options);
  const THandle Handle = Volume.OpenVolume("\\\\.\\B:");
  const THandle File = Volume.CreateFile("B:\\big.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS);
  NTFS_VOLUME_DATA_BUFFER Data{};
  Volume.GetNtfsVolumeData(Handle, Data);
  // Two homes for the file, moved between in turns.
  const std::int64_t Homes[2] = {Data.TotalClusters / 2 + 1024,
                                 Data.TotalClusters / 2 + 1024 + FileBytes / ClusterBytes + 256};
  int Turn = 0;
  for (auto _ : State) {
    const std::int64_t To = Homes[Turn];
    Turn ^= 1;
    for (std::int64_t Vcn = 0; Vcn < FileBytes / ClusterBytes; Vcn += Request)
      if (Volume.MoveFile(Handle, {File, Vcn, To + Vcn, static_cast<std::uint32_t>(Request)}) !=
          ERROR_SUCCESS) {
        State.SkipWithError("move refused");
        return;
      }
  }
  State.SetBytesProcessed(State.iterations() * FileBytes);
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

BENCHMARK(Move)->Arg(1)->Arg(0)->ArgName("sync")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);
BENCHMARK(CopyWithCp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);
