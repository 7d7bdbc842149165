// Hand-overs from a worker to the main thread through the command line's
// synchronizer: 100,000 per run, the worker waiting for each, the main thread
// draining the queue as twdv does while a job runs. Run with the second core
// idle and with it kept busy by a spinning thread, with hand-overs back to
// back and with 20 us of work between them (about what the analysis does per
// fragmented file), and with the synchronizer's spin off (its default: sleep
// at once) and on (50 us for the worker, 100 us for the main thread).
// Reports microseconds per hand-over, CPU time and context switches.
//
//   cmake --build build/bench --target bench_handover && build/bench/bench_handover

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/TQueueSynchronizer.h"

namespace {

constexpr int HandOvers = 100000;

struct TUsage {
  double CpuMs = 0;
  long Voluntary = 0;
  long Involuntary = 0;
};

// The calling thread's figures (the busy thread is not counted).
TUsage Usage() {
  rusage U{};
  ::getrusage(RUSAGE_THREAD, &U);
  auto Ms = [](const timeval& T) {
    return static_cast<double>(T.tv_sec) * 1e3 + static_cast<double>(T.tv_usec) / 1e3;
  };
  return {Ms(U.ru_utime) + Ms(U.ru_stime), U.ru_nvcsw, U.ru_nivcsw};
}

void Work(std::chrono::microseconds For) {
  if (For.count() == 0) return;
  const auto Until = std::chrono::steady_clock::now() + For;
  while (std::chrono::steady_clock::now() < Until) {
  }
}

// Args: other core busy (0/1), work between hand-overs in us, spin on (0/1).
void BM_HandOver(benchmark::State& State) {
  const bool Busy = State.range(0) != 0;
  const std::chrono::microseconds Gap(State.range(1));
  const bool Spin = State.range(2) != 0;
  std::atomic<bool> Stop{false};
  std::thread Burner;
  if (Busy)
    Burner = std::thread([&] {
      while (!Stop.load(std::memory_order_relaxed)) {
      }
    });
  TUsage Total{};
  double Seconds = 0;
  for (auto _ : State) {
    TQueueSynchronizer Sync;
    if (Spin) Sync.SetSpin(std::chrono::microseconds(50), std::chrono::microseconds(100));
    std::atomic<bool> Finished{false};
    long Ran = 0;
    TUsage WorkerUsage{};
    auto Add = [&](const TUsage& From, const TUsage& To) {
      Total.CpuMs += To.CpuMs - From.CpuMs;
      Total.Voluntary += To.Voluntary - From.Voluntary;
      Total.Involuntary += To.Involuntary - From.Involuntary;
    };
    const TUsage Before = Usage();
    const auto Start = std::chrono::steady_clock::now();
    std::thread Worker([&] {
      const TUsage From = Usage();
      for (int K = 0; K < HandOvers; ++K) {
        Work(Gap);
        Sync.Synchronize([&] { ++Ran; });
      }
      const TUsage To = Usage();
      WorkerUsage = {To.CpuMs - From.CpuMs, To.Voluntary - From.Voluntary, To.Involuntary - From.Involuntary};
      Finished = true;
    });
    Sync.WaitUntil([&] { return Finished.load(); }, std::chrono::milliseconds(20));
    Worker.join();
    const double Took = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    State.SetIterationTime(Took);
    Add(Before, Usage());
    Add({}, WorkerUsage);
    Seconds += Took;
    if (Ran != HandOvers) State.SkipWithError("a hand-over was lost");
  }
  Stop = true;
  if (Burner.joinable()) Burner.join();
  const double Runs = static_cast<double>(State.iterations());
  const double GapSeconds = static_cast<double>(Gap.count()) * 1e-6 * HandOvers * Runs;
  State.counters["us_per_handover"] = (Seconds - GapSeconds) * 1e6 / (HandOvers * Runs);
  State.counters["cpu_ms"] = Total.CpuMs / Runs;
  State.counters["vol_switches"] = static_cast<double>(Total.Voluntary) / Runs;
  State.counters["invol_switches"] = static_cast<double>(Total.Involuntary) / Runs;
}

BENCHMARK(BM_HandOver)
    ->ArgNames({"busy", "gap_us", "spin"})
    ->ArgsProduct({{0, 1}, {0, 20}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
