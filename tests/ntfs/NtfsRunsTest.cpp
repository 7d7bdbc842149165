// Runlist arithmetic of the move and the generator's fragmentation test.

#include <gtest/gtest.h>

#include "platform/ntfs/TNtfsGenerator.h"
#include "platform/ntfs/TNtfsRuns.h"

namespace {

using TRuns = std::vector<TNtfsRun>;

// Each case moves Count clusters starting at Vcn to Lcn, and the expected runs are those that
// RemapRuns returns. In "middle of one run", VCN 3 and 4 of the run at LCN 100 go to LCN 500,
// which leaves VCN 0 to 2 at 100 and VCN 5 to 9 at 105. In "joins the run before", VCN 4 to 7 land
// at 104, right after 100 to 103, so the two runs become one run of 8.
TEST(NtfsRuns, RemapSplitsJoinsAndKeepsHoles) {
  struct TCase {
    const char* Name;
    TRuns Before;
    std::int64_t Vcn, Count, Lcn;
    TRuns After;
  };
  const std::vector<TCase> Cases = {
      {"middle of one run", {{0, 100, 10}}, 3, 2, 500, {{0, 100, 3}, {3, 500, 2}, {5, 105, 5}}},
      {"whole file onto one run", {{0, 100, 4}, {4, 300, 4}}, 0, 8, 900, {{0, 900, 8}}},
      {"joins the run before", {{0, 100, 4}, {4, 300, 4}}, 4, 4, 104, {{0, 100, 8}}},
      {"joins the run after", {{0, 100, 4}, {4, 300, 4}}, 0, 4, 296, {{0, 296, 8}}},
      {"across two runs", {{0, 100, 4}, {4, 300, 4}}, 2, 4, 700, {{0, 100, 2}, {2, 700, 4}, {6, 302, 2}}},
      {"holes stay holes",
       {{0, 100, 2}, {2, -1, 3}, {5, 200, 2}},
       5,
       2,
       800,
       {{0, 100, 2}, {2, -1, 3}, {5, 800, 2}}},
      {"last cluster", {{0, 100, 5}}, 4, 1, 50, {{0, 100, 4}, {4, 50, 1}}},
  };
  // The case name in the message shows which row failed.
  for (const TCase& C : Cases) EXPECT_EQ(RemapRuns(C.Before, C.Vcn, C.Count, C.Lcn), C.After) << C.Name;
}

// AllocatedPieces fills Pieces only when every cluster of the range is allocated. Here VCN 2 for 2
// clusters lies inside the first run, so its piece starts at LCN 100 + 2 = 102.
TEST(NtfsRuns, AllocatedPiecesRefuseHolesAndRangesPastTheEnd) {
  const TRuns Runs = {{0, 100, 4}, {4, -1, 2}, {6, 300, 4}};
  TRuns Pieces;
  ASSERT_TRUE(AllocatedPieces(Runs, 2, 2, Pieces));
  EXPECT_EQ(Pieces, (TRuns{{2, 102, 2}}));
  ASSERT_TRUE(AllocatedPieces(Runs, 6, 4, Pieces));
  EXPECT_EQ(Pieces, (TRuns{{6, 300, 4}}));
  // VCN 3 and 4 run past the first run's end into the hole at VCN 4.
  EXPECT_FALSE(AllocatedPieces(Runs, 3, 2, Pieces)) << "range reaches into the hole";
  EXPECT_FALSE(AllocatedPieces(Runs, 8, 3, Pieces)) << "range past the last run";
  EXPECT_FALSE(AllocatedPieces(Runs, 0, 0, Pieces)) << "nothing to move";
}

// Both functions treat runs as sets of clusters: the VCNs are ignored and come back as 0, runs are
// sorted by LCN, touching runs are joined, and holes drop out. In "unsorted", A becomes clusters
// 10 to 19 and 30 to 31. Taking away 12 and 31 from B leaves 10 to 11, 13 to 19 and 30.
TEST(NtfsRuns, ClusterSetsSubtractAndIntersect) {
  struct TCase {
    const char* Name;
    TRuns A, B, AButNotB, Both;
  };
  const std::vector<TCase> Cases = {
      {"disjoint", {{0, 10, 5}}, {{0, 20, 5}}, {{0, 10, 5}}, {}},
      {"B inside A", {{0, 10, 10}}, {{0, 13, 2}}, {{0, 10, 3}, {0, 15, 5}}, {{0, 13, 2}}},
      {"B covers A", {{0, 10, 4}}, {{0, 8, 10}}, {}, {{0, 10, 4}}},
      {"unsorted, touching runs joined",
       {{0, 30, 2}, {0, 10, 5}, {0, 15, 5}},
       {{0, 31, 5}, {0, 12, 1}},
       {{0, 10, 2}, {0, 13, 7}, {0, 30, 1}},
       {{0, 12, 1}, {0, 31, 1}}},
      {"holes ignored", {{0, -1, 4}, {0, 50, 2}}, {{0, -1, 9}}, {{0, 50, 2}}, {}},
      {"one B run across two A runs",
       {{0, 0, 3}, {0, 5, 3}},
       {{0, 2, 4}},
       {{0, 0, 2}, {0, 6, 2}},
       {{0, 2, 1}, {0, 5, 1}}},
  };
  for (const TCase& C : Cases) {
    EXPECT_EQ(SubtractClusters(C.A, C.B), C.AButNotB) << C.Name;
    EXPECT_EQ(CommonClusters(C.A, C.B), C.Both) << C.Name;
  }
}

// An empty list counts as not fragmented.
TEST(NtfsRuns, FragmentationBridgesHolesAsTheEngineDoes) {
  EXPECT_FALSE(RunsAreFragmented({{0, 100, 4}, {4, 104, 4}}));
  EXPECT_TRUE(RunsAreFragmented({{0, 100, 4}, {4, 200, 4}}));
  // After a hole, the next extent follows the allocated one before the hole.
  EXPECT_FALSE(RunsAreFragmented({{0, 100, 4}, {4, -1, 4}, {8, 104, 2}}));
  // LCN 108 is where the extent would lie if the hole took up clusters, so here the extent counts
  // as fragmented.
  EXPECT_TRUE(RunsAreFragmented({{0, 100, 4}, {4, -1, 4}, {8, 108, 2}}));
  EXPECT_FALSE(RunsAreFragmented({}));
}

}  // namespace
