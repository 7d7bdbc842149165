#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/TWunit_Analyzer_Mover.h"
#include "map/TWunit_Painter.h"
#include "testutil/TEngineFixture.h"

namespace {

constexpr std::uint32_t Total = 256;

// The simulated volume, refusing move requests from the Nth one on.
class TMoverVolume : public TSimVolume {
 public:
  using TSimVolume::TSimVolume;
  int RefuseFrom = 1 << 30;
  int MoveRequests = 0;
  std::uint32_t MoveFile(THandle Volume, const MOVE_FILE_DATA& Data) override {
    if (++MoveRequests >= RefuseFrom) return ERROR_ACCESS_DENIED;
    return TSimVolume::MoveFile(Volume, Data);
  }
};

// Runs every hand-over at once and writes down what it drew on the map: the
// raster is painted with a sentinel first, so every pixel written shows, then
// the old picture is put back under what was drawn. One block per cluster, all
// in one row: block x is filled when its centre was written and framed when
// only its top edge was.
class TPaintLog : public ISynchronizer {
 public:
  explicit TPaintLog(TMapImage& Image) : Image(Image) {}
  void Synchronize(const std::function<void()>& Fn) override {
    const TMapImage Before = Image;
    for (std::int32_t Y = 0; Y < Image.Height(); ++Y)
      for (std::int32_t X = 0; X < Image.Width(); ++X) Image.SetPixel(X, Y, Sentinel);
    Fn();
    std::string Fills, Frames;
    std::int64_t RunFirst = -1, RunLast = -1;
    std::string RunWhat;
    auto Flush = [&] {
      if (RunFirst < 0) return;
      std::string& Into = RunWhat.rfind("fill", 0) == 0 ? Fills : Frames;
      Into += (Into.empty() ? RunWhat.substr(0, RunWhat.find(' ')) : std::string(",")) + " " +
              std::to_string(RunFirst);
      if (RunLast != RunFirst) Into += "-" + std::to_string(RunLast);
      Into += RunWhat.substr(RunWhat.find(' '));
      RunFirst = -1;
    };
    for (std::int64_t C = 0; C < Total; ++C) {
      const auto X = static_cast<std::int32_t>(C * 8);
      const TColor Centre = Image.Pixel(X + 4, 4), Top = Image.Pixel(X + 4, 0);
      std::string What;
      if (Centre != Sentinel)
        What = "fill " + Name(Centre, true);
      else if (Top != Sentinel)
        What = "frame " + Name(Top, false);
      if (!What.empty() && What == RunWhat && RunLast == C - 1) {
        RunLast = C;
        continue;
      }
      Flush();
      if (!What.empty()) RunFirst = RunLast = C;
      RunWhat = What;
    }
    Flush();
    for (std::int32_t Y = 0; Y < Image.Height(); ++Y)
      for (std::int32_t X = 0; X < Image.Width(); ++X)
        if (Image.Pixel(X, Y) == Sentinel) Image.SetPixel(X, Y, Before.Pixel(X, Y));
    Events.push_back(Fills.empty() ? Frames : Fills);
  }
  std::vector<std::string> Events;

 private:
  static constexpr TColor Sentinel = 0x123456;
  // Frames are drawn in black or silver; fills in the state colours.
  static std::string Name(TColor C, bool Fill) {
    if (!Fill && C == clBlack) return "black";
    if (C == clSilver) return "silver";
    if (C == FileColor) return "file";
    if (C == FreeColor) return "free";
    if (C == LockedColor) return "locked";
    return std::to_string(C);
  }
  TMapImage& Image;
};

using TExtents = std::vector<std::pair<std::int64_t, std::int64_t>>;  // (Lcn, Length)

std::vector<std::vector<std::int64_t>> MovesOf(const TSimVolume& Sim) {
  std::vector<std::vector<std::int64_t>> Out;
  for (const auto& M : Sim.Moves) Out.push_back({M.StartingVcn, M.StartingLcn, M.ClusterCount});
  return Out;
}

std::vector<std::vector<std::int64_t>> ExtentsOf(TSimNode* Node) {
  std::vector<std::vector<std::int64_t>> Out;
  for (const auto& E : Node->Extents) Out.push_back({E.Vcn, E.Lcn, E.Length});
  return Out;
}

}  // namespace

