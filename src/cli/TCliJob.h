#pragma once
// One job of the command line, run on the engine as the main window runs it:
// open the drive, start the job, drain the engine's hand-overs while showing
// progress and the map, and collect the result.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/IVolumeCheck.h"
#include "platform/drives/TDriveRouter.h"

// Exit codes of twdv.
constexpr int ExitDone = 0;
constexpr int ExitError = 1;
constexpr int ExitUsage = 2;
constexpr int ExitNoDrive = 3;
constexpr int ExitStopped = 4;
constexpr int ExitBusy = 5;         // another job holds the volume
constexpr int ExitInUse = 6;        // mounted, attached to a loop device, held or written elsewhere
constexpr int ExitNeedsRepair = 7;  // a moving job found the volume damaged: analysed, nothing moved
constexpr int ExitReadOnly = 8;     // a moving job on a target that can only be read

enum class TCliJobKind { Analyze, Defrag, FastDefrag, Optimize, FastOptimize };

// The job's name in the JSON result ("fastDefrag") and in words ("fast defrag").
const char* JobName(TCliJobKind Kind);
const char* JobTitle(TCliJobKind Kind);

// The file system as a user knows it: FAT12, FAT16 or FAT32 rather than FAT.
std::string FileSystemText(const std::string& Name, std::uint32_t TotalClusters);

// The exit code of a refusal (ExitDone for None).
int RefusalExitCode(TMoveRefusal Refusal);

struct TCliJobOptions {
  TCliJobKind Kind = TCliJobKind::Analyze;
  std::string TargetName;  // how messages name the target: "drive D:" or the path given
  bool Quiet = false;
  bool Json = false;   // the result goes out as JSON
  std::string MapPng;  // write the final map here when not empty
};

struct TCliJobResult {
  char Drive = 0;
  std::string Target;
  std::string TargetName;
  std::string FileSystem;
  TCliJobKind Kind = TCliJobKind::Analyze;
  std::int32_t Files = 0, Folders = 0, Fragmented = 0;
  std::int32_t FragmentedBefore = -1;  // -1: not an analysis before a pass
  // After a moving job: the files still fragmented, as the job read them again.
  std::vector<std::string> FragmentedFiles;
  // What became of the files listed before the pass.
  std::int32_t Defragmented = 0, Locked = 0, NoRoom = 0, Skipped = 0, Gone = 0, NotReached = 0;
  std::int32_t BrokenUp = 0;  // contiguous files that the optimise pass's placement left fragmented
  std::uint32_t TotalClusters = 0, FreeClusters = 0;
  std::int32_t BytesPerCluster = 0;
  bool Stopped = false;
  bool BatteryAbort = false;
  std::int64_t ElapsedMs = 0;
  std::string Error;  // set when the job could not run
  // Set when the moves held by the back end could not all be written at the
  // job's end: the volume is as its last good commit left it, and the job's
  // counts of moved files are unknown (nothing is reported as moved).
  bool CommitFailed = false;
  // Set when a moving job was refused: the volume was analysed, nothing moved.
  TMoveRefusal Refusal = TMoveRefusal::None;
  int ExitCode = ExitDone;
};

// Set by the SIGINT, SIGTERM and SIGHUP handler; the running job stops as the Stop command does.
void RequestStop();
// Takes a stop request back (a program that runs several jobs).
void ClearStopRequest();
void InstallStopHandler();

TCliJobResult RunCliJob(TDriveRouter& Router, char Letter, const TCliJobOptions& Options);

std::string ResultJson(const TCliJobResult& Result);
std::string ResultSummary(const TCliJobResult& Result);
