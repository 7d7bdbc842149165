#pragma once
// Threads for the engine: a worker runs at once when created; its handle can
// be waited for, given a priority and an affinity, and dropped ("closed")
// without ending the thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class TThread {
 public:
  // Starts Body on a new thread; nullptr when the system cannot create one.
  static std::shared_ptr<TThread> Create(std::function<int()> Body);

  // Blocks until the body has returned.
  void WaitFor();
  bool WaitFor(std::uint32_t Milliseconds);
  bool Finished();
  // Every processor.
  bool SetAffinityAll();
  // -1 below normal, 0 normal, 1 above normal, 2 highest: a nice value of the thread.
  bool SetPriority(int Priority);
  int ReturnValue() const { return Result; }

  // Threads whose body has not yet returned.
  static int Running() { return LiveCount.load(); }

  // Tests make the next creations fail to reach the refusal branches.
  static std::atomic<int> FailCreations;

 private:
  static std::atomic<int> LiveCount;

 public:
  ~TThread();

 private:
  TThread() = default;
  void Run(const std::function<int()>& Body);
  int WaitForId();

  std::mutex Lock;
  std::condition_variable Changed;
  int ThreadId = 0;  // kernel id, known once the thread runs
  bool Done = false;
  int Result = 0;
};

using TThreadHandle = std::shared_ptr<TThread>;

// Nice value for an engine priority (-1, 0, 1, 2), relative to the process's.
int NiceForPriority(int Priority);
// The process's scheduling class for the engine's process-priority setting.
bool SetProcessPriority(int Nice);
// Blocks the calling thread.
void SleepMs(std::uint32_t Milliseconds);
// Milliseconds of a steady clock, wrapping like a 32-bit tick count.
std::uint32_t GetTickCount();