class Mover : public TEngineFixture {
 protected:
  void SetUp() override {
    TEngineFixture::SetUp();
    ResetMapColors();
    TSimGeometry Geo;
    Geo.TotalClusters = Total;
    Geo.Ntfs = false;
    Geo.FileSystemName = "FAT32";
    Disk = std::make_unique<TMoverVolume>(Geo);
    Volume->Control = Disk.get();
    ASSERT_TRUE(Volume->Open(u'S'));
    // One block per cluster, all in one row.
    Image.SetSize(static_cast<std::int32_t>(Total) * 8 + 1, 9);
    Image.PenColor = clSilver;
    Painter->MapImage = &Image;
    Painter->ClustersPerBlock = 1;
    Painter->ClustersPerRow = static_cast<std::int32_t>(Total);
    MainSynchronizer = &Log;
    Analyzer->FreeRunHints = FreeRunClasses;
  }
  void TearDown() override {
    MainSynchronizer = Sync.get();
    Painter->MapImage = nullptr;
    FreeChain(Entry.Extents);
    Volume->Close();
    TEngineFixture::TearDown();
  }
  // A volume whose clusters are all in use but the Free ranges (first, length),
  // with the file "S:\f.bin" of the given extents.
  TSimNode& Layout(const TExtents& Free, const TExtents& File) {
    Disk->MarkUsed(0, Total);
    for (auto [First, Length] : Free) Disk->MarkUsed(First, Length, false);
    std::int64_t Clusters = 0;
    for (auto [Lcn, Length] : File) Clusters += Length;
    TSimNode& Node =
        Disk->AddFile("f.bin", static_cast<std::uint64_t>(Clusters) * Disk->BytesPerCluster(), File);
    Entry.Path = "S:\\f.bin";
    return Node;
  }

  std::unique_ptr<TMoverVolume> Disk;
  TMapImage Image;
  TPaintLog Log{Image};
  TFileEntry Entry;
};

TEST_F(Mover, LongExtentPassedOverShorterOnesFillTheRun) {
  TSimNode& File = Layout({{100, 30}}, {{10, 40}, {60, 10}, {80, 5}});
  EXPECT_TRUE(FillFreeRuns(Analyzer, &Entry));
  EXPECT_EQ(MovesOf(*Disk), (std::vector<std::vector<std::int64_t>>{{40, 100, 10}, {50, 110, 5}}));
  EXPECT_EQ(ExtentsOf(&File), (std::vector<std::vector<std::int64_t>>{{0, 10, 40}, {40, 100, 15}}));
  EXPECT_EQ(Entry.Flags, efMoved);
  EXPECT_TRUE(Analyzer->PlacementActive);
  EXPECT_EQ(Analyzer->CurrentFileHandle, NilHandle);
  EXPECT_EQ(Disk->OpenHandles(), 1);  // the volume's own
  EXPECT_EQ(Analyzer->SearchStart, 115);
  EXPECT_EQ(Analyzer->SearchLimit, 15u);
  // The chain was consumed as it moved: it describes what is left to move.
  EXPECT_EQ(ChainLength(Entry.Extents), 55u);
  EXPECT_EQ(Entry.Extents->Next->Vcn, 50);
  EXPECT_EQ(Entry.Extents->Next->Next->Vcn, 55);
  EXPECT_EQ(Log.Events, (std::vector<std::string>{
                            "frame 10-49 black, 60-69 black, 80-84 black",
                            "fill 100 file",
                            "fill 60-69 free",
                            "fill 110 file",
                            "fill 80-84 free",
                            // The grid lines over the chain as it now stands: the first
                            // extent reaches on to the second's advanced Vcn.
                            "frame 10-64 silver, 80 silver",
                        }));
}

