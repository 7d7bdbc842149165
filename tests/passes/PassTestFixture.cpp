/*
 * Hooks a simulated volume and the engine's callbacks so that the pass tests can inject faults and
 * watch what a job does. TPassVolume wraps three requests of TSimVolume: it remembers the path
 * behind each open handle, can throw on retrieval for one path, counts refused moves and calls
 * AfterMove after each successful one. TPassFixture::SetUp routes the engine's events into Events
 * and Reports and points the painter at an image of one block per cluster. A test calls Make, then
 * Add and Free, then Open, then Run or Analyze, and reads the moves, the extents, the image and
 * the reports afterwards.
 */
#include "PassTestFixture.h"

#include <stdexcept>

#include "engine/TWunit_Volume.h"
#include "map/TWunit_Painter.h"
#include "system/tw_hrd_batt.h"

THandle TPassVolume::CreateFile(const std::string& Path, std::uint32_t Access, std::uint32_t Share,
                                std::uint32_t Disposition, std::uint32_t Flags) {
  // The hook runs before the open, so it can set StopFlag or add a delay that the worker thread
  // feels.
  if (BeforeOpen) BeforeOpen(Path);
  const THandle Handle = TSimVolume::CreateFile(Path, Access, Share, Disposition, Flags);
  if (IsValidHandle(Handle)) OpenPaths[Handle] = Path;
  return Handle;
}

std::uint32_t TPassVolume::GetRetrievalPointers(THandle File, std::int64_t StartingVcn, void* Out,
                                                std::uint32_t OutSize) {
  // Checking for an empty RaiseOnRetrieval first means that the entry operator[] inserts for an
  // unknown handle, an empty path, never matches. The throw replaces an error code, so the pass
  // meets an exception in the middle of one file.
  if (!RaiseOnRetrieval.empty() && OpenPaths[File] == RaiseOnRetrieval)
    throw std::runtime_error("retrieval of " + RaiseOnRetrieval);
  return TSimVolume::GetRetrievalPointers(File, StartingVcn, Out, OutSize);
}

std::uint32_t TPassVolume::MoveFile(THandle Volume, const MOVE_FILE_DATA& Data) {
  // Every result other than success counts as refused. The hook runs before the engine sees the
  // result, so a StopFlag or Paused set there takes effect at the next step.
  const std::uint32_t Error = TSimVolume::MoveFile(Volume, Data);
  if (Error != ERROR_SUCCESS) ++Refused;
  if (Error == ERROR_SUCCESS && AfterMove) AfterMove();
  return Error;
}

void TPassFixture::SetUp() {
  TEngineFixture::SetUp();
  SetPower(&FakePower);
  SetPrivileges(&FakePrivileges);
  PowerStatus = {};
  ResetMapColors();
  // Note captures What as a bare pointer, so each label must live as long as the fixture, as the
  // string literals passed here do.
  auto Note = [this](const char* What) { return [this, What] { Events.push_back(What); }; };
  Analyzer->OnAnalyzeStart = Note("analyze start");
  Analyzer->OnAnalyzeDone = Note("analyze done");
  Analyzer->OnDefragDone = Note("defrag done");
  Analyzer->OnOptimizeDone = Note("optimize done");
  // Defragment and optimise share one start callback that labels itself from OptimizeMode. The -1
  // pushed to Reports marks the pass's start for PassProgress.
  Analyzer->OnDefragStart = Analyzer->OnOptimizeStart = [this] {
    Events.push_back(Analyzer->OptimizeMode ? "optimize start" : "defrag start");
    Reports.push_back({-1, std::chrono::steady_clock::now()});
    if (AtPassStart) AtPassStart();
  };
  Analyzer->OnProgress = [this](std::int32_t Progress) {
    Events.push_back("progress");
    Reports.push_back({Progress, std::chrono::steady_clock::now()});
  };
  // One block per cluster, 64 blocks a row.
  Image.SetSize(PerRow * 8 + 1, static_cast<std::int32_t>(Total / PerRow) * 8 + 1);
  Image.PenColor = clSilver;
  Painter->MapImage = &Image;
  Painter->ClustersPerBlock = 1;
  Painter->ClustersPerRow = PerRow;
}

void TPassFixture::TearDown() {
  TEngineFixture::TearDown();
  SetPower(nullptr);
  SetPrivileges(nullptr);
  PowerStatus = {};
  // Records was built over *Disk, so it is reset before Disk.
  Records.reset();
  Disk.reset();
}

void TPassFixture::Make(TFs Fs) {
  TSimGeometry Geo;
  Geo.TotalClusters = Total;
  Geo.Ntfs = Fs == TFs::Ntfs;
  Geo.FileSystemName = Geo.Ntfs ? "NTFS" : "FAT32";
  Geo.MftStartLcn = 3000;
  Geo.MftZoneStart = 3000;
  Geo.MftZoneEnd = 3199;
  Geo.Mft2StartLcn = 2;
  // The previous volume goes, closed first.
  Volume->Close();
  Volume->Control = Sim.get();
  Records.reset();
  Disk = std::make_unique<TPassVolume>(Geo);
  if (Geo.Ntfs) Records = std::make_unique<TSimMftRecords>(*Disk);
  // Every cluster starts in use, and tests carve free space out with Free.
  Disk->MarkUsed(0, Total);
}

