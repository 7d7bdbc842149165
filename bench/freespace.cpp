// The free-space searches over a whole 10,000,000-cluster simulated volume
// (306 bitmap pieces) whose free space is cut into short runs, the worst case
// for the scans: a full longest-run search, a first-fit search that finds
// nothing, and a run count over a long free run.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "engine/TWunit_Analyzer.h"
#include "engine/TWunit_Analyzer_FreeSpace.h"
#include "engine/TWunit_Kernel.h"
#include "engine/TWunit_Volume.h"
#include "platform/sim/TSimVolume.h"

namespace {

constexpr std::uint32_t Clusters = 10'000'000;

struct TSetup {
  TSetup() {
    char Template[] = "/tmp/twdv-bench-XXXXXX";
    if (const char* Dir = ::mkdtemp(Template)) ::setenv("TWDV_APP_DIR", Dir, 1);
    TSimGeometry Geometry;
    Geometry.TotalClusters = Clusters;
    Sim = std::make_unique<TSimVolume>(Geometry);
    // Free runs of 1 to 63 clusters between used runs of 1 to 31; the last
    // million clusters free in one run.
    std::int64_t Lcn = 0;
    for (std::int64_t K = 0; Lcn < Clusters - 1'000'000; ++K) {
      const std::int64_t Used = 1 + K % 31;
      Sim->MarkUsed(Lcn, Used);
      Lcn += Used + 1 + (K * 7) % 63;
    }
    Ok = CreateSingletons(Sim.get(), nullptr) && Volume->Open('S');
  }
  ~TSetup() { FreeSingletons(); }
  std::unique_ptr<TSimVolume> Sim;
  bool Ok = false;
};

TSetup& Setup() {
  static TSetup S;
  return S;
}

void BM_FindLargestFreeRun_FullScan(benchmark::State& State) {
  if (!Setup().Ok) return State.SkipWithError("no engine");
  std::int32_t Length = 0;
  for (auto _ : State) {
    Analyzer->FreeRunHints = FreeRunClasses;  // no hints: a full scan each time
    benchmark::DoNotOptimize(FindLargestFreeRun(Analyzer, Length));
  }
  State.SetItemsProcessed(State.iterations() * Clusters);
}
BENCHMARK(BM_FindLargestFreeRun_FullScan)->Unit(benchmark::kMillisecond);

void BM_FindFirstFit_NoFit(benchmark::State& State) {
  if (!Setup().Ok) return State.SkipWithError("no engine");
  for (auto _ : State) {
    Analyzer->FreeRunHints = FreeRunClasses;
    benchmark::DoNotOptimize(FindFirstFit(Analyzer, 2'000'000, -1));
  }
  State.SetItemsProcessed(State.iterations() * Clusters);
}
BENCHMARK(BM_FindFirstFit_NoFit)->Unit(benchmark::kMillisecond);

void BM_FreeRunAt_LongRun(benchmark::State& State) {
  if (!Setup().Ok) return State.SkipWithError("no engine");
  std::int32_t Count = 0;
  for (auto _ : State) benchmark::DoNotOptimize(FreeRunAt(Analyzer, Clusters - 1'000'000, Count));
  State.SetItemsProcessed(State.iterations() * 1'000'000);
}
BENCHMARK(BM_FreeRunAt_LongRun)->Unit(benchmark::kMillisecond);

}  // namespace
