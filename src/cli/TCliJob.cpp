/*
 * Runs one command-line job (analysis, defrag or optimize, plain or fast) on a mapped drive
 * through the engine singletons and reports it. RunCliJob checks the drive, starts a
 * TEngineSession, hooks the analyser's callbacks to a progress view on standard error, sets the
 * mode flags, starts the job and polls until the engine is idle, then commits held moves, gathers
 * the figures and reopens the volume for fresh totals. Signals and RequestStop only set a shared
 * atomic flag, which the polling loop turns into the engine's stop. ResultJson and ResultSummary
 * render the finished TCliJobResult.
 */
#include "cli/TCliJob.h"

#include <unistd.h>

#include <algorithm>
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

// Shared by the signal handler, RequestStop, ClearStopRequest and the wait loop in RunCliJob;
// nothing in RunCliJob clears it, so it persists from one job to the next.
std::atomic<bool> StopRequested{false};

// Only sets the flag; the engine itself is stopped from the wait loop on its next poll.
extern "C" void OnInterrupt(int) {
  StopRequested = true;
}

using TClock = std::chrono::steady_clock;

// Whole milliseconds, truncated toward zero.
std::int64_t MsSince(TClock::time_point Start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - Start).count();
}

// Engine paths use backslashes: "G:\dir\a.txt" gives "a.txt", and a path without one is returned
// whole.
std::string FileNamePart(const std::string& Path) {
  const auto Slash = Path.find_last_of('\\');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

// Progress line and live map on standard error.
class TProgressView {
 public:
  // Terminal decides between redrawing in place and writing plain lines; it is false whenever
  // Quiet is set.
  explicit TProgressView(bool Quiet) : Quiet(Quiet), Terminal(!Quiet && ::isatty(STDERR_FILENO)) {}

  // Finished: a step that ran to its end shows 100 %, whatever its last report said.
  void Progress(const TAnalyzer& Engine, bool Force = false, bool Finished = false) {
    if (Quiet) return;
    // Unforced calls within 100 ms of the last drawn line are dropped.
    if (!Force && MsSince(LastLine) < 100) return;  // at most ten times a second
    LastLine = TClock::now();
    char Line[512];
    std::snprintf(Line, sizeof(Line), "%3d%%  files %d  fragmented %d  %s", Finished ? 100 : Engine.Progress,
                  Engine.FileCount, Engine.FragmentedCount,
                  Finished ? "" : FileNamePart(Engine.CurrentFile).substr(0, 60).c_str());
    // On a terminal, carriage return plus erase-line rewrites the line in place; elsewhere only
    // forced lines are written, each on its own line, so a log gets the end-of-analysis and
    // end-of-pass lines only.
    if (Terminal) {
      std::fprintf(stderr, "\r\033[K%s", Line);
    } else if (Force) {
      std::fprintf(stderr, "%s\n", Line);
    }
    std::fflush(stderr);
  }

  void Status(const std::string& Text) {
    if (Quiet) return;
    // Clears the progress line first so the status does not run into it.
    if (Terminal) std::fprintf(stderr, "\r\033[K");
    std::fprintf(stderr, "%s\n", Text.c_str());
  }

  // Redraws the map in place on a terminal, at most twice a second.
  void Map(const TMapImage& Image, std::int32_t BlockSize, bool Force = false) {
    // Nothing is drawn unless a map image is bound, since an unbound image has width 0.
    if (Quiet || !Terminal || Image.Width() == 0) return;
    if (!Force && MsSince(LastMap) < 500) return;
    LastMap = TClock::now();
    std::string Text = MapColorWanted(STDERR_FILENO) ? RenderMapColor(Image, BlockSize)
                                                     : RenderMapPlain(Image, BlockSize, CurrentMapColors());
    std::fprintf(stderr, "\r\033[K");
    // Moves the cursor up by the line count of the previous drawing so the new map overwrites it;
    // MapLines then counts the newlines just written.
    if (MapLines > 0) std::fprintf(stderr, "\033[%dA", MapLines);
    std::fputs(Text.c_str(), stderr);
    MapLines = 0;
    for (char C : Text) MapLines += C == '\n';
    std::fflush(stderr);
  }

  void FinalMap(const TMapImage& Image, std::int32_t BlockSize, bool WithMft) {
    if (Quiet || Image.Width() == 0) return;
    if (Terminal) {
      Map(Image, BlockSize, true);
      std::fputs(RenderMapLegend(MapColorWanted(STDERR_FILENO), CurrentMapColors(), WithMft).c_str(), stderr);
      std::fputc('\n', stderr);
    } else {
      // Off a terminal the map is written once, whole, at the end.
      WriteMapToTerminal(Image, BlockSize, stderr, WithMft);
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
  // Prefers FragmentedRecordPaths over FragmentedPaths; in optimise mode with an empty list it
  // collects the items flagged Fragmented instead, rebuilding the path from the record number when
  // an item has none.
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

// The list of fragmented files after a moving job: the list before it, less
// the files read contiguous after their moves, plus those the placement left
// fragmented; and what became of each listed file.
void ApplyOutcomes(const TAnalyzer& Engine, TCliJobResult& Result) {
  // Starts from the list captured when the pass began, in OnDefragStart or OnOptimizeStart.
  TSortedStringList After;
  for (const auto& Path : Result.FragmentedFiles) After.Add(Path);
  std::int32_t Reached = 0;
  for (const TPassOutcome& O : Engine.PassOutcomes) {
    // Every outcome except BrokenUp counts as reached. With 10 fragmented before and 7 outcomes,
    // one of them BrokenUp, 6 are reached and NotReached is 4; a FragmentedBefore of -1 gives 0.
    Reached += O.Outcome != TFileOutcome::BrokenUp;
    switch (O.Outcome) {
      case TFileOutcome::Defragmented:
        ++Result.Defragmented;
        if (const int Index = After.IndexOf(O.Path); Index >= 0)
          After.Delete(static_cast<std::size_t>(Index));
        break;
      case TFileOutcome::NoRoom:
        ++Result.NoRoom;
        break;
      case TFileOutcome::Locked:
        ++Result.Locked;
        break;
      case TFileOutcome::Skipped:
        ++Result.Skipped;
        break;
      case TFileOutcome::Gone:
        ++Result.Gone;
        break;
      case TFileOutcome::BrokenUp:
        ++Result.BrokenUp;
        After.Add(O.Path);
        break;
    }
  }
  Result.NotReached = std::max(0, Result.FragmentedBefore - Reached);
  Result.FragmentedFiles = After.Strings();
}

}  // namespace

// For example, 4084 clusters give FAT12 and 4085 give FAT16; any other name is returned unchanged.
std::string FileSystemText(const std::string& Name, std::uint32_t TotalClusters) {
  // The FAT type follows from the cluster count, as the file system's own rule has it.
  if (Name == "FAT") return TotalClusters < 4085 ? "FAT12" : "FAT16";
  return Name;
}

namespace {

struct TJobNames {
  TCliJobKind Kind;
  const char* Name;
  const char* Title;
};
// Name is the job's key in JSON output; Title is the wording used by ResultSummary.
constexpr TJobNames JobNames[] = {
    {TCliJobKind::Analyze, "analyze", "analyze"},
    {TCliJobKind::Defrag, "defrag", "defrag"},
    {TCliJobKind::FastDefrag, "fastDefrag", "fast defrag"},
    {TCliJobKind::Optimize, "optimize", "optimize"},
    {TCliJobKind::FastOptimize, "fastOptimize", "fast optimize"},
};

const TJobNames& NamesOf(TCliJobKind Kind) {
  for (const auto& Names : JobNames)
    if (Names.Kind == Kind) return Names;
  // A kind missing from the table falls back to the first entry, analyze.
  return JobNames[0];
}

}  // namespace

const char* JobName(TCliJobKind Kind) {
  return NamesOf(Kind).Name;
}

const char* JobTitle(TCliJobKind Kind) {
  return NamesOf(Kind).Title;
}

// WriteFailed, and any value the switch does not cover, give ExitError.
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
    case TMoveRefusal::WriteFailed:
      return ExitError;
  }
  return ExitError;
}

void RequestStop() {
  StopRequested = true;
}

// Needed before a new job whenever a stop was requested earlier, because a job started with the
// flag still set is stopped as soon as the engine turns busy.
void ClearStopRequest() {
  StopRequested = false;
}

void InstallStopHandler() {
  // Zero-initialised, so no flags are set and the handler blocks no extra signals.
  struct sigaction Action {};
  Action.sa_handler = OnInterrupt;
  sigemptyset(&Action.sa_mask);
  ::sigaction(SIGINT, &Action, nullptr);
  ::sigaction(SIGTERM, &Action, nullptr);
  // A closed terminal stops the job as cleanly as Ctrl+C.
  ::sigaction(SIGHUP, &Action, nullptr);
}

TCliJobResult RunCliJob(TDriveRouter& Router, char Letter, const TCliJobOptions& Options) {
  TCliJobResult Result;
  Result.Drive = Letter;
  Result.Kind = Options.Kind;
  Result.Target = Router.Table().Target(Letter);
  // Without a given name the target is called "drive G:", for example.
  Result.TargetName = Options.TargetName.empty() ? std::string("drive ") + Letter + ":" : Options.TargetName;
  // A refusal of None means the drive is simply missing (ExitNoDrive); any other refusal supplies
  // its own exit code.
  if (std::string Reason = Router.NoMediaReason(Letter); !Reason.empty()) {
    const TMoveRefusal Refusal = Router.Refusal(Letter);
    Result.Error = Refusal == TMoveRefusal::None ? Result.TargetName + " is not available (" + Reason + ")"
                                                 : Result.TargetName + ": " + Reason;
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
      Result.Error = Result.TargetName + ": nothing was moved: " + Check.Message;
      Result.ExitCode = RefusalExitCode(Check.Refusal);
      // A damaged volume keeps the refusal, message and exit code but goes on as a plain analysis,
      // so it is reported without being moved.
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

  // Polls every 20 ms. On a stop request while the engine is busy it sets StopFlag once and clears
  // Paused, so that a paused pass also sees the stop; it returns when the engine is idle and no
  // worker thread is running.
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

  // Stays -1 if the analysis never finishes; ResultSummary then leaves out the before figure and
  // the defragmented line.
  std::int32_t BeforePass = -1;
  Analyzer->OnAnalyzeStart = [&] { View.Status("Analyzing " + Result.TargetName + " ..."); };
  Analyzer->OnAnalyzeDone = [&] {
    BeforePass = Analyzer->FragmentedCount;
    // The analysis shows 100 % unless it was stopped.
    View.Progress(*Analyzer, true, !Analyzer->StopFlag);
  };
  Analyzer->OnProgress = [&](std::int32_t) { View.Progress(*Analyzer); };
  Analyzer->OnDefragStart = [&] {
    // Captured before the first move, as the starting point for ApplyOutcomes.
    Result.FragmentedFiles = FragmentedList(Analyzer);
    View.Status(Options.Kind == TCliJobKind::FastDefrag ? "Fast defragmenting..." : "Defragmenting...");
  };
  Analyzer->OnOptimizeStart = [&] {
    Result.FragmentedFiles = FragmentedList(Analyzer);
    View.Status(Options.Kind == TCliJobKind::FastOptimize ? "Fast optimizing..." : "Optimizing...");
  };
  // Every pass ends with StopFlag set: whether it ran to its end is the user's stop and the battery's.
  Analyzer->OnDefragDone = Analyzer->OnOptimizeDone = [&] {
    View.Progress(*Analyzer, true, !StopRequested && !Result.Stopped && !Analyzer->BatteryAbort);
  };

  // Open the drive and size the map as the main window does, then run the job.
  if (!Volume->Reopen(static_cast<char16_t>(Letter)) || Volume->TotalClusters == 0) {
    // A volume that opens with zero clusters is treated as not opened.
    Result.Error = "Unable to open " + Result.TargetName;
    Result.ExitCode = ExitNoDrive;
    return Result;
  }
  // Nobody looks at the map with --quiet or --json and no PNG: none is bound,
  // so the engine hands no drawing over at all.
  if (!Options.MapPng.empty() || (!Options.Quiet && !Options.Json)) {
    // 72 by 16 blocks of 8 pixels plus one, which makes 577 by 129 pixels; the wait afterwards
    // lets the engine settle after the binding before the job starts.
    const int Columns = 72, Rows = 16;
    Image = TMapImage(Columns * 8 + 1, Rows * 8 + 1);
    Painter->SetMapImage(&Image);
    WaitEngine(false);
  }

  // An analysis leaves FastMode as it was; the fast flags come from Options.Kind.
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
  // Starts non-zero, so a kind the switch does not cover counts as a failed start.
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
  // A failed start still falls through to the commit and to the reporting below.
  if (Started != 0) {
    Result.Error = "Unable to start the job";
    Result.Refusal = TMoveRefusal::None;
    Result.ExitCode = ExitError;
  } else {
    WaitEngine(true);
  }
  // A moving job ends, stopped or not, with the moves the back end still holds
  // written to the volume, before the volume's handle closes and before
  // anything about the job is reported.
  if (Kind != TCliJobKind::Analyze) {
    // Runs even after a stop or a failed start, so that every held move is written before the job
    // is reported.
    const TMoveCheck Commit = Router.CommitMoves(Letter);
    if (!Commit.Ok()) {
      Result.CommitFailed = true;
      Result.Error = Result.TargetName + ": the moves could not be written to the volume (" + Commit.Message +
                     "); the moves after the last good commit are not on the volume";
      Result.ExitCode = ExitError;
    }
  }
  Result.ElapsedMs = MsSince(Start);
  // The legend lists the MFT only when the volume is NTFS.
  View.FinalMap(Image, Painter->BlockSize, !Volume->NotNtfs);

  if (Kind == TCliJobKind::Analyze) {
    Result.FragmentedFiles = FragmentedList(Analyzer);
  } else {
    Result.FragmentedBefore = BeforePass;
    // After a failed commit the engine's view of the pass is not what the volume holds.
    if (Result.CommitFailed)
      Result.FragmentedFiles.clear();
    else
      ApplyOutcomes(*Analyzer, Result);
  }
  Result.Files = Analyzer->FileCount;
  Result.Folders = Analyzer->FolderCount;
  Result.Fragmented = Analyzer->FragmentedCount;
  Result.BatteryAbort = Analyzer->BatteryAbort;
  // A stop requested after the engine had already finished still marks the job stopped.
  Result.Stopped = Result.Stopped || StopRequested;
  // Fresh figures of the volume after the job.
  Volume->Reopen(static_cast<char16_t>(Letter));
  // Read after the reopen, so the totals reflect the volume after the job.
  Result.FileSystem = FileSystemText(Volume->FileSystemName, Volume->TotalClusters);
  Result.TotalClusters = Volume->TotalClusters;
  Result.FreeClusters = Volume->FreeClusters;
  Result.BytesPerCluster = Volume->BytesPerCluster;
  if (!Options.MapPng.empty()) {
    std::string Error;
    // A failed PNG replaces any earlier error and exit code.
    if (!SaveMapPng(Image, Options.MapPng, &Error)) {
      Result.Error = "Unable to write " + Options.MapPng + ": " + Error;
      Result.ExitCode = ExitError;
    }
  }
  // Unbinds the local image before it goes out of scope at return, then waits for the engine to go
  // idle again.
  Painter->SetMapImage(nullptr);
  WaitEngine(false);
  // ExitStopped is used only when no other code has been set.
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
  if (R.Kind != TCliJobKind::Analyze) {
    J["fragmentedBefore"] = R.FragmentedBefore;
    J["defragmented"] = R.Defragmented;
    J["notDefragmented"] = {{"locked", R.Locked},
                            {"noRoom", R.NoRoom},
                            {"skipped", R.Skipped},
                            {"gone", R.Gone},
                            {"notReached", R.NotReached}};
    J["fragmentedByPlacement"] = R.BrokenUp;
  }
  // What the pass did is unknown once its moves could not all be written.
  if (R.CommitFailed) {
    // After a failed commit these fields become null, and the reply returns early without any list
    // of paths.
    for (const char* Key :
         {"fragmented", "fragmentedFiles", "defragmented", "notDefragmented", "fragmentedByPlacement"})
      J[Key] = nullptr;
    J["error"] = R.Error;
  }
  J["totalClusters"] = R.TotalClusters;
  J["bytesPerCluster"] = R.BytesPerCluster;
  J["freeClusters"] = R.FreeClusters;
  J["stopped"] = R.Stopped;
  J["batteryAbort"] = R.BatteryAbort;
  if (R.Refusal != TMoveRefusal::None) J["refused"] = R.Error;
  J["elapsedMs"] = R.ElapsedMs;
  if (R.CommitFailed) return J.dump(2) + "\n";
  // An empty array acts as a placeholder: with dump(2) the top-level key prints as
  // "fragmentedFiles": [] and the paths are spliced in at that spot.
  J["fragmentedFiles"] = nlohmann::json::array();
  // The list may hold a million paths: it goes straight into the text instead
  // of being held once more as JSON values.
  const std::string Text = J.dump(2);
  const std::string Empty = "\"fragmentedFiles\": []";
  const std::size_t At = Text.find(Empty);
  // An empty list keeps the placeholder as printed.
  if (At == std::string::npos || R.FragmentedFiles.empty()) return Text + "\n";
  // Eight extra bytes per path covers the quotes, comma, newline and four-space indent; escaped
  // characters can exceed this, so the reserve is only a size hint.
  std::size_t Size = Text.size() + 16;
  for (const std::string& Path : R.FragmentedFiles) Size += Path.size() + 8;
  std::string Out;
  Out.reserve(Size);
  Out.append(Text, 0, At);
  Out += "\"fragmentedFiles\": [";
  const char* Separator = "\n    ";
  for (const std::string& Path : R.FragmentedFiles) {
    Out += Separator;
    // Each path is escaped as a JSON string.
    Out += nlohmann::json(Path).dump();
    Separator = ",\n    ";
  }
  // The closing bracket sits at the two-space indent of the top-level keys.
  Out += "\n  ]";
  Out.append(Text, At + Empty.size());
  Out += "\n";
  return Out;
}

std::string ResultSummary(const TCliJobResult& R) {
  // Checked in order: a refusal, then a failed commit, a stop, and a battery stop.
  const std::string Outcome = R.Refusal != TMoveRefusal::None ? "analysed, nothing moved"
                              : R.CommitFailed                ? "failed: the moves could not be written"
                              : R.Stopped                     ? "stopped"
                              : R.BatteryAbort                ? "stopped: running on battery"
                                                              : "done";
  // A target given by path is named by it; a letter is followed by what it maps to.
  const std::string Name = R.TargetName.empty() ? std::string("drive ") + R.Drive + ":" : R.TargetName;
  // The target is omitted when it is the name itself, as with a target given by path.
  const std::string Where = Name == R.Target ? R.FileSystem : R.FileSystem + ", " + R.Target;
  char Line[256];
  std::snprintf(Line, sizeof(Line), ": %s in %.1f s\n", Outcome.c_str(),
                static_cast<double>(R.ElapsedMs) / 1000.0);
  // For example: "defrag drive G: (NTFS, /img/a.img): done in 1.2 s".
  std::string Text = std::string(JobTitle(R.Kind)) + " " + Name + " (" + Where + ")" + Line;
  Text += "  files " + std::to_string(R.Files) + ", folders " + std::to_string(R.Folders);
  if (R.CommitFailed) {
    Text += ", fragmented before the job " + std::to_string(R.FragmentedBefore) + "\n";
    Text += "  the moves after the last good commit are not on the volume; analyze it to see what it holds\n";
  } else {
    Text += ", fragmented " + std::to_string(R.Fragmented);
    if (R.FragmentedBefore >= 0) Text += " (before: " + std::to_string(R.FragmentedBefore) + ")";
    Text += "\n";
  }
  if (R.FragmentedBefore >= 0 && !R.CommitFailed) {
    Text += "  " + std::to_string(R.Defragmented) + " of " + std::to_string(R.FragmentedBefore) +
            " files defragmented";
    // Sums the five counts of files not defragmented; reasons with a count of zero are left out of
    // the list.
    const std::int32_t Left = R.Locked + R.NoRoom + R.Skipped + R.Gone + R.NotReached;
    if (Left > 0) {
      Text += "; " + std::to_string(Left) + " could not be moved:";
      const std::pair<std::int32_t, const char*> Reasons[] = {
          {R.Locked, "locked"},
          {R.NoRoom, "no free space to make them contiguous"},
          {R.Skipped, "skipped by the exclusion list or the size limit"},
          {R.Gone, "gone since the analysis"},
          {R.NotReached, "not reached before the job ended"},
      };
      const char* Separator = " ";
      for (const auto& [Count, Reason] : Reasons) {
        if (Count == 0) continue;
        Text += Separator + std::to_string(Count) + " " + Reason;
        Separator = ", ";
      }
    }
    if (R.BrokenUp > 0) Text += "; " + std::to_string(R.BrokenUp) + " left fragmented by the placement";
    Text += "\n";
  }
  std::snprintf(Line, sizeof(Line), "  %u clusters of %d bytes, %u free\n", R.TotalClusters,
                R.BytesPerCluster, R.FreeClusters);
  return Text + Line;
}
