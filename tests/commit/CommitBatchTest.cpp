/*
 * Tests a commit batch that decides when queued moves are due, and a clock that calls a callback
 * once its deadline passes. The batch cases use limits of 1000 bytes, 1000 ms of age and a free
 * share of 4. The clock test checks that one armed deadline gives one call and that disarming
 * stops the call.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/TCommitBatch.h"

using namespace std::chrono_literals;

// Each case starts a fresh batch, which is never due while empty. The share rule is exact: with
// 1000 clusters free, freeing 250 (a quarter) is not due and freeing 251 is due.
TEST(CommitBatch, DueOnEachLimitAndNeverWhenEmpty) {
  TCommitLimits Limits;
  Limits.MaxPendingBytes = 1000;
  Limits.MaxAge = 1000ms;
  Limits.FreeShare = 4;
  struct TCase {
    const char* Name;
    std::int64_t Bytes, Freed, FreeNow;
    std::chrono::milliseconds Later;
    bool Due;
  } Cases[] = {
      {"small and young", 999, 10, 1000, 0ms, false},
      {"size reached", 1000, 10, 1000, 0ms, true},
      {"oldest request aged", 1, 1, 1000, 1000ms, true},
      {"frees a quarter of the free space", 1, 250, 1000, 0ms, false},
      {"frees more than a quarter", 1, 251, 1000, 0ms, true},
  };
  for (const TCase& C : Cases) {
    TCommitBatch Batch(Limits);
    EXPECT_FALSE(Batch.Due(C.FreeNow)) << C.Name;
    Batch.Add(C.Bytes, C.Freed);
    // Age is measured from Oldest(), so a Later of exactly 1000 ms already meets MaxAge.
    EXPECT_EQ(Batch.Due(C.FreeNow, Batch.Oldest() + C.Later), C.Due) << C.Name;
    Batch.Clear();
    EXPECT_TRUE(Batch.Empty());
    EXPECT_FALSE(Batch.Due(0, Batch.Oldest() + 1h)) << C.Name;
  }
  // With batching off, a single 1-byte add is due at once.
  Limits.Batch = false;
  TCommitBatch Unbatched(Limits);
  Unbatched.Add(1, 0);
  EXPECT_TRUE(Unbatched.Due(1000));
}

TEST(CommitBatch, ClockCommitsAfterTheDeadlineUnlessDisarmed) {
  std::atomic<int> Commits{0};
  TCommitClock Clock([&] { ++Commits; });
  Clock.Arm(TCommitBatch::TClock::now() + 20ms);
  // Polls for up to 500 × 10 ms, so a slow machine still sees the 20 ms deadline fire.
  for (int K = 0; K < 500 && Commits == 0; ++K) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(Commits, 1);

  Clock.Arm(TCommitBatch::TClock::now() + 50ms);
  Clock.Disarm();
  // Waits three times the 50 ms deadline, so a disarmed clock that still fired would show a second
  // commit.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(Commits, 1);
}
