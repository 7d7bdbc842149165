#pragma once
// The engine's singletons over a simulated volume, with a queue synchronizer
// drained by the test's thread and a program folder of its own.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "engine/TWunit_Analyzer.h"
#include "engine/TWunit_Kernel.h"
#include "engine/TWunit_Volume.h"
#include "platform/TQueueSynchronizer.h"
#include "platform/sim/TSimVolume.h"
#include "testutil/TTempDir.h"

class TEngineFixture : public ::testing::Test {
 protected:
  // Geometry of the simulated volume; override before SetUp runs.
  virtual TSimGeometry MakeGeometry() { return {}; }
  void SetUp() override;
  void TearDown() override;

  // Drains hand-overs until the engine is idle (no thread, not busy) or the
  // timeout passes; false on timeout.
  bool WaitIdle(std::chrono::milliseconds Timeout = std::chrono::seconds(30));
  // Waits until no engine thread runs any more.
  bool WaitThreadEnd(std::chrono::milliseconds Timeout = std::chrono::seconds(30));

  TTempDir AppDir;
  std::unique_ptr<TSimVolume> Sim;
  std::unique_ptr<TQueueSynchronizer> Sync;
};
