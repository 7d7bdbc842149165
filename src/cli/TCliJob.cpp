#include "cli/TCliJob.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "engine/TWunit_Analyzer.h"
#include "engine/TWunit_Analyzer_MftScanner.h"
#include "engine/TWunit_Kernel.h"
#include "engine/TWunit_Volume.h"
#include "frontend/TEngineSession.h"
#include "map/TMapImage.h"
#include "map/TMapPng.h"
#include "map/TMapTerminal.h"
#include "map/TWunit_Painter.h"
#include "platform/TQueueSynchronizer.h"
#include "platform/TWThreads.h"

namespace {

std::atomic<bool> StopRequested{false};

extern "C" void OnInterrupt(int) {
  StopRequested = true;
}

using TClock = std::chrono::steady_clock;

std::int64_t MsSince(TClock::time_point Start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - Start).count();
}

std::string FileNamePart(const std::string& Path) {
  const auto Slash = Path.find_last_of('\\');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

// Progress line and live map on standard error.
class TProgressView {
 public:
  explicit TProgressView(bool Quiet) : Quiet(Quiet), Terminal(!Quiet && ::isatty(STDERR_FILENO)) {}

  void Progress(const TAnalyzer& Engine, bool Force = false) {
    if (Quiet) return;
    if (!Force && MsSince(LastLine) < 100) return;  // at most ten times a second
    LastLine = TClock::now();
    char Line[512];
    std::snprintf(Line, sizeof(Line), "%3d%%  files %d  fragmented %d  %s", Engine.Progress, Engine.FileCount,
                  Engine.FragmentedCount, FileNamePart(Engine.CurrentFile).substr(0, 60).c_str());
    if (Terminal) {
      std::fprintf(stderr, "\r\033[K%s", Line);
    } else if (Force) {
      std::fprintf(stderr, "%s\n", Line);
    }
    std::fflush(stderr);
  }

  void Status(const std::string& Text) {
    if (Quiet) return;
    if (Terminal) std::fprintf(stderr, "\r\033[K");
    std::fprintf(stderr, "%s\n", Text.c_str());
  }

  // Redraws the map in place on a terminal, at most twice a second.
  void Map(const TMapImage& Image, std::int32_t BlockSize, bool Force = false) {
    if (Quiet || !Terminal || Image.Width() == 0) return;
    if (!Force && MsSince(LastMap) < 500) return;
    LastMap = TClock::now();
    std::string Text = MapColorWanted(STDERR_FILENO) ? RenderMapColor(Image, BlockSize)
                                                     : RenderMapPlain(Image, BlockSize, CurrentMapColors());
    std::fprintf(stderr, "\r\033[K");
    if (MapLines > 0) std::fprintf(stderr, "\033[%dA", MapLines);
    std::fputs(Text.c_str(), stderr);
    MapLines = 0;
    for (char C : Text) MapLines += C == '\n';
    std::fflush(stderr);
  }

  void FinalMap(const TMapImage& Image, std::int32_t BlockSize) {
    if (Quiet || Image.Width() == 0) return;
    if (Terminal) {
      Map(Image, BlockSize, true);
      std::fputs(RenderMapLegend(MapColorWanted(STDERR_FILENO), CurrentMapColors()).c_str(), stderr);
      std::fputc('\n', stderr);
    } else {
      WriteMapToTerminal(Image, BlockSize, stderr);
    }
  }

 private:
  bool Quiet;
  bool Terminal;
  int MapLines = 0;
  TClock::time_point LastLine{};
  TClock::time_point LastMap{};
};

// The fragmented paths an analysis listed: its lists, or in optimise mode the items marked fragmented.
std::vector<std::string> FragmentedList(TAnalyzer* Engine) {
  std::vector<std::string> Paths;
  const TSortedStringList* List =
      Engine->FragmentedRecordPaths ? Engine->FragmentedRecordPaths.get() : Engine->FragmentedPaths.get();
  if (List) Paths = List->Strings();
  if (Paths.empty() && Engine->OptimizeMode) {
    TSortedStringList Sorted;
    for (std::int64_t K = 0; K < Engine->ItemCount; ++K) {
      const TFileItem* Item = Engine->Items[static_cast<std::size_t>(K)];
      if (!Item || !Item->Fragmented) continue;
      Sorted.Add(Item->Path.empty() ? RecordPath(Engine, Item->RecordNumber) : Item->Path);
    }
    Paths = Sorted.Strings();
  }
  return Paths;
}

}  // namespace

const char* JobName(TCliJobKind Kind) {
  switch (Kind) {
    case TCliJobKind::Analyze:
      return "analyze";
    case TCliJobKind::Defrag:
      return "defrag";
    case TCliJobKind::FastDefrag:
      return "fastDefrag";
    case TCliJobKind::Optimize:
      return "optimize";
    case TCliJobKind::FastOptimize:
      return "fastOptimize";
  }
  return "";
}

