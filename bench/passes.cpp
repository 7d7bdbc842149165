// The four moving jobs (defrag, fast defrag, optimize, fast optimize) on
// generated NTFS and FAT32 images, each with the back ends' commit batching
// off and on: the analysis and the pass timed apart, the pass including the
// commit of what the back end still holds at its end (as the front ends do),
// and the megabytes its moves carried. The images are named by TWDV_BENCH_NTFS
// and TWDV_BENCH_FAT (bench/passes.sh makes them); every run works on a fresh
// copy next to its image, flushed before the clock starts. bench/passes.sh
// times cp + sync of the same bytes on the same disk and prints the ratios.
//   TWDV_BENCH_BATCH=off,on   the batching settings to run (default: both)
//   TWDV_BENCH_JOBS=defrag,optimize   a subset of the jobs (default: all four)

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "engine/TWunit_Analyzer.h"
#include "engine/TWunit_Kernel.h"
#include "engine/TWunit_Volume.h"
#include "platform/TCommitBatch.h"
#include "platform/TQueueSynchronizer.h"
#include "platform/fat/TFatVolume.h"
#include "platform/ntfs/TNtfsVolume.h"

namespace {

// The back ends' batching switch (their commit limits, set before the first move).
template <typename TBackEnd>
constexpr bool HasBatchSwitch = requires(TBackEnd& Control, const TCommitLimits& Limits) {
  Control.SetCommitLimits(Limits);
};

template <typename TBackEnd>
void SetBatch(TBackEnd& Control, bool Batch) {
  TCommitLimits Limits;
  Limits.Batch = Batch;
  if constexpr (HasBatchSwitch<TBackEnd>) Control.SetCommitLimits(Limits);
}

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

enum class TJob { Defrag, FastDefrag, Optimize, FastOptimize };

struct TJobSpec {
  TJob Job;
  const char* Name;
};
constexpr TJobSpec Jobs[] = {{TJob::Defrag, "defrag"},
                             {TJob::FastDefrag, "fastDefrag"},
                             {TJob::Optimize, "optimize"},
                             {TJob::FastOptimize, "fastOptimize"}};

struct TJobFigures {
  double AnalysisSeconds = 0, PassSeconds = 0, CommitSeconds = 0;
  double MovedMiB = 0;
  std::int32_t FragmentedBefore = 0, FragmentedAfter = 0;
  std::string Error;
};

using TClock = std::chrono::steady_clock;

double Seconds(TClock::time_point From, TClock::time_point To) {
  return std::chrono::duration<double>(To - From).count();
}

template <typename TBackEnd>
TJobFigures RunJob(const std::string& Image, TJob Job, bool Batch) {
  TCounting<TBackEnd> Control('G', Image);
  SetBatch(Control, Batch);
  TQueueSynchronizer Sync;
  TJobFigures F;
  if (!CreateSingletons(&Control, &Sync)) {
    F.Error = "the engine did not start";
    return F;
  }
  if (Volume->Open(u'G')) {
    TClock::time_point AnalysisDone{};
    Analyzer->OnAnalyzeDone = [&] {
      AnalysisDone = TClock::now();
      F.FragmentedBefore = Analyzer->FragmentedCount;
    };
    Analyzer->AnalyzeOnly = false;
    Analyzer->OptimizeMode = Job == TJob::Optimize || Job == TJob::FastOptimize;
    Analyzer->FastMode = Job == TJob::FastDefrag || Job == TJob::FastOptimize;
    const TClock::time_point Start = TClock::now();
    if ((Analyzer->OptimizeMode ? StartOptimize() : StartDefrag()) == 0)
      Sync.WaitUntil([] { return EngineIdle(); });
    Sync.WaitUntil([] { return TThread::Running() == 0; });
    // The job ends with what the back end still holds on the disk.
    const TClock::time_point CommitStart = TClock::now();
    const TMoveCheck Commit = Control.CommitMoves();
    const TClock::time_point End = TClock::now();
    if (!Commit.Ok()) F.Error = "commit failed: " + Commit.Message;
    if (AnalysisDone == TClock::time_point{}) AnalysisDone = CommitStart;
    F.AnalysisSeconds = Seconds(Start, AnalysisDone);
    F.PassSeconds = Seconds(AnalysisDone, End);
    F.CommitSeconds = Seconds(CommitStart, End);
    F.FragmentedAfter = Analyzer->FragmentedCount;
    F.MovedMiB = static_cast<double>(Control.Moved) * Volume->BytesPerCluster / 1048576.0;
    Volume->Close();
  } else {
    F.Error = "the image does not open";
  }
  FreeSingletons();
  MainSynchronizer = nullptr;
  return F;
}

// Copies the template and puts the copy on the disk, so that the job's first
// flush does not pay for the copy.
void FreshCopy(const std::string& Template, const std::string& Copy) {
  std::filesystem::copy_file(Template, Copy, std::filesystem::copy_options::overwrite_existing);
  const int Fd = ::open(Copy.c_str(), O_RDONLY);
  if (Fd >= 0) {
    ::fsync(Fd);
    ::close(Fd);
  }
}

void Job(benchmark::State& State, const std::string& Template, bool Ntfs, TJob Kind, bool Batch) {
  const std::string Copy = Template + ".run";
  TJobFigures F;
  for (auto _ : State) {
    FreshCopy(Template, Copy);
    F = Ntfs ? RunJob<TNtfsVolume>(Copy, Kind, Batch) : RunJob<TFatVolume>(Copy, Kind, Batch);
    if (!F.Error.empty()) {
      State.SkipWithError(F.Error.c_str());
      break;
    }
    State.SetIterationTime(F.AnalysisSeconds + F.PassSeconds);
  }
  std::filesystem::remove(Copy);
  State.counters["analysis_s"] = F.AnalysisSeconds;
  State.counters["pass_s"] = F.PassSeconds;
  State.counters["final_commit_s"] = F.CommitSeconds;
  State.counters["moved_MiB"] = F.MovedMiB;
  State.counters["pass_MiB_per_s"] = F.PassSeconds > 0 ? F.MovedMiB / F.PassSeconds : 0;
  State.counters["fragmented_before"] = F.FragmentedBefore;
  State.counters["fragmented_after"] = F.FragmentedAfter;
  // 1 when the back end honoured the batching setting, 0 when it has no switch (one order only).
  State.counters["batch_switch"] = (Ntfs ? HasBatchSwitch<TNtfsVolume> : HasBatchSwitch<TFatVolume>) ? 1 : 0;
}

std::vector<std::string> ListOf(const char* Variable, const std::string& Default) {
  const char* Value = std::getenv(Variable);
  std::stringstream Text(Value && *Value ? Value : Default);
  std::vector<std::string> Items;
  for (std::string Item; std::getline(Text, Item, ',');)
    if (!Item.empty()) Items.push_back(Item);
  return Items;
}

bool Listed(const std::vector<std::string>& Items, const std::string& Name) {
  for (const auto& Item : Items)
    if (Item == Name) return true;
  return false;
}

// Registers one benchmark per image, job and batching setting; runs before
// the benchmark library's main, which then runs them.
bool RegisterJobs() {
  const std::vector<std::string> Batches = ListOf("TWDV_BENCH_BATCH", "off,on");
  const std::vector<std::string> Wanted =
      ListOf("TWDV_BENCH_JOBS", "defrag,fastDefrag,optimize,fastOptimize");
  struct TVolumeSpec {
    const char* Variable;
    const char* Name;
    bool Ntfs;
  };
  for (const TVolumeSpec& V :
       {TVolumeSpec{"TWDV_BENCH_NTFS", "ntfs", true}, {"TWDV_BENCH_FAT", "fat32", false}}) {
    const char* Template = std::getenv(V.Variable);
    if (!Template || !std::filesystem::exists(Template)) continue;
    if (!std::getenv("TWDV_APP_DIR"))
      ::setenv("TWDV_APP_DIR", std::filesystem::path(Template).parent_path().c_str(), 1);
    const bool Switch = V.Ntfs ? HasBatchSwitch<TNtfsVolume> : HasBatchSwitch<TFatVolume>;
    for (const TJobSpec& J : Jobs) {
      if (!Listed(Wanted, J.Name)) continue;
      for (const std::string& Batch : Batches) {
        if (Batch != "off" && Batch != "on") continue;
        // Without a switch both settings run the same code: one run, named for it.
        if (!Switch && Batch != Batches.front()) continue;
        const std::string Name =
            std::string(V.Name) + "/" + J.Name + "/batch_" + (Switch ? Batch : std::string("none"));
        benchmark::RegisterBenchmark(Name.c_str(), Job, std::string(Template), V.Ntfs, J.Job, Batch == "on")
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
      }
    }
  }
  return true;
}

[[maybe_unused]] const bool Registered = RegisterJobs();

}  // namespace
