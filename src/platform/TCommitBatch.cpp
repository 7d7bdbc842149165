#include "platform/TCommitBatch.h"

#include <utility>

TCommitClock::TCommitClock(std::function<void()> CommitFn) : Commit(std::move(CommitFn)) {
  Worker = std::thread([this] { Run(); });
}

TCommitClock::~TCommitClock() {
  {
    std::lock_guard<std::mutex> Guard(Lock);
    Stopping = true;
  }
  Wake.notify_all();
  Worker.join();
}

void TCommitClock::Arm(TCommitBatch::TClock::time_point When) {
  {
    std::lock_guard<std::mutex> Guard(Lock);
    if (Armed && Deadline <= When) return;
    Armed = true;
    Deadline = When;
  }
  Wake.notify_all();
}

void TCommitClock::Disarm() {
  std::lock_guard<std::mutex> Guard(Lock);
  Armed = false;
}

void TCommitClock::Run() {
  std::unique_lock<std::mutex> Guard(Lock);
  for (;;) {
    if (Stopping) return;
    if (!Armed) {
      Wake.wait(Guard);
      continue;
    }
    if (Wake.wait_until(Guard, Deadline) != std::cv_status::timeout) continue;
    if (!Armed || Stopping || TCommitBatch::TClock::now() < Deadline) continue;
    Armed = false;
    // Commit takes the back end's lock, which may be held by a request that is
    // arming this clock: never hold ours meanwhile.
    Guard.unlock();
    Commit();
    Guard.lock();
  }
}
