// Wall time of the Defrag and Optimize jobs (analysis included) on a generated
// image, and the megabytes the moves carried per second. The image is named by
// TWDV_BENCH_NTFS or TWDV_BENCH_FAT (bench/passes.sh makes them: 1 GiB, 20,000
// files, a fifth fragmented); each run works on a fresh copy next to it.
// bench/passes.sh also times cp of the same number of bytes on the same disk.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/TWunit_Analyzer.h"
#include "engine/TWunit_Kernel.h"
#include "engine/TWunit_Volume.h"
#include "platform/TQueueSynchronizer.h"
#include "platform/fat/TFatVolume.h"
#include "platform/ntfs/TNtfsVolume.h"

namespace {

// A back end that counts the clusters its successful moves carried.
template <typename TBase>
class TCounting : public TBase {
 public:
  using TBase::TBase;
  std::uint32_t MoveFile(THandle Volume, const MOVE_FILE_DATA& Data) override {
    const std::uint32_t Error = TBase::MoveFile(Volume, Data);
    if (Error == ERROR_SUCCESS) Moved += Data.ClusterCount;
    return Error;
  }
  std::uint64_t Moved = 0;
};

struct TJobFigures {
  double Seconds = 0;
  double MovedMiB = 0;
  std::int32_t FragmentedBefore = 0, FragmentedAfter = 0;
};

template <typename TBackEnd>
TJobFigures RunJob(const std::string& Image, bool Optimize) {
  TCounting<TBackEnd> Control('G', Image);
  TQueueSynchronizer Sync;
  TJobFigures F;
  if (!CreateSingletons(&Control, &Sync)) return F;
  if (Volume->Open(u'G')) {
    Analyzer->OnAnalyzeDone = [&F] { F.FragmentedBefore = Analyzer->FragmentedCount; };
    Analyzer->AnalyzeOnly = false;
    Analyzer->OptimizeMode = Optimize;
    Analyzer->FastMode = false;
    const auto Start = std::chrono::steady_clock::now();
    if ((Optimize ? StartOptimize() : StartDefrag()) == 0) Sync.WaitUntil([] { return EngineIdle(); });
    Sync.WaitUntil([] { return TThread::Running() == 0; });
    F.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    F.FragmentedAfter = Analyzer->FragmentedCount;
    F.MovedMiB = static_cast<double>(Control.Moved) * Volume->BytesPerCluster / 1048576.0;
    Volume->Close();
  }
  FreeSingletons();
  MainSynchronizer = nullptr;
  return F;
}

void Job(benchmark::State& State, const char* Variable, bool Ntfs, bool Optimize) {
  const char* Template = std::getenv(Variable);
  if (!Template || !std::filesystem::exists(Template)) {
    State.SkipWithError((std::string(Variable) + " names no image").c_str());
    return;
  }
  const std::string Copy = std::string(Template) + ".run";
  if (!std::getenv("TWDV_APP_DIR"))
    ::setenv("TWDV_APP_DIR", std::filesystem::path(Template).parent_path().c_str(), 1);
  TJobFigures F;
  for (auto _ : State) {
    State.PauseTiming();
    std::filesystem::copy_file(Template, Copy, std::filesystem::copy_options::overwrite_existing);
    State.ResumeTiming();
    F = Ntfs ? RunJob<TNtfsVolume>(Copy, Optimize) : RunJob<TFatVolume>(Copy, Optimize);
    State.SetIterationTime(F.Seconds);
  }
  std::filesystem::remove(Copy);
  State.counters["moved_MiB"] = F.MovedMiB;
  State.counters["MiB_per_s"] = F.Seconds > 0 ? F.MovedMiB / F.Seconds : 0;
  State.counters["fragmented_before"] = F.FragmentedBefore;
  State.counters["fragmented_after"] = F.FragmentedAfter;
}

}  // namespace

BENCHMARK_CAPTURE(Job, NtfsDefrag, "TWDV_BENCH_NTFS", true, false)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Job, NtfsOptimize, "TWDV_BENCH_NTFS", true, true)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Job, FatDefrag, "TWDV_BENCH_FAT", false, false)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Job, FatOptimize, "TWDV_BENCH_FAT", false, true)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
