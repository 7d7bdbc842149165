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

// Adds Value(0) ... Value(999999) to a new list with the given order and policy.
template <typename TValueOf>
void Fill(benchmark::State& State, bool Sorted, TDuplicates Policy, TValueOf Value) {
  for (auto _ : State) {
    TWIntegerList List;
    List.SetSorted(Sorted);
    List.SetDuplicates(Policy);
    for (std::int32_t I = 0; I < Million; ++I) List.Add(Value(I));
    benchmark::DoNotOptimize(List.Count());
  }
  State.SetItemsProcessed(State.iterations() * Million);
}

void UnsortedIgnoreDistinct(benchmark::State& State) {
  Fill(State, false, TDuplicates::dupIgnore, Scattered);
}

void SortedIgnoreScattered(benchmark::State& State) {
  Fill(State, true, TDuplicates::dupIgnore, Scattered);
}

void SortedIgnoreAscending(benchmark::State& State) {
  Fill(State, true, TDuplicates::dupIgnore, [](std::int32_t I) { return I; });
}

// Every value twice: each Add searches, half of them insert beside an equal value.
void SortedAcceptRepeats(benchmark::State& State) {
  Fill(State, true, TDuplicates::dupAccept, [](std::int32_t I) { return Scattered(I % (Million / 2)); });
}

}  // namespace

BENCHMARK(UnsortedIgnoreDistinct)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(SortedIgnoreScattered)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(SortedIgnoreAscending)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(SortedAcceptRepeats)->Unit(benchmark::kMillisecond)->Iterations(3);
