// Analysis of large simulated volumes: an NTFS volume read from its MFT
// (100,000 and 1,000,000 records, files at an average depth of 6) and a
// volume walked folder by folder (200,000 entries). Reports entries per
// second and the peak resident memory; the tree is built once per size,
// outside the timed loop.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTWDV_BENCH=ON -DTWDV_TESTS=OFF
//   cmake --build build/bench --target bench_analysis && build/bench/bench_analysis

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "engine/TWunit_Analyzer.h"
#include "engine/TWunit_Analyzer_Analysis.h"
#include "engine/TWunit_Kernel.h"
#include "engine/TWunit_Volume.h"
#include "platform/sim/TSimMftRecords.h"
#include "platform/sim/TSimVolume.h"

namespace {

// Resident set figures of the process from /proc/self/status, in MiB.
double StatusMiB(const std::string& Key) {
  std::ifstream Status("/proc/self/status");
  std::string Line;
  while (std::getline(Status, Line))
    if (Line.rfind(Key + ":", 0) == 0) return std::stod(Line.substr(Key.size() + 1)) / 1024.0;
  return 0;
}

// Lets the peak resident figure start again from the current one.
void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

struct TVolumeUnderTest {
  std::unique_ptr<TSimVolume> Sim;
  std::unique_ptr<TSimMftRecords> Records;
  std::int64_t Entries = 0;  // files and folders
};

// A tree of Entries files and folders: folders five levels deep, about a
// hundred files in each folder of the last level; one file in ten keeps its
// data in its record, one in twenty is fragmented.
TVolumeUnderTest Build(std::int64_t Entries, bool Ntfs) {
  TVolumeUnderTest V;
  TSimGeometry G;
  G.Ntfs = Ntfs;
  G.FileSystemName = Ntfs ? "NTFS" : "FAT32";
  G.TotalClusters = static_cast<std::uint32_t>(Entries * 4 + (1 << 20));
  G.MftStartLcn = 16;
  G.MftZoneStart = 16;
  G.MftZoneEnd = 16 + (Entries + 4096) * 1024 / 4096;
  V.Sim = std::make_unique<TSimVolume>(G);
  TSimVolume& Sim = *V.Sim;
  std::int64_t NextLcn = G.MftZoneEnd + 16;
  const int Branching = std::max(2, static_cast<int>(std::lround(std::pow(Entries / 100.0, 1.0 / 5))));

  auto Add = [&](TSimNode& Parent, const std::string& Name, bool Folder) -> TSimNode& {
    auto Node = std::make_unique<TSimNode>();
    Node->Name = Name;
    Node->IsFolder = Folder;
    Node->Parent = &Parent;
    Parent.Children.push_back(std::move(Node));
    ++V.Entries;
    return *Parent.Children.back();
  };
  std::vector<TSimNode*> Level = {&Sim.Root()};
  for (int Depth = 1; Depth <= 5; ++Depth) {
    std::vector<TSimNode*> Next;
    for (TSimNode* Parent : Level)
      for (int K = 0; K < Branching; ++K) Next.push_back(&Add(*Parent, "Folder " + std::to_string(K), true));
    Level = std::move(Next);
  }
  const std::int64_t Files = Entries - V.Entries;
  for (std::int64_t K = 0; K < Files; ++K) {
    TSimNode& File =
        Add(*Level[static_cast<std::size_t>(K) % Level.size()], "file " + std::to_string(K) + ".dat", false);
    if (K % 10 == 3) {
      File.Size = 200;
      continue;
    }
    const std::int64_t Clusters = 1 + K % 3;
    File.Size = static_cast<std::uint64_t>(Clusters) * 4096;
    if (K % 20 == 7) {
      File.Extents = {{0, NextLcn, 1}, {1, NextLcn + 2, Clusters}};
      Sim.MarkUsed(NextLcn, 1);
      Sim.MarkUsed(NextLcn + 2, Clusters);
      NextLcn += Clusters + 3;
    } else {
      File.Extents = {{0, NextLcn, Clusters}};
      Sim.MarkUsed(NextLcn, Clusters);
      NextLcn += Clusters;
    }
  }
  if (Ntfs) {
    V.Records = std::make_unique<TSimMftRecords>(Sim);
    V.Records->Attach();
  }
  return V;
}

void RunAnalysis(benchmark::State& State, bool Ntfs) {
  static std::map<std::pair<std::int64_t, bool>, TVolumeUnderTest> Built;
  const std::int64_t Entries = State.range(0);
  auto& V = Built[{Entries, Ntfs}];
  if (!V.Sim) V = Build(Entries, Ntfs);
  FreeSingletons();
  CreateSingletons(V.Sim.get(), nullptr);
  Volume->Open(u'S');
  Analyzer->AnalyzeOnly = true;
  const double Before = StatusMiB("VmRSS");
  ResetPeak();
  for (auto _ : State) Analyze(Analyzer);
  const double Peak = StatusMiB("VmHWM");
  State.counters["entries"] = static_cast<double>(V.Entries);
  State.counters["entries_per_s"] =
      benchmark::Counter(static_cast<double>(V.Entries), benchmark::Counter::kIsIterationInvariantRate);
  State.counters["files"] = Analyzer->FileCount;
  State.counters["folders"] = Analyzer->FolderCount;
  State.counters["fragmented"] = Analyzer->FragmentedCount;
  State.counters["rss_MiB"] = Before;
  State.counters["peak_MiB"] = Peak;
  State.counters["analysis_extra_MiB"] = Peak - Before;
  FreeSingletons();
}

void NtfsAnalysis(benchmark::State& State) {
  RunAnalysis(State, true);
}
void WalkAnalysis(benchmark::State& State) {
  RunAnalysis(State, false);
}

}  // namespace

BENCHMARK(NtfsAnalysis)->Arg(100000)->Arg(1000000)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(WalkAnalysis)->Arg(200000)->Iterations(2)->Unit(benchmark::kMillisecond);
