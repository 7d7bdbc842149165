#pragma once
// The engine's hand-over for the desktop program: a worker's call runs on the
// Qt main thread through a blocking queued call while the worker waits. On the
// main thread itself the call runs at once (a blocking queued call to one's own
// thread would deadlock). An exception of the handler is carried back to the
// worker instead of crossing Qt's event dispatch.

#include <QObject>
#include <atomic>

#include "platform/ISynchronizer.h"

class TQtSynchronizer : public ISynchronizer {
 public:
  // Create it on the main thread.
  TQtSynchronizer();
  void Synchronize(const std::function<void()>& Fn) override;
  // Hand-overs run so far, for measuring.
  long long Count() const { return Calls; }
  // Runs on the main thread after every hand-over (the window repaints its map).
  std::function<void()> AfterCall;

 private:
  QObject Context;
  std::atomic<long long> Calls{0};
};
