#pragma once
// A synchronizer for programs without a window toolkit (the command line, the
// tests): the thread that created it is the user-interface thread and drains
// the queue while it waits, so a worker blocked in a hand-over never deadlocks
// against a main thread waiting for the worker.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/ISynchronizer.h"

class TQueueSynchronizer : public ISynchronizer {
 public:
  TQueueSynchronizer();
  void Synchronize(const std::function<void()>& Fn) override;

  // Runs every queued hand-over; returns how many ran. User-interface thread only.
  int ProcessMessages();
  // Drains the queue until Done() holds, sleeping briefly between checks.
  void WaitUntil(const std::function<bool()>& Done,
                 std::chrono::milliseconds Step = std::chrono::milliseconds(1));
  // Waits up to Timeout for a hand-over to arrive, then runs what is queued.
  int ProcessMessagesFor(std::chrono::milliseconds Timeout);

  bool IsMainThread() const { return std::this_thread::get_id() == MainThread; }

 private:
  struct TCall {
    std::function<void()> Fn;
    bool Done = false;
    std::exception_ptr Error;
  };
  std::thread::id MainThread;
  std::mutex Lock;
  std::condition_variable Arrived;
  std::condition_variable Finished;
  std::deque<std::shared_ptr<TCall>> Queue;
};