int RefusalExitCode(TMoveRefusal Refusal) {
  switch (Refusal) {
    case TMoveRefusal::None:
      return ExitDone;
    case TMoveRefusal::Busy:
      return ExitBusy;
    case TMoveRefusal::InUse:
      return ExitInUse;
    case TMoveRefusal::Damaged:
      return ExitNeedsRepair;
    case TMoveRefusal::ReadOnly:
      return ExitReadOnly;
  }
  return ExitError;
}

void RequestStop() {
  StopRequested = true;
}

void InstallStopHandler() {
  struct sigaction Action {};
  Action.sa_handler = OnInterrupt;
  sigemptyset(&Action.sa_mask);
  ::sigaction(SIGINT, &Action, nullptr);
  ::sigaction(SIGTERM, &Action, nullptr);
}

TCliJobResult RunCliJob(TDriveRouter& Router, char Letter, const TCliJobOptions& Options) {
  TCliJobResult Result;
  Result.Drive = Letter;
  Result.Kind = Options.Kind;
  Result.Target = Router.Table().Target(Letter);
  if (std::string Reason = Router.NoMediaReason(Letter); !Reason.empty()) {
    const TMoveRefusal Refusal = Router.Refusal(Letter);
    Result.Error = Refusal == TMoveRefusal::None
                       ? std::string("Drive ") + Letter + ": is not available (" + Reason + ")"
                       : std::string("Drive ") + Letter + ": " + Reason;
    Result.ExitCode = Refusal == TMoveRefusal::None ? ExitNoDrive : RefusalExitCode(Refusal);
    return Result;
  }
  // A moving job checks the volume before anything else: a read-only target
  // is refused at once, a damaged volume is analysed and reported, never moved.
  TCliJobKind Kind = Options.Kind;
  if (Kind != TCliJobKind::Analyze) {
    const TMoveCheck Check = Router.CheckBeforeMoves(Letter);
    if (!Check.Ok()) {
      Result.Refusal = Check.Refusal;
      Result.Error = std::string("Drive ") + Letter + ": nothing was moved: " + Check.Message;
      Result.ExitCode = RefusalExitCode(Check.Refusal);
      if (Check.Refusal != TMoveRefusal::Damaged) return Result;
      Kind = TCliJobKind::Analyze;
    }
  }

  TQueueSynchronizer Sync;
  TEngineSession Session(&Router, &Router, &Sync);
  if (!Session.Started()) {
    Result.Error = "Unable to start the engine (is excluded.txt readable?)";
    Result.ExitCode = ExitError;
    return Result;
  }
  TProgressView View(Options.Quiet);
  TMapImage Image;
  const TClock::time_point Start = TClock::now();

  auto WaitEngine = [&](bool Live) {
    Sync.WaitUntil(
        [&] {
          if (StopRequested && Analyzer->Busy && !Analyzer->StopFlag) {
            Analyzer->StopFlag = true;
            Analyzer->Paused = false;
            Result.Stopped = true;
          }
          if (Live) View.Map(Image, Painter->BlockSize);
          return EngineIdle() && TThread::Running() == 0;
        },
        std::chrono::milliseconds(20));
  };

  std::int32_t BeforePass = -1;
  Analyzer->OnAnalyzeStart = [&] { View.Status(std::string("Analyzing ") + Letter + ":\\ ..."); };
  Analyzer->OnAnalyzeDone = [&] {
    BeforePass = Analyzer->FragmentedCount;
    View.Progress(*Analyzer, true);
  };
  Analyzer->OnProgress = [&](std::int32_t) { View.Progress(*Analyzer); };
  Analyzer->OnDefragStart = [&] {
    Result.FragmentedFiles = FragmentedList(Analyzer);
    View.Status(Options.Kind == TCliJobKind::FastDefrag ? "Fast defragmenting..." : "Defragmenting...");
  };
  Analyzer->OnOptimizeStart = [&] {
    Result.FragmentedFiles = FragmentedList(Analyzer);
    View.Status(Options.Kind == TCliJobKind::FastOptimize ? "Fast optimizing..." : "Optimizing...");
  };
  Analyzer->OnDefragDone = Analyzer->OnOptimizeDone = [&] { View.Progress(*Analyzer, true); };

  // Open the drive and size the map as the main window does, then run the job.
  if (!Volume->Reopen(static_cast<char16_t>(Letter)) || Volume->TotalClusters == 0) {
    Result.Error = std::string("Unable to open drive ") + Letter + ":";
    Result.ExitCode = ExitNoDrive;
    return Result;
  }
  const int Columns = 72, Rows = 16;
  Image = TMapImage(Columns * 8 + 1, Rows * 8 + 1);
  Painter->SetMapImage(&Image);
  WaitEngine(false);

  switch (Kind) {
    case TCliJobKind::Analyze:
      Analyzer->AnalyzeOnly = true;
      Analyzer->OptimizeMode = false;
      break;
    case TCliJobKind::Defrag:
    case TCliJobKind::FastDefrag:
      Analyzer->AnalyzeOnly = false;
      Analyzer->OptimizeMode = false;
      Analyzer->FastMode = Options.Kind == TCliJobKind::FastDefrag;
      break;
    case TCliJobKind::Optimize:
    case TCliJobKind::FastOptimize:
      Analyzer->AnalyzeOnly = false;
      Analyzer->OptimizeMode = true;
      Analyzer->FastMode = Options.Kind == TCliJobKind::FastOptimize;
      break;
  }
  std::int32_t Started = 2;
  switch (Kind) {
    case TCliJobKind::Analyze:
      Started = StartAnalyze();
      break;
    case TCliJobKind::Defrag:
    case TCliJobKind::FastDefrag:
      Started = StartDefrag();
      break;
    case TCliJobKind::Optimize:
    case TCliJobKind::FastOptimize:
      Started = StartOptimize();
      break;
  }
  if (Started != 0) {
    Result.Error = "Unable to start the job";
    Result.Refusal = TMoveRefusal::None;
    Result.ExitCode = ExitError;
  } else {
    WaitEngine(true);
  }
  Result.ElapsedMs = MsSince(Start);
  View.FinalMap(Image, Painter->BlockSize);

  if (Kind == TCliJobKind::Analyze) {
    Result.FragmentedFiles = FragmentedList(Analyzer);
  } else {
    Result.FragmentedBefore = BeforePass;
  }
  Result.Files = Analyzer->FileCount;
  Result.Folders = Analyzer->FolderCount;
  Result.Fragmented = Analyzer->FragmentedCount;
  Result.BatteryAbort = Analyzer->BatteryAbort;
  Result.Stopped = Result.Stopped || StopRequested;
  // Fresh figures of the volume after the job.
  Volume->Reopen(static_cast<char16_t>(Letter));
  Result.FileSystem = Volume->FileSystemName;
  Result.TotalClusters = Volume->TotalClusters;
  Result.FreeClusters = Volume->FreeClusters;
  Result.BytesPerCluster = Volume->BytesPerCluster;
  if (!Options.MapPng.empty()) {
    std::string Error;
    if (!SaveMapPng(Image, Options.MapPng, &Error)) {
      Result.Error = "Unable to write " + Options.MapPng + ": " + Error;
      Result.ExitCode = ExitError;
    }
  }
  Painter->SetMapImage(nullptr);
  WaitEngine(false);
  if (Result.ExitCode == ExitDone && Result.Stopped) Result.ExitCode = ExitStopped;
  return Result;
}

