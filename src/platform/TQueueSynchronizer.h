#pragma once
// A synchronizer for programs without a window toolkit (the command line, the
// tests): the thread that created it is the user-interface thread and drains
// the queue while it waits, so a worker blocked in a hand-over never deadlocks
// against a main thread waiting for the worker.
//
// A hand-over that sleeps on both sides costs two wake-ups through the
// scheduler. On request (SetSpin) the main thread, shortly after it has run a
// hand-over, spins briefly for the next one, and a worker that finds it
// spinning spins for its answer too; only when the spin runs out do they
// sleep. That pays on an idle machine with a free core; the engine hands its
// drawings over in batches anyway.

#include <atomic>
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

  // How long each side spins before it sleeps (zero, the default: sleep at once).
  void SetSpin(std::chrono::microseconds Worker, std::chrono::microseconds Main) {
    WorkerSpin = Worker;
    MainSpin = Main;
  }

 private:
  struct TCall {
    std::function<void()> Fn;
    std::atomic<bool> Done{false};
    std::exception_ptr Error;
  };
  // Off unless asked for: on a loaded machine (bench/handover.cpp) the spin
  // cost more than the sleep it saves.
  std::chrono::microseconds WorkerSpin{0};
  std::chrono::microseconds MainSpin{0};
  std::atomic<int> Queued{0};                       // hand-overs in Queue
  std::atomic<bool> MainSpinning{false};            // the main thread spins for the next hand-over
  std::chrono::steady_clock::time_point LastRan{};  // the last hand-over run (main thread only)
  std::thread::id MainThread;
  std::mutex Lock;
  std::condition_variable Arrived;
  std::condition_variable Finished;
  std::deque<std::shared_ptr<TCall>> Queue;
};
