// The engine object, its records and the free-run classes.

#include <gtest/gtest.h>

#include "engine/TWunit_Analyzer.h"
#include "engine/TWunit_Headers.h"

namespace {

// BuildFreeRunClasses fills FreeRunClasses with class sizes 1, 10, 100 and so on, each with
// StartLcn -1 for no run found yet. The loop checks every entry against the running power of ten,
// and entry 15 is pinned to 10^15, so the table holds at least sixteen classes.
TEST(FreeRunClassesTest, PowersOfTenWithoutRuns) {
  BuildFreeRunClasses();
  std::int64_t Expected = 1;
  for (const auto& Hint : FreeRunClasses) {
    EXPECT_EQ(Hint.StartLcn, -1);
    EXPECT_EQ(Hint.ClassSize, Expected);
    Expected *= 10;
  }
  EXPECT_EQ(FreeRunClasses[15].ClassSize, 1000000000000000LL);
}

// MakeChain with one extent at LCN 100, VCN 0 and a length of 8 gives a head node and a closing
// node whose Lcn is -1 and whose Vcn 8 marks the end. Both links of the list and the owner pointer
// are checked, ChainLength reports 8, and both ChainLength and FreeChain accept nullptr.
TEST(ExtentChainTest, OneExtentIsTwoNodes) {
  TFileEntry Entry;
  TExtentNode* Chain = MakeChain({{100, 0}}, 8, &Entry);
  ASSERT_NE(Chain, nullptr);
  EXPECT_EQ(Chain->Lcn, 100);
  EXPECT_EQ(Chain->Vcn, 0);
  EXPECT_EQ(Chain->Prev, nullptr);
  ASSERT_NE(Chain->Next, nullptr);
  EXPECT_EQ(Chain->Next->Lcn, -1);
  EXPECT_EQ(Chain->Next->Vcn, 8);
  EXPECT_EQ(Chain->Next->Prev, Chain);
  EXPECT_EQ(Chain->Next->Next, nullptr);
  EXPECT_EQ(Chain->Owner, &Entry);
  EXPECT_EQ(ChainLength(Chain), 8u);
  FreeChain(Chain);
  EXPECT_EQ(ChainLength(nullptr), 0u);
  FreeChain(nullptr);
}

// A default-built engine has zero counts, no lists, no worker thread handle and every job flag
// cleared.
TEST(AnalyzerTest, NewEngineIsEmptyAndIdle) {
  TAnalyzer Engine;
  EXPECT_EQ(Engine.FileCount, 0);
  EXPECT_EQ(Engine.FolderCount, 0);
  EXPECT_EQ(Engine.FragmentedCount, 0);
  EXPECT_EQ(Engine.ItemCount, 0);
  EXPECT_EQ(Engine.ItemCapacity, 0);
  EXPECT_FALSE(Engine.FragmentedRecords || Engine.FragmentedPaths || Engine.FragmentedRecordPaths);
  EXPECT_FALSE(Engine.ThreadHandle);
  EXPECT_FALSE(Engine.Busy || Engine.StopFlag || Engine.Paused || Engine.AnalyzeOnly || Engine.OptimizeMode ||
               Engine.FastMode || Engine.BatteryAbort);
  EXPECT_EQ(Engine.SkipSize, 0);
}

// ResetCounters clears the per-job counters, the current file name and handle, PlacementSize and
// BatteryAbort. It leaves SkipSize and the fragmented-path list as they were, because only
// ResetResults drops those.
TEST(AnalyzerTest, ResetCountersKeepsResults) {
  TAnalyzer Engine;
  Engine.FileCount = 3;
  Engine.FolderCount = 2;
  Engine.FragmentedCount = 1;
  Engine.ScannedBytes = 99;
  Engine.CurrentFile = "C:\\x";
  Engine.CurrentFileHandle = 42;
  Engine.PlacementSize = 7;
  Engine.BatteryAbort = true;
  Engine.SkipSize = 5;
  Engine.FragmentedPaths = std::make_unique<TSortedStringList>();
  Engine.ResetCounters();
  EXPECT_EQ(Engine.FileCount + Engine.FolderCount + Engine.FragmentedCount, 0);
  EXPECT_EQ(Engine.ScannedBytes, 0u);
  EXPECT_TRUE(Engine.CurrentFile.empty());
  EXPECT_EQ(Engine.CurrentFileHandle, NilHandle);
  EXPECT_EQ(Engine.PlacementSize, 0);
  EXPECT_FALSE(Engine.BatteryAbort);
  EXPECT_EQ(Engine.SkipSize, 5);
  EXPECT_TRUE(Engine.FragmentedPaths);
}

// ResetResults on a fresh engine must do nothing harmful. After three items are appended and the
// lists, the bitmap and SkipSize are set, it releases them all and sets the item count and
// capacity back to zero.
TEST(AnalyzerTest, ResetResultsFreesListsItemsAndBitmap) {
  TAnalyzer Engine;
  Engine.ResetResults();  // nothing to free: harmless
  EXPECT_EQ(Engine.SkipSize, 0);
  Engine.FragmentedRecords = std::make_unique<TWIntegerList>();
  Engine.FragmentedPaths = std::make_unique<TSortedStringList>();
  Engine.FragmentedRecordPaths = std::make_unique<TSortedStringList>();
  Engine.VolumeBitmap = std::make_unique<std::uint8_t[]>(4112);
  Engine.SkipSize = 100;
  for (int K = 0; K < 3; ++K) {
    // AppendPendingItem moves whatever PendingItem points to into Items and clears PendingItem, so
    // each round sets a new one.
    Engine.PendingItem = new TFileItem{};
    Engine.AppendPendingItem();
  }
  Engine.ResetResults();
  EXPECT_FALSE(Engine.FragmentedRecords || Engine.FragmentedPaths || Engine.FragmentedRecordPaths);
  EXPECT_FALSE(Engine.VolumeBitmap);
  EXPECT_EQ(Engine.ItemCount, 0);
  EXPECT_EQ(Engine.ItemCapacity, 0);
  EXPECT_EQ(Engine.SkipSize, 0);
}

// Capacity grows by exactly one for each append here (1, 2, 3), and Items keeps the order of the
// appends.
TEST(AnalyzerTest, AppendGrowsByOneInOrder) {
  TAnalyzer Engine;
  std::vector<TFileItem*> Made;
  for (int K = 0; K < 3; ++K) {
    Made.push_back(new TFileItem{"C:\\" + std::to_string(K), 0, K, false});
    Engine.PendingItem = Made.back();
    Engine.AppendPendingItem();
    EXPECT_EQ(Engine.PendingItem, nullptr);
    EXPECT_EQ(Engine.ItemCapacity, K + 1);
  }
  EXPECT_EQ(Engine.ItemCount, 3);
  for (int K = 0; K < 3; ++K)
    EXPECT_EQ(Engine.Items[static_cast<std::size_t>(K)], Made[static_cast<std::size_t>(K)]);
}

// Appends one item per size, with the size as the third field of TFileItem, runs SortItems and
// returns the sizes in the new order, so each case compares plain vectors.
std::vector<std::int64_t> SortedSizes(const std::vector<std::int64_t>& Sizes) {
  TAnalyzer Engine;
  for (auto Size : Sizes) {
    Engine.PendingItem = new TFileItem{"", 0, Size, false};
    Engine.AppendPendingItem();
  }
  Engine.SortItems();
  std::vector<std::int64_t> Result;
  for (std::int64_t K = 0; K < Engine.ItemCount; ++K)
    Result.push_back(Engine.Items[static_cast<std::size_t>(K)]->Size);
  return Result;
}

// The cases cover duplicates, empty and single-item input, reversed input, negative and 2^40-sized
// values, and all-equal input. Sizes sort ascending: {5, 1, 5, 0} becomes {0, 1, 5, 5}.
TEST(AnalyzerTest, SortItemsBySize) {
  struct TCase {
    std::vector<std::int64_t> In, Out;
  };
  const std::vector<TCase> Cases = {
      {{5, 1, 5, 0}, {0, 1, 5, 5}},
      {{}, {}},
      {{42}, {42}},
      {{3, 2, 1}, {1, 2, 3}},
      {{-1, 1LL << 40, 0, -(1LL << 40)}, {-(1LL << 40), -1, 0, 1LL << 40}},
      {{7, 7, 7, 7, 7}, {7, 7, 7, 7, 7}},
  };
  for (const auto& C : Cases) EXPECT_EQ(SortedSizes(C.In), C.Out);
}

// 200000 items in which every third one has size 5 and the rest already ascend. This gives one
// heavily repeated key among long presorted runs, and the result must be sorted and keep its
// length.
TEST(AnalyzerTest, SortManyEqualAndSortedItemsWithoutDeepRecursion) {
  std::vector<std::int64_t> Sizes;
  for (int K = 0; K < 200000; ++K) Sizes.push_back(K % 3 == 0 ? 5 : K);
  auto Sorted = SortedSizes(Sizes);
  EXPECT_TRUE(std::is_sorted(Sorted.begin(), Sorted.end()));
  EXPECT_EQ(Sorted.size(), Sizes.size());
}

}  // namespace
