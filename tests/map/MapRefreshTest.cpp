// The map refresh: piece lengths, block sums and threshold, MFT ranges, stops,
// failures and the end of the refresh job.

#include <gtest/gtest.h>

#include <set>

#include "MapFixture.h"
#include "map/TWunit_MapRefresh.h"

namespace {

// 25 x 25 blocks.
constexpr std::int32_t Side = 201;

TSimGeometry Plain(std::uint32_t Clusters) {
  TSimGeometry G;
  G.Ntfs = false;
  G.FileSystemName = "FAT32";
  G.TotalClusters = Clusters;
  return G;
}

// NTFS with the MFT at Mft (8 clusters), its zone to Mft + 100 and the mirror at 2.
TSimGeometry WithMft(std::uint32_t Clusters, std::int64_t Mft) {
  TSimGeometry G;
  G.TotalClusters = Clusters;
  G.MftStartLcn = Mft;
  G.MftValidDataLength = 8 * 4096;
  G.MftZoneStart = Mft;
  G.MftZoneEnd = Mft + 100;
  G.Mft2StartLcn = 2;
  return G;
}

class MapRefreshTest : public TMapFixture {
 protected:
  std::set<std::int32_t> BlocksOf(TColor Color) const {
    std::set<std::int32_t> Found;
    for (std::int32_t K = 0; K < 25 * 25; ++K)
      if (BlockIndex(K) == Color) Found.insert(K);
    return Found;
  }
  static std::set<std::int32_t> Range(std::int32_t From, std::int32_t To) {
    std::set<std::int32_t> Out;
    for (std::int32_t K = From; K <= To; ++K) Out.insert(K);
    return Out;
  }
};

TEST(MapRefreshPieceTest, PieceLengthIsAtLeast2048BitsAndTwoBlocks) {
  const std::pair<std::int32_t, std::int32_t> Cases[] = {{8, 2175},    {5, 2815}, {6793, 13594}, {1025, 2058},
                                                         {1028, 2056}, {1, 3071}, {1024, 2048}};
  for (const auto& [PerBlock, Bits] : Cases) EXPECT_EQ(RefreshPieceBits(PerBlock), Bits) << PerBlock;
}

TEST_F(MapRefreshTest, EightClustersPerBlockInThreePieces) {
  auto& Vol = UseVolume(Plain(5000));
  // Block k holds k mod 9 free clusters; at least two of eight free shows free.
  Vol.MarkUsed(0, 5000);
  for (std::int64_t K = 0; K < 625; ++K) Vol.MarkUsed(8 * K, K % 9, false);
  Bind(Side, Side);
  ASSERT_EQ(Painter->ClustersPerBlock, 8);
  RefreshMap(Analyzer);

  ASSERT_EQ(Vol.BitmapRequests.size(), 3u);
  const std::int64_t Starts[] = {0, 2175, 4343};  // answered from 0, 2168, 4336
  for (std::size_t K = 0; K < 3; ++K) {
    EXPECT_EQ(Vol.BitmapRequests[K].Start, Starts[K]);
    EXPECT_EQ(Vol.BitmapRequests[K].OutSize, 287u);
  }
  for (std::int32_t K = 0; K < 625; ++K)
    ASSERT_EQ(BlockIndex(K), K % 9 >= 2 ? FreeColor : FileColor) << "block " << K;
}

TEST_F(MapRefreshTest, FiveClustersPerBlockLeaveBlockSumsOffTheGrid) {
  // A piece holds 2808 clusters: 561 blocks and 3 left over, so the next
  // piece sums 2808..2812 into the block that the grid places at 2805..2809.
  struct TCase {
    std::int64_t FreeFrom;
    TColor Block561;
  };
  for (const auto& Case : {TCase{2805, FileColor}, TCase{2808, FreeColor}}) {
    auto& Vol = UseVolume(Plain(3200));
    Vol.MarkUsed(0, 3200);
    Vol.MarkUsed(Case.FreeFrom, Case.FreeFrom == 2805 ? 3 : 5, false);
    Bind(Side, Side);
    ASSERT_EQ(Painter->ClustersPerBlock, 5);
    RefreshMap(Analyzer);
    ASSERT_EQ(Vol.BitmapRequests.size(), 2u);
    EXPECT_EQ(Vol.BitmapRequests[1].Start, 2815);
    EXPECT_EQ(BlockIndex(560), FileColor);
    EXPECT_EQ(BlockIndex(561), Case.Block561) << Case.FreeFrom;
    EXPECT_EQ(BlockIndex(562), FileColor);
  }
}

TEST_F(MapRefreshTest, LargeBlocksArePaintedTwoToAPiece) {
  // 6793 clusters per block: a piece of 13586 bits would hold 13584 clusters,
  // one block and a bit; each piece must paint two, or every other block stays blank.
  auto& Vol = UseVolume(Plain(10'000'000));
  Vol.MarkUsed(0, 10'000'000);
  Bind(737, 129);
  ASSERT_EQ(Painter->ClustersPerBlock, 6793);
  RefreshMap(Analyzer);
  EXPECT_EQ(Vol.BitmapRequests[0].OutSize, 13594u / 8 + 16);
  EXPECT_EQ(Vol.BitmapRequests.size(), 736u);
  // Each piece leaves 6 clusters over, so by the end the sums run 4410 clusters
  // behind the grid and the last piece reaches only block 1470; 1471 stays clear.
  for (std::int32_t K = 0; K < 1471; ++K) ASSERT_EQ(BlockIndex(K), FileColor) << "block " << K;
  EXPECT_EQ(BlockIndex(1471), clWhite);
}

TEST_F(MapRefreshTest, MftRangesArePaintedOnlyWithNtfsData) {
  UseVolume(WithMft(5000, 1000));
  Bind(Side, Side);
  RefreshMap(Analyzer);
  // The mirror (two clusters) paints block 0; the MFT 125..126; the zone 125..137.
  auto Expected = Range(125, 137);
  Expected.insert(0);
  EXPECT_EQ(BlocksOf(MftColor), Expected);

  UseVolume(Plain(5000));
  Bind(Side, Side);
  RefreshMap(Analyzer);
  EXPECT_TRUE(BlocksOf(MftColor).empty());
  EXPECT_EQ(BlocksOf(FreeColor).size(), 625u);
}

TEST_F(MapRefreshTest, AStopOrAFailedRequestStillPaintsTheMftRanges) {
  struct TCase {
    const char* Name;
    bool FailFirst;
    std::size_t Requests;
    std::set<std::int32_t> FileBlocks;
  };
  const TCase Cases[] = {
      {"stop during the second piece", false, 2, Range(0, 270)},
      {"first request fails", true, 1, {}},
  };
  for (const auto& Case : Cases) {
    auto& Vol = UseVolume(WithMft(5000, 3000));
    Vol.MarkUsed(0, 5000);
    Vol.MarkUsed(2, 2, false);  // the mirror's block shows free space, then the MFT colour
    if (Case.FailFirst) Vol.Fail(TSimOp::VolumeBitmap, ERROR_ACCESS_DENIED, 1);
    Vol.AfterBitmapRequest = [](std::size_t Count) {
      if (Count == 2) Analyzer->StopFlag = true;
    };
    Bind(Side, Side);
    RefreshMap(Analyzer);
    EXPECT_EQ(Vol.BitmapRequests.size(), Case.Requests) << Case.Name;
    auto Mft = Range(375, 387);
    Mft.insert(0);
    EXPECT_EQ(BlocksOf(MftColor), Mft) << Case.Name;
    auto Files = Case.FileBlocks;
    Files.erase(0);
    EXPECT_EQ(BlocksOf(FileColor), Files) << Case.Name;
    Analyzer->StopFlag = false;
  }
}

TEST_F(MapRefreshTest, RefreshJobEndsItselfAndResetsCountersOfAReopenedVolume) {
  auto& Vol = UseVolume(WithMft(5000, 1000));
  Vol.MarkUsed(0, 800);
  ASSERT_TRUE(Volume->Reopen('S'));
  Analyzer->FileCount = 7;
  Analyzer->FragmentedPaths = std::make_unique<TSortedStringList>();
  Image.SetSize(Side, Side);
  Painter->SetMapImage(&Image);  // not busy: the helper thread starts the refresh job
  ASSERT_TRUE(WaitThreadEnd());
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Analyzer->ThreadHandle, nullptr);
  EXPECT_FALSE(Analyzer->Busy);
  EXPECT_EQ(Analyzer->FileCount, 0);
  EXPECT_EQ(Analyzer->FragmentedPaths, nullptr);  // results of the old volume dropped
  EXPECT_TRUE(Volume->Reopened);
  EXPECT_EQ(BlocksOf(FileColor), Range(1, 99));
  EXPECT_EQ(BlockIndex(0), MftColor);
}

