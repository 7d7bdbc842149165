// Serving every record of a large MFT through the NTFS back end, against the
// library's own tools on the same image: ntfsls -R (a walk of every folder)
// and ntfscat of $MFT (a raw read of the whole MFT).
//
// The image (TWDV_BENCH_RECORDS files, default 1,000,000, in folders of 1,000)
// is built once and kept as /tmp/twdv-bench-ntfs-<records>.img.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchNtfsImage.h"
#include "platform/ntfs/TNtfsVolume.h"

namespace {

std::int64_t Records() {
  const char* Env = std::getenv("TWDV_BENCH_RECORDS");
  return Env ? std::atoll(Env) : 1000000;
}

const std::string& Image() {
  static const std::string Path = BenchNtfsImage(Records());
  return Path;
}

void ServeEveryRecord(benchmark::State& State) {
  TNtfsOptions Options;
  Options.ReadOnly = true;
  TNtfsVolume Volume('B', Image(), Options);
  if (!Volume.Mounted()) {
    State.SkipWithError(Volume.MountError().c_str());
    return;
  }
  const THandle Handle = Volume.OpenVolume("\\\\.\\B:");
  NTFS_VOLUME_DATA_BUFFER Data{};
  Volume.GetNtfsVolumeData(Handle, Data);
  const std::int64_t Count = Data.MftValidDataLength / Data.BytesPerFileRecordSegment;
  std::vector<std::uint8_t> Buffer(8192);
  std::int64_t InUse = 0;
  for (auto _ : State) {
    InUse = 0;
    for (std::int64_t R = 0; R < Count; ++R) {
      Volume.GetNtfsFileRecord(Handle, R, Buffer.data(), 8192);
      InUse +=
          reinterpret_cast<const NTFS_FILE_RECORD_OUTPUT_BUFFER*>(Buffer.data())->FileReferenceNumber == R;
    }
    benchmark::DoNotOptimize(InUse);
  }
  State.counters["records"] = static_cast<double>(Count);
  State.counters["in_use"] = static_cast<double>(InUse);
  State.SetItemsProcessed(State.iterations() * Count);
}

void RunTool(benchmark::State& State, const std::string& Command) {
  Image();
  for (auto _ : State)
    if (std::system(Command.c_str()) != 0) State.SkipWithError(("failed: " + Command).c_str());
}

void NtfslsRecursive(benchmark::State& State) {
  RunTool(State, "ntfsls -R -f '" + Image() + "' > /dev/null 2>&1");
}

void NtfscatMft(benchmark::State& State) {
  RunTool(State, "ntfscat -f '" + Image() + "' '$MFT' > /dev/null");
}

}  // namespace

BENCHMARK(ServeEveryRecord)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(NtfslsRecursive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(NtfscatMft)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
