// Filling integer lists of a million values: the engine's unsorted list of
// fragmented records under the ignore policy, and sorted lists.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "engine/tw_integerlist.h"

namespace {

constexpr std::int32_t Million = 1000000;

// Distinct values in scattered order: an odd multiplier permutes the 32-bit integers.
std::int32_t Scattered(std::int32_t I) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(I) * 2654435761u);
}

void UnsortedIgnoreDistinct(benchmark::State& State) {
  for (auto _ : State) {
    TWIntegerList List;
    for (std::int32_t I = 0; I < Million; ++I) List.Add(Scattered(I));
    benchmark::DoNotOptimize(List.Count());
  }
  State.SetItemsProcessed(State.iterations() * Million);
}

void SortedIgnoreScattered(benchmark::State& State) {
  for (auto _ : State) {
    TWIntegerList List;
    List.SetSorted(true);
    for (std::int32_t I = 0; I < Million; ++I) List.Add(Scattered(I));
    benchmark::DoNotOptimize(List.Count());
  }
  State.SetItemsProcessed(State.iterations() * Million);
}

void SortedIgnoreAscending(benchmark::State& State) {
  for (auto _ : State) {
    TWIntegerList List;
    List.SetSorted(true);
    for (std::int32_t I = 0; I < Million; ++I) List.Add(I);
    benchmark::DoNotOptimize(List.Count());
  }
  State.SetItemsProcessed(State.iterations() * Million);
}

// Half of the values repeat: every Add searches, half of them insert.
void SortedAcceptRepeats(benchmark::State& State) {
  for (auto _ : State) {
    TWIntegerList List;
    List.SetSorted(true);
    List.SetDuplicates(TDuplicates::dupAccept);
    for (std::int32_t I = 0; I < Million; ++I) List.Add(Scattered(I % (Million / 2)));
    benchmark::DoNotOptimize(List.Count());
  }
  State.SetItemsProcessed(State.iterations() * Million);
}

}  // namespace

BENCHMARK(UnsortedIgnoreDistinct)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(SortedIgnoreScattered)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(SortedIgnoreAscending)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(SortedAcceptRepeats)->Unit(benchmark::kMillisecond)->Iterations(3);