TEST_F(MapRefreshTest, InsideAJobTheRefreshLeavesTheJobAlone) {
  UseVolume(WithMft(5000, 1000));
  ASSERT_TRUE(Volume->Reopen('S'));
  Bind(Side, Side);
  TThreadHandle Job = TThread::Create([] { return 0; });
  Analyzer->ThreadHandle = Job;
  Analyzer->Busy = true;
  Analyzer->FileCount = 7;
  Analyzer->StopFlag = true;
  RefreshMap(Analyzer);
  EXPECT_FALSE(Analyzer->StopFlag);
  EXPECT_EQ(Analyzer->FileCount, 7);
  EXPECT_EQ(Analyzer->ThreadHandle, Job);
  EXPECT_EQ(BlockIndex(0), MftColor);
  Analyzer->Busy = false;
  Analyzer->ThreadHandle.reset();
}

TEST_F(MapRefreshTest, WithoutAUsableVolumeOnlyTheGridIsCleared) {
  Volume->TotalClusters = 5000;
  Bind(Side, Side);
  TMapImage Grid = Image;
  Painter->PaintBlock(FileColor, 0);
  ASSERT_EQ(StartRefreshMap(), 0);  // the volume was never opened
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(Image == Grid);
  EXPECT_EQ(Analyzer->ThreadHandle, nullptr);

  auto& Vol = UseVolume(Plain(0 + 5000));
  Bind(Side, Side);
  Volume->TotalClusters = 0;
  Grid = Image;
  Painter->PaintBlock(FileColor, 0);
  RefreshMap(Analyzer);
  EXPECT_TRUE(Image == Grid);
  EXPECT_TRUE(Vol.BitmapRequests.empty());
}