TEST_F(Mover, RequestsStopAtSixteenClustersAndAtTheRunsEnd) {
  // 20 and 40 clusters with a run of 30: 16 and 4 of the first, 10 of the
  // second; the 30 left wait for a run longer than 30, and the next largest run
  // (the first extent's old place, 20) is not.
  TSimNode& File = Layout({{200, 30}}, {{10, 20}, {100, 40}});
  EXPECT_TRUE(FillFreeRuns(Analyzer, &Entry));
  EXPECT_EQ(MovesOf(*Disk),
            (std::vector<std::vector<std::int64_t>>{{0, 200, 16}, {16, 216, 4}, {20, 220, 10}}));
  EXPECT_EQ(ExtentsOf(&File), (std::vector<std::vector<std::int64_t>>{{0, 200, 30}, {30, 110, 30}}));
  EXPECT_EQ(Entry.Flags, efMoved);
  EXPECT_FALSE(Analyzer->PlacementActive);  // as the last target left it
  EXPECT_EQ(Analyzer->SearchStart, 10);
  EXPECT_EQ(Analyzer->SearchLimit, 20u);
}

TEST_F(Mover, CursorContinuesARunThatGrewBehindIt) {
  // The second extent lies right after the run: moving its head frees room
  // where the cursor stands, which the fill takes next (for the third extent,
  // since the rest of the second is not shorter than that room).
  TSimNode& File = Layout({{100, 30}}, {{200, 25}, {130, 10}, {240, 3}});
  EXPECT_TRUE(FillFreeRuns(Analyzer, &Entry));
  EXPECT_EQ(MovesOf(*Disk),
            (std::vector<std::vector<std::int64_t>>{{0, 100, 16}, {16, 116, 9}, {25, 125, 5}, {35, 130, 3}}));
  EXPECT_EQ(ExtentsOf(&File),
            (std::vector<std::vector<std::int64_t>>{{0, 100, 30}, {30, 135, 5}, {35, 130, 3}}));
  EXPECT_EQ(Disk->Requests(TSimOp::VolumeBitmap), 2);  // one largest-run scan, one run-at scan
}

TEST_F(Mover, UnallocatedExtentIsSkipped) {
  TSimNode& File = Layout({{100, 30}}, {{10, 5}, {-1, 4}, {20, 5}});
  EXPECT_TRUE(FillFreeRuns(Analyzer, &Entry));
  EXPECT_EQ(MovesOf(*Disk), (std::vector<std::vector<std::int64_t>>{{0, 100, 5}, {9, 105, 5}}));
  EXPECT_EQ(ExtentsOf(&File), (std::vector<std::vector<std::int64_t>>{{0, 100, 5}, {5, -1, 4}, {9, 105, 5}}));
  EXPECT_EQ(Entry.Flags, efMoved);
  EXPECT_EQ(Log.Events, (std::vector<std::string>{
                            "frame 10-14 black, 20-24 black",
                            "fill 100 file",
                            "fill 10-14 free",
                            "fill 105 file",
                            "fill 20-24 free",
                            "frame 10 silver, 20 silver",
                        }));
}

TEST_F(Mover, RefusedRequestMarksTheFileLocked) {
  TSimNode& File = Layout({{100, 30}}, {{10, 20}, {60, 5}});
  Disk->RefuseFrom = 2;
  EXPECT_FALSE(FillFreeRuns(Analyzer, &Entry));
  // The clusters moved before the refusal stay moved.
  EXPECT_EQ(MovesOf(*Disk), (std::vector<std::vector<std::int64_t>>{{0, 100, 16}}));
  EXPECT_EQ(ExtentsOf(&File),
            (std::vector<std::vector<std::int64_t>>{{0, 100, 16}, {16, 26, 4}, {20, 60, 5}}));
  EXPECT_EQ(Disk->MoveRequests, 2);
  EXPECT_EQ(Entry.Flags, efLocked);
  EXPECT_EQ(Analyzer->CurrentFileHandle, NilHandle);
  EXPECT_EQ(Disk->OpenHandles(), 1);
  EXPECT_EQ(Log.Events, (std::vector<std::string>{
                            "frame 10-29 black, 60-64 black",
                            "fill 100 file",
                            "fill 10-29 free",
                            // The chain as it stands, in the locked colour; then the grid lines.
                            "fill 10-13 locked, 60-64 locked",
                            "frame 10-13 silver, 60-64 silver",
                        }));
}

