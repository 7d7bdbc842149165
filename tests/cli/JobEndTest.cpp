// The end of a moving job of the command line: what the back end still holds
// is committed after the last move and before the volume's handle closes and
// the job reports, on a stop too; a failed commit ends the job with its
// message, the error exit code and no moves claimed. Run in-process on a
// simulated volume that batches its moves as the real back ends do.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "cli/TCliJob.h"
#include "platform/IVolumeCheck.h"
#include "platform/sim/TSimVolume.h"
#include "testutil/TTempDir.h"

namespace {

// A simulated volume that logs its moves, its commits and the closing of its
// volume handles, and fails its commit or stops the job on demand.
class TBatchingSim : public TSimVolume, public IVolumeCheck {
 public:
  using TSimVolume::TSimVolume;
  bool FailCommit = false;
  bool StopAfterFirstMove = false;

  TMoveCheck CheckBeforeMoves() override { return {}; }
  TMoveCheck CommitMoves() override {
    Record("commit");
    if (FailCommit) return {TMoveRefusal::WriteFailed, "write error at byte 4096 of the image"};
    return {};
  }
  THandle OpenVolume(const std::string& DevicePath) override {
    const THandle Handle = TSimVolume::OpenVolume(DevicePath);
    std::lock_guard<std::mutex> Guard(LogLock);
    VolumeHandles.insert(Handle);
    return Handle;
  }
  std::uint32_t MoveFile(THandle Volume, const MOVE_FILE_DATA& Data) override {
    const std::uint32_t Error = TSimVolume::MoveFile(Volume, Data);
    if (Error == ERROR_SUCCESS) {
      Record("move");
      if (StopAfterFirstMove) RequestStop();
    }
    return Error;
  }
  void CloseHandle(THandle Handle) override {
    {
      std::lock_guard<std::mutex> Guard(LogLock);
      if (VolumeHandles.erase(Handle)) Log.push_back("close volume");
    }
    TSimVolume::CloseHandle(Handle);
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> Guard(LogLock);
    return Log;
  }

 private:
  void Record(const char* Event) {
    std::lock_guard<std::mutex> Guard(LogLock);
    Log.push_back(Event);
  }
  std::mutex LogLock;
  std::set<THandle> VolumeHandles;
  std::vector<std::string> Log;
};

// Fragmented files with room to make them whole.
std::unique_ptr<TBatchingSim> MakeSim() {
  TSimGeometry Geo;
  Geo.Letter = 'G';
  Geo.Label = "DATA";
  Geo.Ntfs = false;
  Geo.FileSystemName = "FAT32";
  Geo.TotalClusters = 8192;
  auto Sim = std::make_unique<TBatchingSim>(Geo);
  for (int K = 0; K < 20; ++K)
    Sim->AddFile("whole" + std::to_string(K) + ".txt", 8 * 4096, {{100 + K * 10, 8}});
  for (int K = 0; K < 6; ++K)
    Sim->AddFile("frag" + std::to_string(K) + ".bin", 12 * 4096, {{1000 + K * 20, 6}, {3000 + K * 20, 6}});
  return Sim;
}

struct TCase {
  const char* Name;
  TCliJobKind Kind;
  bool Stop, FailCommit;
  int ExitCode;
  const char* Outcome;  // in the summary's first line
};

void PrintTo(const TCase& Case, std::ostream* Out) {
  *Out << Case.Name;
}

class JobEnd : public ::testing::TestWithParam<TCase> {
 protected:
  void SetUp() override {
    ::setenv("TWDV_APP_DIR", AppDir.Path().c_str(), 1);
    ClearStopRequest();
  }
  void TearDown() override {
    ClearStopRequest();
    ::unsetenv("TWDV_APP_DIR");
  }
  TTempDir AppDir;
};

TEST_P(JobEnd, CommitsBeforeTheEndIsReported) {
  const TCase& C = GetParam();
  TDriveRouter Router(TDriveTable{}, C.Kind == TCliJobKind::Analyze);
  auto Owned = MakeSim();
  TBatchingSim& Sim = *Owned;
  Sim.FailCommit = C.FailCommit;
  Sim.StopAfterFirstMove = C.Stop;
  Router.Attach('G', std::move(Owned));
  TCliJobOptions Options;
  Options.Kind = C.Kind;
  Options.Quiet = true;
  const TCliJobResult R = RunCliJob(Router, 'G', Options);
  const std::vector<std::string> Log = Sim.Events();

  EXPECT_EQ(R.ExitCode, C.ExitCode) << R.Error;
  const std::string Summary = ResultSummary(R);
  EXPECT_NE(Summary.find(std::string(": ") + C.Outcome + " in "), std::string::npos) << Summary;
  const auto Commits = std::count(Log.begin(), Log.end(), "commit");
  if (C.Kind == TCliJobKind::Analyze) {
    EXPECT_EQ(Commits, 0);
    return;
  }
  // One commit, after the last move and before any volume handle closes after it.
  ASSERT_EQ(Commits, 1);
  const auto LastMove = std::find(Log.rbegin(), Log.rend(), "move");
  ASSERT_NE(LastMove, Log.rend()) << "the job moved nothing";
  const auto Commit = std::find(Log.begin(), Log.end(), "commit");
  ASSERT_GT(Commit - Log.begin(), Log.rend() - LastMove - 1);
  for (auto It = LastMove.base(); It != Commit; ++It)
    EXPECT_NE(*It, "close volume") << "closed before the commit";

  const nlohmann::json J = nlohmann::json::parse(ResultJson(R));
  if (C.FailCommit) {
    EXPECT_TRUE(R.CommitFailed);
    EXPECT_NE(R.Error.find("write error at byte 4096 of the image"), std::string::npos) << R.Error;
    EXPECT_NE(R.Error.find("the moves after the last good commit are not on the volume"), std::string::npos);
    // Nothing is claimed as moved: no counts of the pass, in words or in JSON.
    EXPECT_EQ(Summary.find("defragmented"), std::string::npos) << Summary;
    EXPECT_NE(Summary.find("fragmented before the job 6"), std::string::npos) << Summary;
    for (const char* Key : {"defragmented", "fragmented", "fragmentedFiles", "notDefragmented"})
      EXPECT_TRUE(J[Key].is_null()) << Key;
    EXPECT_EQ(J["error"], R.Error);
  } else {
    EXPECT_FALSE(R.CommitFailed);
    if (!C.Stop) {
      EXPECT_GT(J["defragmented"].get<int>(), 0);
    }
    EXPECT_FALSE(J.contains("error"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, JobEnd,
    ::testing::Values(TCase{"Defrag", TCliJobKind::Defrag, false, false, ExitDone, "done"},
                      TCase{"Optimize", TCliJobKind::Optimize, false, false, ExitDone, "done"},
                      TCase{"Stopped", TCliJobKind::Defrag, true, false, ExitStopped, "stopped"},
                      TCase{"CommitFails", TCliJobKind::Defrag, false, true, ExitError,
                            "failed: the moves could not be written"},
                      TCase{"StoppedAndCommitFails", TCliJobKind::Optimize, true, true, ExitError,
                            "failed: the moves could not be written"},
                      TCase{"AnalyzeCommitsNothing", TCliJobKind::Analyze, false, false, ExitDone, "done"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