// A back end whose answers never move forward.
class TStuckSim : public TRecordingSim {
 public:
  using TRecordingSim::TRecordingSim;
  std::uint32_t GetVolumeBitmap(THandle Vol, std::int64_t StartingLcn, void* Out,
                                std::uint32_t OutSize) override {
    const std::uint32_t Result = TRecordingSim::GetVolumeBitmap(Vol, 0, Out, OutSize);
    BitmapRequests.back().Start = StartingLcn;
    return Result;
  }
};

TEST_F(MapRefreshTest, UnusableAnswersOrNoMapEndTheRefresh) {
  // An answer from behind the request ends the piece loop instead of repeating it.
  Volume->Close();
  auto Stuck = std::make_unique<TStuckSim>(Plain(5000));
  TStuckSim& Vol = *Stuck;
  Sim = std::move(Stuck);
  Volume->Control = Sim.get();
  ASSERT_TRUE(Volume->Open('S'));
  Vol.MarkUsed(0, 5000);
  Bind(Side, Side);
  RefreshMap(Analyzer);
  EXPECT_EQ(Vol.BitmapRequests.size(), 2u);
  EXPECT_EQ(BlocksOf(FileColor).size(), 271u);  // the first piece

  // Without a bound map there is no block size: nothing is read or drawn.
  auto& Fresh = UseVolume(WithMft(5000, 1000));
  delete Painter;
  Painter = new TPainter();  // never bound
  RefreshMap(Analyzer);
  EXPECT_TRUE(Fresh.BitmapRequests.empty());
  EXPECT_EQ(Analyzer->ThreadHandle, nullptr);
}

}  // namespace
