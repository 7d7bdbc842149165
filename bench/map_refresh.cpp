// A full refresh of the 737 x 129 map (1472 blocks) of a 10,000,000-cluster
// simulated volume, run as the map-refresh job on a worker thread, with every
// block handed over to this thread (the user-interface thread) and drawn here.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/TWunit_Analyzer.h"
#include "engine/TWunit_Kernel.h"
#include "engine/TWunit_Volume.h"
#include "map/TMapImage.h"
#include "map/TWunit_Painter.h"
#include "platform/TQueueSynchronizer.h"
#include "platform/sim/TSimVolume.h"

namespace {

// Counts the hand-overs on their way to the queue.
class TCountingSynchronizer : public ISynchronizer {
 public:
  explicit TCountingSynchronizer(ISynchronizer& Inner) : Inner(Inner) {}
  void Synchronize(const std::function<void()>& Fn) override {
    ++Count;
    Inner.Synchronize(Fn);
  }
  std::atomic<long> Count{0};

 private:
  ISynchronizer& Inner;
};

void BM_FullMapRefresh(benchmark::State& State) {
  char Template[] = "/tmp/twdv-bench-XXXXXX";
  const char* Dir = ::mkdtemp(Template);
  if (!Dir) {
    State.SkipWithError("no temporary folder");
    return;
  }
  ::setenv("TWDV_APP_DIR", Dir, 1);

  TSimGeometry Geometry;
  Geometry.TotalClusters = 10'000'000;
  TSimVolume Sim(Geometry);
  // Alternating used and free runs of varied length, so both colours are drawn.
  for (std::int64_t Lcn = 0; Lcn < Geometry.TotalClusters; Lcn += 9000)
    Sim.MarkUsed(Lcn, std::min<std::int64_t>(5000 + Lcn % 3000, Geometry.TotalClusters - Lcn));
  TQueueSynchronizer Queue;
  TCountingSynchronizer Counting(Queue);
  if (!CreateSingletons(&Sim, &Counting) || !Volume->Open('S')) {
    State.SkipWithError("no engine");
    return;
  }
  JobHooks = DefaultJobHooks();
  TMapImage Image(737, 129);
  Analyzer->Busy = true;  // bind without starting a refresh of its own
  Painter->SetMapImage(&Image);
  Analyzer->Busy = false;

  long Refreshes = 0;
  for (auto _ : State) {
    if (StartRefreshMap() != 0) {
      State.SkipWithError("refresh refused");
      break;
    }
    Queue.WaitUntil([] { return EngineIdle(); });
    ++Refreshes;
  }
  State.counters["map_blocks"] = Painter->ClustersPerBlock ? 10'000'000 / Painter->ClustersPerBlock : 0;
  State.counters["handovers_per_refresh"] = Refreshes ? static_cast<double>(Counting.Count) / Refreshes : 0;

  FreeSingletons();
  MainSynchronizer = nullptr;
  std::filesystem::remove_all(Dir);
  ::unsetenv("TWDV_APP_DIR");
}

}  // namespace

BENCHMARK(BM_FullMapRefresh)->Unit(benchmark::kMillisecond)->UseRealTime();