TEST_F(Mover, FileThatCannotBeOpened) {
  Layout({{100, 30}}, {{10, 20}, {60, 5}});
  Disk->Find("f.bin")->Unopenable = true;
  // With a chain from an MFT record (no owners): marked locked; every node
  // takes the entry as owner, so the whole file shows locked.
  Entry.Extents = MakeChain({{10, 0}, {60, 20}}, 25, nullptr);
  EXPECT_FALSE(FillFreeRuns(Analyzer, &Entry));
  EXPECT_EQ(Entry.Flags, efLocked);
  for (const TExtentNode* Node = Entry.Extents; Node; Node = Node->Next) EXPECT_EQ(Node->Owner, &Entry);
  EXPECT_EQ(Log.Events, (std::vector<std::string>{"fill 10-29 locked, 60-64 locked"}));
  EXPECT_EQ(Disk->Requests(TSimOp::MoveFile), 0);
  EXPECT_EQ(Disk->Requests(TSimOp::VolumeBitmap), 0);
  EXPECT_EQ(Analyzer->CurrentFileHandle, NilHandle);

  // Without a chain: nothing to retrieve, nothing painted, no handle left.
  FreeChain(Entry.Extents);
  Entry.Extents = nullptr;
  Entry.Flags = 0;
  Log.Events.clear();
  EXPECT_EQ(PrepareMove(Analyzer, &Entry), nullptr);
  EXPECT_TRUE(Log.Events.empty());
  EXPECT_EQ(Disk->OpenHandles(), 1);
}

TEST_F(Mover, NoRoomLeavesTheFileWhereItIs) {
  TSimNode& File = Layout({}, {{10, 20}, {60, 5}});
  EXPECT_TRUE(FillFreeRuns(Analyzer, &Entry));
  EXPECT_TRUE(Disk->Moves.empty());
  EXPECT_EQ(ExtentsOf(&File), (std::vector<std::vector<std::int64_t>>{{0, 10, 20}, {20, 60, 5}}));
  EXPECT_EQ(Entry.Flags, efMoved);
  EXPECT_EQ(Analyzer->SearchStart, -1);
  EXPECT_EQ(Disk->OpenHandles(), 1);
}

TEST_F(Mover, StopEndsTheFileAfterTheCurrentRequest) {
  Layout({{100, 30}}, {{10, 20}, {60, 5}});
  // The stop arrives with the first drawing after the first request.
  struct TStopper : ISynchronizer {
    void Synchronize(const std::function<void()>& Fn) override {
      Fn();
      if (++Calls == 2) Analyzer->StopFlag = true;
    }
    int Calls = 0;
  } Stopper;
  MainSynchronizer = &Stopper;
  EXPECT_TRUE(FillFreeRuns(Analyzer, &Entry));
  EXPECT_EQ(MovesOf(*Disk), (std::vector<std::vector<std::int64_t>>{{0, 100, 16}}));
  EXPECT_EQ(Entry.Flags, efMoved);
  EXPECT_EQ(Disk->OpenHandles(), 1);
}

TEST_F(Mover, MoveClustersSendsOneRequest) {
  Layout({{100, 30}}, {{10, 20}});
  const THandle File = Disk->CreateFile("S:\\f.bin", FILE_READ_ATTRIBUTES, 0, OPEN_EXISTING, 0);
  EXPECT_TRUE(MoveClusters(Analyzer, File, 4, 120, 3));
  EXPECT_FALSE(MoveClusters(Analyzer, File, 0, 120, 3));  // target in use
  EXPECT_FALSE(MoveClusters(Analyzer, INVALID_HANDLE_VALUE, 0, 100, 1));
  EXPECT_EQ(MovesOf(*Disk), (std::vector<std::vector<std::int64_t>>{{4, 120, 3}}));
  EXPECT_EQ(Disk->MoveRequests, 3);
  Disk->CloseHandle(File);
}