// Runs are (Lcn, Length) pairs. With Size 0, the byte size is the cluster total times the cluster
// size: runs (1000, 10) and (2000, 10) give 20 clusters.
TSimNode& TPassFixture::Add(const std::string& Path, const TRuns& Runs, std::uint64_t Size) {
  std::uint64_t Clusters = 0;
  for (const auto& [Lcn, Length] : Runs) Clusters += static_cast<std::uint64_t>(Length);
  return Disk->AddFile(Path, Size ? Size : Clusters * Disk->BytesPerCluster(), Runs);
}

void TPassFixture::Open() {
  // The records are attached only on NTFS. NotNtfs must then agree with whether Records exists.
  if (Records) Records->Attach();
  Volume->Close();
  Volume->Control = Disk.get();
  ASSERT_TRUE(Volume->Open(u'S'));
  ASSERT_EQ(Volume->NotNtfs, Records == nullptr);
}

void TPassFixture::Run(TJob Job) {
  Events.clear();
  Reports.clear();
  Analyzer->AnalyzeOnly = false;
  // Optimize and FastOptimize set OptimizeMode, while FastDefrag and FastOptimize set FastMode. A
  // failed ASSERT here returns from Run only, and the calling test goes on.
  Analyzer->OptimizeMode = Job == TJob::Optimize || Job == TJob::FastOptimize;
  Analyzer->FastMode = Job == TJob::FastDefrag || Job == TJob::FastOptimize;
  ASSERT_EQ(Analyzer->OptimizeMode ? StartOptimize() : StartDefrag(), 0);
  ASSERT_TRUE(WaitIdle(std::chrono::seconds(120)));
  ASSERT_TRUE(WaitThreadEnd());
  // Every job leaves the engine idle with no file left open (the volume's own handle stays).
  EXPECT_FALSE(Analyzer->Busy);
  EXPECT_EQ(Analyzer->ThreadHandle, nullptr);
  EXPECT_TRUE(Analyzer->StopFlag);
  EXPECT_EQ(Disk->OpenHandles(), 1);
}

void TPassFixture::Analyze() {
  // Events and Reports are not cleared, so an analysis after a job adds to that job's record.
  Analyzer->AnalyzeOnly = true;
  Analyzer->OptimizeMode = false;
  ASSERT_EQ(StartAnalyze(), 0);
  ASSERT_TRUE(WaitIdle(std::chrono::seconds(120)));
  ASSERT_TRUE(WaitThreadEnd());
}

std::vector<bool> TPassFixture::FreeBlocks() const {
  std::vector<bool> Out(Total);
  for (std::uint32_t Cluster = 0; Cluster < Total; ++Cluster) Out[Cluster] = BlockColor(Cluster) == FreeColor;
  return Out;
}

std::vector<std::vector<std::int64_t>> TPassFixture::ExtentsOf(const TSimNode& Node) {
  std::vector<std::vector<std::int64_t>> Out;
  for (const auto& E : Node.Extents) Out.push_back({E.Vcn, E.Lcn, E.Length});
  return Out;
}

std::vector<std::vector<std::int64_t>> TPassFixture::MovesDone() const {
  std::vector<std::vector<std::int64_t>> Out;
  for (const auto& M : Disk->Moves) Out.push_back({M.StartingVcn, M.StartingLcn, M.ClusterCount});
  return Out;
}

// The centre pixel of the block is sampled: cluster 130 is row 2, column 2, so the pixel is (20,
// 20).
TColor TPassFixture::BlockColor(std::int64_t Cluster) const {
  const auto Row = static_cast<std::int32_t>(Cluster / PerRow),
             Column = static_cast<std::int32_t>(Cluster % PerRow);
  return Image.Pixel(Column * 8 + 4, Row * 8 + 4);
}

std::vector<std::string> TPassFixture::FoldedEvents() const {
  std::vector<std::string> Out;
  for (const auto& E : Events)
    if (E != "progress" || Out.empty() || Out.back() != "progress") Out.push_back(E);
  return Out;
}

std::vector<std::int32_t> TPassFixture::PassProgress() const {
  std::vector<std::int32_t> Out;
  bool InPass = false;
  // The first -1 marker itself is skipped because InPass is set after the check: reports of 5, -1,
  // 0, 50 give 0, 50.
  for (const auto& [Progress, When] : Reports) {
    if (InPass) Out.push_back(Progress);
    InPass = InPass || Progress == -1;
  }
  return Out;
}

std::vector<std::chrono::steady_clock::time_point> TPassFixture::PassProgressTimes() const {
  std::vector<std::chrono::steady_clock::time_point> Out;
  bool InPass = false;
  // This is the same walk as PassProgress, so each time matches the report at the same index.
  for (const auto& [Progress, When] : Reports) {
    if (InPass) Out.push_back(When);
    InPass = InPass || Progress == -1;
  }
  return Out;
}
