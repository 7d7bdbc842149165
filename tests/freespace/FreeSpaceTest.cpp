#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "engine/TWunit_Analyzer_FreeSpace.h"
#include "testutil/TEngineFixture.h"

namespace {

using TRanges = std::vector<std::pair<std::int64_t, std::int64_t>>;  // (first, last) inclusive

// A simulated volume whose bitmap request fails from the Nth request on.
class TFailingBitmapVolume : public TSimVolume {
 public:
  using TSimVolume::TSimVolume;
  int FailFrom = 1 << 30;
  int Served = 0;
  int BadRequests = 0;
  std::uint32_t GetVolumeBitmap(THandle Volume, std::int64_t StartingLcn, void* Out,
                                std::uint32_t OutSize) override {
    // Every request gets the one piece buffer, its size field cleared.
    std::int64_t SizeField = -1;
    std::memcpy(&SizeField, static_cast<std::uint8_t*>(Out) + 8, sizeof(SizeField));
    if (OutSize != 4112 || SizeField != 0) ++BadRequests;
    if (++Served >= FailFrom) return ERROR_ACCESS_DENIED;
    return TSimVolume::GetVolumeBitmap(Volume, StartingLcn, Out, OutSize);
  }
};

std::vector<std::pair<std::int64_t, std::int64_t>> HintPairs(const TFreeRunHints& Hints) {
  std::vector<std::pair<std::int64_t, std::int64_t>> Out;
  for (const auto& H : Hints) Out.emplace_back(H.StartLcn, H.ClassSize);
  return Out;
}

}  // namespace

class FreeSpace : public TEngineFixture {
 protected:
  // A fresh volume of Total clusters, all in use but the Free ranges; the
  // engine's volume reopened on it and the hints back to the classes.
  TFailingBitmapVolume& Build(std::uint32_t Total, const TRanges& Free, bool Ntfs = false) {
    TSimGeometry Geo;
    Geo.TotalClusters = Total;
    Geo.Ntfs = Ntfs;
    if (!Ntfs) Geo.FileSystemName = "FAT32";
    Volume->Close();
    Own = std::make_unique<TFailingBitmapVolume>(Geo);
    Own->MarkUsed(0, Total);
    for (auto [First, Last] : Free) Own->MarkUsed(First, Last - First + 1, false);
    Volume->Control = Own.get();
    EXPECT_TRUE(Volume->Open(u'S'));
    Analyzer->FreeRunHints = FreeRunClasses;
    Analyzer->StopFlag = false;
    return *Own;
  }
  int Requests() const { return Own->Served; }
  void TearDown() override {
    if (Own) {
      EXPECT_EQ(Own->BadRequests, 0);
    }
    if (Volume) Volume->Close();
    TEngineFixture::TearDown();
  }
  std::unique_ptr<TFailingBitmapVolume> Own;
};

TEST_F(FreeSpace, FirstFitAndItsHints) {
  Build(65536, {{10, 12}, {20, 30}});
  EXPECT_EQ(FindFirstFit(Analyzer, 4, 1000), 20);
  EXPECT_EQ(Analyzer->FreeRunHints[0].StartLcn, 10);
  EXPECT_EQ(Analyzer->FreeRunHints[0].ClassSize, 3);

  // The run at 20 reaches the limit after 3 clusters: no fit; class 0 keeps 10.
  Build(65536, {{10, 12}, {20, 30}});
  EXPECT_EQ(FindFirstFit(Analyzer, 4, 23), -1);
  EXPECT_EQ(Analyzer->FreeRunHints[0].StartLcn, 10);
  EXPECT_EQ(Analyzer->FreeRunHints[0].ClassSize, 3);

  // A run ending exactly at the limit fits; one cluster more does not.
  Build(65536, {{20, 30}});
  EXPECT_EQ(FindFirstFit(Analyzer, 11, 31), 20);
  EXPECT_EQ(FindFirstFit(Analyzer, 12, -1), -1);
}

TEST_F(FreeSpace, FirstFitStartsAtTheHintOfItsClass) {
  Build(65536, {{40000, 40002}, {50000, 50009}});
  EXPECT_EQ(FindFirstFit(Analyzer, 5, -1), 50000);
  EXPECT_EQ(Requests(), 2);
  EXPECT_EQ(Analyzer->FreeRunHints[0].StartLcn, 40000);
  // Count 3 lies in class 0 (bounds 3 to 10): the scan starts at 40000, one piece.
  EXPECT_EQ(FindFirstFit(Analyzer, 3, -1), 40000);
  EXPECT_EQ(Requests(), 3);
  EXPECT_EQ(HintPairs(Analyzer->FreeRunHints), HintPairs(FreeRunClasses));  // taken and reset
  // A hint at or above the limit is not used.
  Analyzer->FreeRunHints[0] = {40000, 3};
  EXPECT_EQ(FindFirstFit(Analyzer, 3, 40000), -1);
  EXPECT_EQ(Analyzer->FreeRunHints[0].StartLcn, 40000);
}