std::string ResultJson(const TCliJobResult& R) {
  nlohmann::json J;
  J["drive"] = std::string(1, R.Drive);
  J["target"] = R.Target;
  J["fileSystem"] = R.FileSystem;
  J["job"] = JobName(R.Kind);
  J["files"] = R.Files;
  J["folders"] = R.Folders;
  J["fragmented"] = R.Fragmented;
  if (R.Kind != TCliJobKind::Analyze) J["fragmentedBefore"] = R.FragmentedBefore;
  J["fragmentedFiles"] = R.FragmentedFiles;
  J["totalClusters"] = R.TotalClusters;
  J["bytesPerCluster"] = R.BytesPerCluster;
  J["freeClusters"] = R.FreeClusters;
  J["stopped"] = R.Stopped;
  J["batteryAbort"] = R.BatteryAbort;
  if (R.Refusal != TMoveRefusal::None) J["refused"] = R.Error;
  J["elapsedMs"] = R.ElapsedMs;
  return J.dump(2) + "\n";
}

std::string ResultSummary(const TCliJobResult& R) {
  char Text[1024];
  std::string Outcome = R.Refusal != TMoveRefusal::None ? "analysed, nothing moved"
                        : R.Stopped                     ? "stopped"
                        : R.BatteryAbort                ? "stopped: running on battery"
                                                        : "done";
  std::snprintf(
      Text, sizeof(Text),
      "%s %c: (%s, %s): %s in %.1f s\n"
      "  files %d, folders %d, fragmented %d%s\n"
      "  %u clusters of %d bytes, %u free\n",
      JobName(R.Kind), R.Drive, R.FileSystem.c_str(), R.Target.c_str(), Outcome.c_str(),
      static_cast<double>(R.ElapsedMs) / 1000.0, R.Files, R.Folders, R.Fragmented,
      R.FragmentedBefore >= 0 ? (" (before: " + std::to_string(R.FragmentedBefore) + ")").c_str() : "",
      R.TotalClusters, R.BytesPerCluster, R.FreeClusters);
  return Text;
}
