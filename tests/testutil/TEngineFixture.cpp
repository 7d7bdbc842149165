/*
 * Sets up and tears down the engine for each test over a simulated volume. SetUp points
 * TWDV_APP_DIR at the fixture's own temporary folder, builds the volume from MakeGeometry and a
 * queue synchronizer, resets the job hooks and worker priority, then creates the singletons over
 * both. TearDown undoes this in reverse order: it stops any analyzer, waits for idleness and for
 * threads to end, frees the singletons and clears the environment variable. Both waits drive
 * Sync->WaitUntil with a predicate that also checks a deadline.
 */
#include "testutil/TEngineFixture.h"

#include <cstdlib>

void TEngineFixture::SetUp() {
  ::setenv("TWDV_APP_DIR", AppDir.Path().c_str(), 1);
  Sim = std::make_unique<TSimVolume>(MakeGeometry());
  Sync = std::make_unique<TQueueSynchronizer>();
  JobHooks = DefaultJobHooks();
  WorkerPriority = 0;
  ASSERT_TRUE(CreateSingletons(Sim.get(), Sync.get()));
}

void TEngineFixture::TearDown() {
  // StopFlag is set and Paused cleared before the wait; a failed WaitIdle is recorded, but
  // teardown still goes on to free the singletons.
  if (Analyzer) {
    Analyzer->StopFlag = true;
    Analyzer->Paused = false;
    EXPECT_TRUE(WaitIdle());
  }
  WaitThreadEnd();
  FreeSingletons();
  JobHooks = DefaultJobHooks();
  MainSynchronizer = nullptr;
  ::unsetenv("TWDV_APP_DIR");
}

bool TEngineFixture::WaitIdle(std::chrono::milliseconds Timeout) {
  const auto Deadline = std::chrono::steady_clock::now() + Timeout;
  bool Idle = false;
  // The predicate stores its last idle check in Idle, so the caller can tell a reached idle state
  // from a passed deadline. The deadline is only checked when WaitUntil calls the predicate.
  Sync->WaitUntil([&] {
    Idle = EngineIdle();
    return Idle || std::chrono::steady_clock::now() > Deadline;
  });
  return Idle;
}

bool TEngineFixture::WaitThreadEnd(std::chrono::milliseconds Timeout) {
  const auto Deadline = std::chrono::steady_clock::now() + Timeout;
  bool Ended = false;
  Sync->WaitUntil([&] {
    Ended = TThread::Running() == 0;
    return Ended || std::chrono::steady_clock::now() > Deadline;
  });
  return Ended;
}
