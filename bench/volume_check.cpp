// The cost of the check before the first move (one bit per cluster for what
// the files own, compared with the volume's bitmap) against the analysis that
// every moving job runs anyway, on volumes of 100,000 files:
// - NTFS: 100,000 files in folders of 1,000, kept as
//   /tmp/twdv-bench-ntfs-<files>.img (shared with bench_ntfs_records);
// - FAT32: 100,000 files made with mkfs.fat and mtools in a temporary folder
//   (TWDV_BENCH_FAT_IMAGE reuses an image made by gen_fat_image).
// TWDV_BENCH_CHECK_FILES changes the file count. The check's share of the
// analysis is reported as the counter check_share_percent.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "BenchNtfsImage.h"
#include "engine/TWunit_Analyzer.h"
#include "engine/TWunit_Kernel.h"
#include "engine/TWunit_Volume.h"
#include "platform/TQueueSynchronizer.h"
#include "platform/fat/TFatImageMaker.h"
#include "platform/fat/TFatVolume.h"
#include "platform/ntfs/TNtfsVolume.h"

namespace {

using TClock = std::chrono::steady_clock;

std::int64_t Files() {
  const char* Env = std::getenv("TWDV_BENCH_CHECK_FILES");
  return Env ? std::atoll(Env) : 100000;
}

const std::string& NtfsImage() {
  static const std::string Path = BenchNtfsImage(Files());
  return Path;
}

struct TFatImage {
  std::string Dir, Path, Why;
  bool Ok = false;
  TFatImage() {
    if (const char* Given = std::getenv("TWDV_BENCH_FAT_IMAGE")) {
      Path = Given;
      Ok = std::filesystem::exists(Path);
      return;
    }
    char Template[] = "/tmp/twdv-bench-check-XXXXXX";
    Dir = ::mkdtemp(Template) ? Template : "/tmp";
    Path = Dir + "/volume.img";
    TFatImageOptions O;
    O.Out = Path;
    O.Seed = 1;
    O.Size = std::uint64_t{2} << 30;
    O.FatBits = 32;
    O.SectorsPerCluster = 8;
    O.Files = static_cast<int>(Files());
    O.Folders = O.Files / 100;
    O.FragmentedPercent = 5;
    O.MaxFileSize = 8192;
    O.ManyFragmentFiles = 0;
    std::vector<TFatImageEntry> Made;
    Ok = MakeFatImage(O, Made, Why);
  }
  ~TFatImage() {
    std::error_code Ignored;
    if (!Dir.empty()) std::filesystem::remove_all(Dir, Ignored);
  }
};

// Opening the back end and analysing the volume through the engine, as a job
// does before its first move; then the check on the same back end.
template <typename TBackEnd>
void AnalysisAndCheck(benchmark::State& State, const std::string& Image) {
  double Analysis = 0, Check = 0;
  std::int32_t FilesSeen = 0;
  for (auto _ : State) {
    const auto Start = TClock::now();
    TBackEnd Control('G', Image);
    TQueueSynchronizer Sync;
    if (!CreateSingletons(&Control, &Sync) || !Volume->Open(u'G')) {
      State.SkipWithError("cannot open the volume");
      FreeSingletons();
      return;
    }
    Analyzer->AnalyzeOnly = true;
    if (StartAnalyze() == 0) Sync.WaitUntil([] { return EngineIdle(); });
    Sync.WaitUntil([] { return TThread::Running() == 0; });
    FilesSeen = Analyzer->FileCount;
    const auto Analysed = TClock::now();
    const TMoveCheck Result = Control.CheckBeforeMoves();
    const auto Checked = TClock::now();
    if (!Result.Ok()) State.SkipWithError(Result.Message.c_str());
    Volume->Close();
    FreeSingletons();
    MainSynchronizer = nullptr;
    Analysis = std::chrono::duration<double>(Analysed - Start).count();
    Check = std::chrono::duration<double>(Checked - Analysed).count();
    State.SetIterationTime(Analysis + Check);
  }
  State.counters["files"] = FilesSeen;
  State.counters["analysis_ms"] = Analysis * 1000;
  State.counters["check_ms"] = Check * 1000;
  State.counters["check_share_percent"] = Analysis > 0 ? 100 * Check / Analysis : 0;
}

void NtfsCheck(benchmark::State& State) {
  if (!std::getenv("TWDV_APP_DIR")) ::setenv("TWDV_APP_DIR", "/tmp", 1);
  AnalysisAndCheck<TNtfsVolume>(State, NtfsImage());
}

void FatCheck(benchmark::State& State) {
  if (!std::getenv("TWDV_APP_DIR")) ::setenv("TWDV_APP_DIR", "/tmp", 1);
  static TFatImage Image;
  if (!Image.Ok) {
    State.SkipWithError(Image.Why.c_str());
    return;
  }
  AnalysisAndCheck<TFatVolume>(State, Image.Path);
}

}  // namespace

BENCHMARK(NtfsCheck)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(FatCheck)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