TEST_F(FreeSpace, NoteFreeRunKeepsTheLowestRunPerClass) {
  struct TNote {
    std::int64_t Start;
    std::int32_t Length;
  };
  struct TCase {
    const char* Name;
    std::vector<TNote> Notes;
    std::vector<std::pair<int, TFreeRunHint>> Changed;  // entries that differ from the classes
  };
  const std::vector<TCase> Cases = {
      {"FirstRunOfClass0", {{10, 3}}, {{0, {10, 3}}}},
      {"BoundRoseLaterShortRunDropped", {{10, 3}, {50, 2}}, {{0, {10, 3}}}},
      {"LowerRunReplaces", {{10, 3}, {5, 4}}, {{0, {5, 4}}}},
      {"HigherRunOfSameClassDropped", {{10, 3}, {20, 5}}, {{0, {10, 3}}}},
      {"EqualStartReplaces", {{10, 3}, {10, 7}}, {{0, {10, 7}}}},
      {"ClassByLength", {{7, 10}, {8, 99}, {9, 100}}, {{1, {7, 10}}, {2, {9, 100}}}},
      // Class 1's bound rose to 50, so class 0 now holds runs of 1 to 49.
      {"RaisedUpperBoundWidensTheClassBelow", {{7, 50}, {3, 20}}, {{0, {3, 20}}, {1, {7, 50}}}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Analyzer->FreeRunHints = FreeRunClasses;
    for (const auto& Note : Case.Notes) NoteFreeRun(Analyzer, Note.Start, Note.Length);
    TFreeRunHints Expected = FreeRunClasses;
    for (const auto& [Index, Hint] : Case.Changed) Expected[static_cast<std::size_t>(Index)] = Hint;
    EXPECT_EQ(HintPairs(Analyzer->FreeRunHints), HintPairs(Expected));
  }
}

TEST_F(FreeSpace, LargestFreeRun) {
  std::int32_t Length = -5;
  // Two runs of 50: the lower one.
  Build(65536, {{1000, 1049}, {30000, 30049}, {60000, 60009}});
  EXPECT_EQ(FindLargestFreeRun(Analyzer, Length), 1000);
  EXPECT_EQ(Length, 50);
  EXPECT_EQ(Analyzer->FreeRunHints[1].StartLcn, 1000);

  // A run ending at the volume's last cluster, with bits beyond the end in the last piece.
  Build(65541, {{100, 109}, {65504, 65540}});
  EXPECT_EQ(FindLargestFreeRun(Analyzer, Length), 65504);
  EXPECT_EQ(Length, 37);
  EXPECT_EQ(FindFirstFit(Analyzer, 37, -1), 65504);
  EXPECT_EQ(FindFirstFit(Analyzer, 38, -1), -1);

  // Nothing free at all.
  Build(65536, {});
  Length = 9;
  EXPECT_EQ(FindLargestFreeRun(Analyzer, Length), -1);
  EXPECT_EQ(Length, 0);
}

TEST_F(FreeSpace, LargestFreeRunFallsBackFromHintsToAFullScan) {
  Build(65536, {{100, 149}});
  // Hints beyond which nothing is free: the search repeats from the next
  // lower hint and finally from cluster 0.
  Analyzer->FreeRunHints[4] = {60000, 20000};
  Analyzer->FreeRunHints[2] = {3000, 500};
  std::int32_t Length = 0;
  EXPECT_EQ(FindLargestFreeRun(Analyzer, Length), 100);
  EXPECT_EQ(Length, 50);
  EXPECT_EQ(Requests(), 1 + 2 + 2);  // from 60000, from 3000, from 0
  TFreeRunHints Expected = FreeRunClasses;
  Expected[1] = {100, 50};
  EXPECT_EQ(HintPairs(Analyzer->FreeRunHints), HintPairs(Expected));

  // A hint from which a run is found: no full scan, and only the highest hint is taken.
  Build(65536, {{100, 149}, {40000, 40019}});
  Analyzer->FreeRunHints[1] = {40000, 20};
  Analyzer->FreeRunHints[0] = {5, 1};
  EXPECT_EQ(FindLargestFreeRun(Analyzer, Length), 40000);
  EXPECT_EQ(Length, 20);
  EXPECT_EQ(Requests(), 1);
  EXPECT_EQ(Analyzer->FreeRunHints[0].StartLcn, 5);
}

TEST_F(FreeSpace, FreeRunAt) {
  // A run of 40000 clusters over two pieces.
  Build(100000, {{30000, 69999}});
  std::int32_t Count = -1;
  EXPECT_TRUE(FreeRunAt(Analyzer, 30000, Count));
  EXPECT_EQ(Count, 40000);
  EXPECT_TRUE(FreeRunAt(Analyzer, 69999, Count));
  EXPECT_EQ(Count, 1);
  EXPECT_FALSE(FreeRunAt(Analyzer, 29999, Count));
  EXPECT_EQ(Count, 0);
  // Up to the volume's end and no further.
  Build(65541, {{65530, 65540}});
  EXPECT_TRUE(FreeRunAt(Analyzer, 65533, Count));
  EXPECT_EQ(Count, 8);
  Count = 123;
  EXPECT_FALSE(FreeRunAt(Analyzer, 65541, Count));
  EXPECT_EQ(Count, 123);
}

TEST_F(FreeSpace, MftRangesAreNeverFree) {
  Build(65536, {{0, 65535}}, true);  // free in the bitmap; MFT 4096..4352, zone 4096..8192, mirror 2..3
  ASSERT_EQ(Volume->MftStart, 4096);
  struct TCase {
    std::int64_t Lcn;
    bool Reserved;
  };
  for (auto [Lcn, Reserved] : std::vector<TCase>{{1, false},
                                                 {2, true},
                                                 {Volume->Mft2End, true},
                                                 {Volume->Mft2End + 1, false},
                                                 {4095, false},
                                                 {Volume->MftEnd, true},
                                                 {8192, true},
                                                 {8193, false}}) {
    EXPECT_EQ(IsReservedLcn(Analyzer, Lcn), Reserved) << Lcn;
  }
  std::int32_t Length = 0;
  EXPECT_EQ(FindLargestFreeRun(Analyzer, Length), 8193);
  EXPECT_EQ(Length, 65536 - 8193);
  EXPECT_EQ(FindFirstFit(Analyzer, 5, -1), 4);
  std::int32_t Count = 0;
  EXPECT_FALSE(FreeRunAt(Analyzer, 4096, Count));

  // Without NTFS data no cluster is reserved.
  Build(65536, {{0, 65535}});
  ASSERT_LT(Volume->MftStart, 0);
  EXPECT_FALSE(IsReservedLcn(Analyzer, 2));
  EXPECT_FALSE(IsReservedLcn(Analyzer, 4096));
  EXPECT_EQ(FindLargestFreeRun(Analyzer, Length), 0);
  EXPECT_EQ(Length, 65536);
}

TEST_F(FreeSpace, NoUsableVolumeFailsAtOnce) {
  struct TCase {
    const char* Name;
    THandle Handle;
    std::uint32_t Total;
  };
  for (const auto& Case : std::vector<TCase>{{"NilHandle", NilHandle, 1000},
                                             {"InvalidHandle", INVALID_HANDLE_VALUE, 1000},
                                             {"NoClusters", 1, 0}}) {
    SCOPED_TRACE(Case.Name);
    Build(65536, {{0, 65535}});
    const THandle Open = Volume->Handle;
    if (Case.Handle != 1) Volume->Handle = Case.Handle;
    Volume->TotalClusters = Case.Total;
    std::int32_t Length = 77, Count = 88;
    EXPECT_EQ(FindFirstFit(Analyzer, 1, -1), -1);
    EXPECT_EQ(FindLargestFreeRun(Analyzer, Length), -1);
    EXPECT_FALSE(FreeRunAt(Analyzer, 0, Count));
    EXPECT_EQ(Length, 77);
    EXPECT_EQ(Count, 88);
    EXPECT_EQ(Requests(), 0);
    Volume->Handle = Open;
  }
}

TEST_F(FreeSpace, RefusedRequestEndsTheSearch) {
  // The second piece is refused.
  const TRanges Free = {{10, 12}, {100, 199}, {32760, 32767}, {40000, 40999}};
  Build(65536, Free).FailFrom = 2;
  EXPECT_EQ(FindFirstFit(Analyzer, 500, -1), -1);
  // Runs ended before the failure are recorded; the one pending at the failure is not.
  TFreeRunHints Expected = FreeRunClasses;
  Expected[0] = {10, 3};
  Expected[2] = {100, 100};
  EXPECT_EQ(HintPairs(Analyzer->FreeRunHints), HintPairs(Expected));

  // The longest run so far, without the pending one (8 clusters at 32760).
  Build(65536, Free).FailFrom = 2;
  std::int32_t Length = 0;
  EXPECT_EQ(FindLargestFreeRun(Analyzer, Length), 100);
  EXPECT_EQ(Length, 100);

  // A run counted into the refused piece leaves the count untouched.
  Build(100000, {{30000, 69999}}).FailFrom = 2;
  std::int32_t Count = 5;
  EXPECT_FALSE(FreeRunAt(Analyzer, 30000, Count));
  EXPECT_EQ(Count, 5);

  // ERROR_MORE_DATA is an answer, any other error is not.
  Build(65536, Free);
  Own->Fail(TSimOp::VolumeBitmap, ERROR_NOT_READY, 1);
  EXPECT_EQ(FindLargestFreeRun(Analyzer, Length), -1);
  EXPECT_EQ(Length, 0);
}

TEST_F(FreeSpace, StopEndsTheScanAsAtTheVolumesEnd) {
  Build(65536, {{100, 199}});
  Analyzer->StopFlag = true;
  std::int32_t Length = 3, Count = 3;
  EXPECT_EQ(FindFirstFit(Analyzer, 1, -1), -1);
  EXPECT_EQ(FindLargestFreeRun(Analyzer, Length), -1);
  EXPECT_EQ(Length, 0);
  EXPECT_FALSE(FreeRunAt(Analyzer, 100, Count));
  EXPECT_EQ(Count, 0);
}
