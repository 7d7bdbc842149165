// The painter's geometry, state colours, fills and outlines, pixel by pixel.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "MapFixture.h"

namespace {

constexpr TColor Red = 0x0000FF;
constexpr TColor Navy = 0x800000;

class PainterTest : public TMapFixture {
 protected:
  // The 737 x 129 map of a 10,000,000-cluster volume: 92 x 16 blocks of 6793 clusters.
  void BindLarge() {
    Volume->TotalClusters = 10'000'000;
    Bind(737, 129);
  }
  // Indexes of the blocks whose middle has Color.
  std::vector<std::int32_t> BlocksOf(TColor Color) const {
    std::vector<std::int32_t> Found;
    const std::int32_t Blocks = Columns() * (Image.Height() / 8);
    for (std::int32_t K = 0; K < Blocks; ++K)
      if (BlockIndex(K) == Color) Found.push_back(K);
    return Found;
  }
};

TEST_F(PainterTest, GeometryOfTheLargeMapAndWhereClustersLand) {
  BindLarge();
  EXPECT_EQ(Painter->ClustersPerBlock, 6793);
  EXPECT_EQ(Painter->ClustersPerRow, 624956);
  EXPECT_EQ(Columns(), 92);
  EXPECT_EQ(Painter->BlockRow(624956), 1);
  EXPECT_EQ(Painter->BlockColumn(624956), 0);

  Painter->PaintBlock(Red, 624956);
  EXPECT_EQ(BlocksOf(Red), std::vector<std::int32_t>{92});
  // The block covers 9 x 9 pixels: border in the pen (silver), interior in the brush.
  for (std::int32_t X = 0; X <= 8; ++X) {
    EXPECT_EQ(Image.Pixel(X, 8), clSilver) << X;
    EXPECT_EQ(Image.Pixel(X, 16), clSilver) << X;
  }
  for (std::int32_t Y = 9; Y <= 15; ++Y)
    for (std::int32_t X = 1; X <= 7; ++X) ASSERT_EQ(Image.Pixel(X, Y), Red) << X << "," << Y;
  EXPECT_EQ(Image.Pixel(9, 12), clWhite);  // neighbour untouched

  // The last cluster of the last block and the hidden remainder below it.
  Painter->PaintBlock(Navy, 1472LL * 6793 - 1);
  EXPECT_EQ(BlocksOf(Navy), std::vector<std::int32_t>{1471});
  const TMapImage Before = Image;
  Painter->PaintBlock(Red, 1472LL * 6793);
  Painter->PaintBlock(Red, 9'999'999);
  EXPECT_TRUE(Image == Before);
}

TEST_F(PainterTest, ClearMapDrawsTheEmptyGrid) {
  Image.SetSize(20, 12);
  Image.PenColor = Red;
  for (std::int32_t Y = 0; Y < 12; ++Y)
    for (std::int32_t X = 0; X < 20; ++X) Image.SetPixel(X, Y, Navy);
  Volume->TotalClusters = 100;
  Analyzer->Busy = true;
  Painter->SetMapImage(&Image);
  Analyzer->Busy = false;
  EXPECT_EQ(Image.PenColor, clSilver);
  Painter->ClearMap();
  // Two columns by one row of 8-pixel blocks: each block draws its top and
  // left lines (end points left out); the frame closes the raster.
  const char* Expected[] = {"SSSSSSSSSSSSSSSSSSSS",  //
                            "SWWWWWWWSWWWWWWWWWWS",  //
                            "SWWWWWWWSWWWWWWWWWWS",  //
                            "SWWWWWWWSWWWWWWWWWWS",  //
                            "SWWWWWWWSWWWWWWWWWWS",  //
                            "SWWWWWWWSWWWWWWWWWWS",  //
                            "SWWWWWWWSWWWWWWWWWWS",  //
                            "SWWWWWWWSWWWWWWWWWWS",  //
                            "SWWWWWWWWWWWWWWWWWWS",  //
                            "SWWWWWWWWWWWWWWWWWWS",  //
                            "SWWWWWWWWWWWWWWWWWWS",  //
                            "SSSSSSSSSSSSSSSSSSSS"};
  for (std::int32_t Y = 0; Y < 12; ++Y)
    for (std::int32_t X = 0; X < 20; ++X)
      EXPECT_EQ(Image.Pixel(X, Y), Expected[Y][X] == 'S' ? clSilver : clWhite) << X << "," << Y;
}

TEST_F(PainterTest, ShortExtentsAreNotDrawnAndLongOnesCoverTheirBlocks) {
  BindLarge();
  struct TCase {
    std::int64_t Lcn, Length;
    std::vector<std::int32_t> Blocks;
  };
  const TCase Cases[] = {
      {0, 60, {}},                             // below 6793 div 100 = 67
      {0, 67, {0}},                            // exactly a hundredth
      {6793 + 3000, 2 * 6793 + 1, {1, 2, 3}},  // from the middle of a block: three blocks
      {91 * 6793, 6793 + 1, {91, 92}},         // wraps to the next row
  };
  for (const auto& Case : Cases) {
    Painter->ClearMap();
    TChain Chain({{Case.Lcn, 0}}, Case.Length);
    Painter->PaintExtent(Chain.First);
    EXPECT_EQ(BlocksOf(FileColor), Case.Blocks) << Case.Lcn << "+" << Case.Length;
  }
}

TEST_F(PainterTest, StateColourFollowsTheOwnersFlagsInOrder) {
  struct TCase {
    std::uint8_t Flags;
    TColor Expected;
  };
  const TCase Cases[] = {
      {efFragmented | efDirectory, FragmentedColor},
      {efLocked | efDirectory, LockedColor},
      {efFragmented | efLocked, FragmentedColor},
      {efDirectory | efMoving | efMoved, DirectoryColor},
      {efMoving | efMoved, FreeColor},
      {efMoved, MovedColor},
      {0, FileColor},
      {1 | 8 | 128, FileColor},  // unused bits
  };
  BindLarge();
  for (const auto& Case : Cases) {
    TChain Chain({{0, 0}, {6793 * 5, 100}}, 200, Case.Flags);
    EXPECT_EQ(TPainter::StateColor(Chain.First), Case.Expected) << int(Case.Flags);
    Painter->PaintChain(Chain.First);
    EXPECT_EQ(BlockIndex(0), Case.Expected) << int(Case.Flags);
    EXPECT_EQ(BlockIndex(5), Case.Expected) << int(Case.Flags);
  }
  TExtentNode Orphan{0, 0, nullptr, nullptr, nullptr};
  EXPECT_EQ(TPainter::StateColor(&Orphan), FileColor);
}

TEST_F(PainterTest, ChainsSkipUnallocatedExtentsAndStopOnRequest) {
  BindLarge();
  {
    // A leading unallocated extent: neither painted nor outlined at all.
    TChain Chain({{-1, 0}, {6793, 10}}, 200, efFragmented);
    const TMapImage Before = Image;
    Painter->PaintChain(Chain.First);
    Painter->FrameChain(Chain.First, Red);
    EXPECT_TRUE(Image == Before);
  }
  {
    // One in the middle is skipped, the rest drawn.
    TChain Chain({{0, 0}, {-1, 100}, {6793 * 2, 200}}, 300, efFragmented);
    Painter->PaintChain(Chain.First);
    EXPECT_EQ(BlocksOf(FragmentedColor), (std::vector<std::int32_t>{0, 2}));
  }
  Painter->ClearMap();
  Analyzer->StopFlag = true;
  {
    TChain Chain({{0, 0}}, 100, efFragmented);
    Painter->PaintChain(Chain.First);
    EXPECT_TRUE(BlocksOf(FragmentedColor).empty());
  }
}

TEST_F(PainterTest, FramesOutlineBlocksAndRestoreTheCanvas) {
  BindLarge();
  TChain Chain({{0, 0}, {6793 * 93, 6793}}, 2 * 6793, efDirectory);
  Painter->PaintChain(Chain.First);
  Painter->FrameChain(Chain.First, Red);
  // Block 0 and block 93 (row 1, column 1) are outlined in red, their interiors kept.
  for (const auto& [Row, Column] : {std::pair{0, 0}, std::pair{1, 1}}) {
    const std::int32_t X = Column * 8, Y = Row * 8;
    for (std::int32_t K = 0; K <= 8; ++K) {
      EXPECT_EQ(Image.Pixel(X + K, Y), Red);
      EXPECT_EQ(Image.Pixel(X + K, Y + 8), Red);
      EXPECT_EQ(Image.Pixel(X, Y + K), Red);
      EXPECT_EQ(Image.Pixel(X + 8, Y + K), Red);
    }
    EXPECT_EQ(Image.Pixel(X + 4, Y + 4), DirectoryColor);
  }
  EXPECT_EQ(Image.Pixel(16, 0), clSilver);
  EXPECT_EQ(Image.PenColor, clSilver);
  EXPECT_EQ(Image.BrushStyle, TBrushStyle::bsSolid);

  // Outlining has no minimum length, but an extent longer than the volume is not outlined.
  TChain Short({{6793 * 3, 0}}, 1);
  Painter->FrameExtent(Short.First, Navy);
  EXPECT_EQ(Image.Pixel(3 * 8 + 4, 0), Navy);
  TChain TooLong({{6793 * 5, 0}}, 10'000'001);
  Painter->FrameExtent(TooLong.First, Navy);
  EXPECT_EQ(Image.Pixel(5 * 8 + 4, 0), clSilver);
}

TEST_F(PainterTest, NothingIsDrawnWithoutAnImageOrAWholeBlock) {
  TChain Chain({{0, 0}}, 100, efFragmented);
  // No image: nothing happens and nothing is handed over.
  Painter->ClearMap();
  Painter->PaintBlock(Red, 0);
  Painter->PaintChain(Chain.First);
  Painter->FrameChain(Chain.First, Red);
  EXPECT_EQ(Painter->ClustersPerBlock, 0);

  // An image smaller than one block keeps no geometry, and blocks draw nothing.
  Volume->TotalClusters = 1000;
  Image.SetSize(7, 30);
  Painter->SetMapImage(&Image);
  EXPECT_EQ(Painter->ClustersPerBlock, 0);
  const TMapImage Before = Image;
  Painter->PaintBlock(Red, 0);
  Painter->PaintExtent(Chain.First);
  Painter->FrameExtent(Chain.First, Red);
  EXPECT_TRUE(Image == Before);
  EXPECT_EQ(TThread::Running(), 0);
}

TEST_F(PainterTest, FewerClustersThanBlocksGiveOneClusterPerBlock) {
  Volume->TotalClusters = 10;
  Bind(737, 129);
  EXPECT_EQ(Painter->ClustersPerBlock, 1);
  EXPECT_EQ(Painter->ClustersPerRow, 92);
  TChain Chain({{7, 0}}, 3);
  Painter->PaintExtent(Chain.First);
  EXPECT_EQ(BlocksOf(FileColor), (std::vector<std::int32_t>{7, 8, 9}));
}

TEST_F(PainterTest, WorkerDrawingWaitsForTheUserInterfaceThread) {
  BindLarge();
  std::atomic<bool> Returned{false};
  std::thread Worker([&] {
    Painter->PaintBlock(Red, 0);
    Returned = true;
  });
  // Until this thread drains the hand-overs, nothing is drawn and the worker waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(Returned);
  EXPECT_EQ(BlockIndex(0), clWhite);
  Sync->WaitUntil([&] { return Returned.load(); });
  Worker.join();
  EXPECT_EQ(BlockIndex(0), Red);
}

TEST_F(PainterTest, AJobHandsItsDrawingsOverInBatchesAheadOfItsEvents) {
  constexpr TColor Olive = 0x008080;
  BindLarge();
  auto Draw = [&](int First, int Count, TChain& Chain) {
    for (int K = First; K < First + Count; ++K) Painter->PaintBlock(K % 3 ? Olive : Navy, K * 6793LL);
    Painter->PaintChain(Chain.First);
  };
  TChain Fragmented({{900 * 6793LL, 0}, {1000 * 6793LL, 6793 * 2}}, 6793 * 3, efFragmented);
  TChain Folder({{1400 * 6793LL, 0}}, 6793 * 5, efDirectory);
  std::vector<std::int32_t> AtEvent;
  ASSERT_EQ(StartThread([&](TAnalyzer* Engine) {
              Draw(0, 600, Fragmented);
              // An event sees every drawing made before it.
              Synchronize([&] { AtEvent = BlocksOf(Olive); });
              Draw(600, 200, Folder);
              EndJobEarly(Engine);  // no event: the job's end hands the rest over
              return 0;
            }),
            0);
  int HandOvers = 0;
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((!EngineIdle() || TThread::Running() > 0) && std::chrono::steady_clock::now() < Deadline)
    HandOvers += Sync->ProcessMessagesFor(std::chrono::milliseconds(1));
  HandOvers += Sync->ProcessMessages();
  ASSERT_TRUE(EngineIdle());
  EXPECT_EQ(AtEvent.size(), 400u);
  // 802 drawings and one event in a handful of hand-overs (a batch holds up to
  // 256 drawings, or what 20 ms gathered).
  EXPECT_LT(HandOvers, 100);
  EXPECT_GE(HandOvers, 4);

  // The picture is the one drawn a drawing at a time.
  const TMapImage Batched = Image;
  Painter->ClearMap();
  Draw(0, 600, Fragmented);
  Draw(600, 200, Folder);
  EXPECT_TRUE(Image == Batched);
  EXPECT_EQ(BlocksOf(FragmentedColor).size(), 3u);
  EXPECT_EQ(BlocksOf(DirectoryColor).size(), 5u);
}

TEST_F(PainterTest, UpdateGeometryWhileBusyStartsNoRefresh) {
  auto& Vol = UseVolume({});
  Image.SetSize(161, 81);
  Analyzer->Busy = true;
  Analyzer->StopFlag = false;
  Painter->SetMapImage(&Image);
  EXPECT_EQ(Painter->ClustersPerBlock, 65536 / 200);
  EXPECT_EQ(Painter->ClustersPerRow, 20 * (65536 / 200));
  EXPECT_FALSE(Analyzer->StopFlag);
  Sync->ProcessMessagesFor(std::chrono::milliseconds(50));
  EXPECT_EQ(TThread::Running(), 0);
  EXPECT_TRUE(Vol.BitmapRequests.empty());
  Analyzer->Busy = false;

  // Outside a job it stops a refresh that may run and starts a new one.
  Painter->UpdateGeometry();
  EXPECT_TRUE(Analyzer->StopFlag);
  ASSERT_TRUE(WaitThreadEnd());
  EXPECT_TRUE(WaitIdle());
  EXPECT_FALSE(Vol.BitmapRequests.empty());
  EXPECT_EQ(BlockIndex(0), MftColor);  // the MFT mirror, painted after the bitmap
}

}  // namespace

namespace {

TEST_F(PainterTest, ColoursComeFromTheSettings) {
  AppDir.Write("config.ini", "[Interface]\ncDirs=$00FF00\ncMFT=0x123456\ncLocked=yes\n");
  LoadMapColors();
  TMapColors Expected = DefaultMapColors;
  Expected.DirectoryColor = 0x00FF00;
  Expected.MftColor = 0x123456;
  const TMapColors Loaded = CurrentMapColors();
  EXPECT_EQ(std::memcmp(&Loaded, &Expected, sizeof(Loaded)), 0);
  EXPECT_EQ(DirectoryColor, 0x00FF00u);
  ResetMapColors();
  EXPECT_EQ(DirectoryColor, DefaultMapColors.DirectoryColor);
}

}  // namespace
