/*
 * Runs each TThread body on a detached std::thread that holds a shared_ptr to its TThread, so the
 * object lives until the body returns even if every handle is dropped. Run publishes the kernel
 * thread id, then the body's result and Done, each under Lock and followed by a notify on Changed.
 * The waits, SetAffinityAll and SetPriority read that state under the same lock. LiveCount counts
 * threads from Create until their Run ends.
 */
#include "platform/TWThreads.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

std::atomic<int> TThread::FailCreations{0};
std::atomic<int> TThread::LiveCount{0};

std::shared_ptr<TThread> TThread::Create(std::function<int()> Body) {
  // While FailCreations is positive, each call uses up one and returns null without starting a
  // thread.
  if (FailCreations.load() > 0) {
    --FailCreations;
    return nullptr;
  }
  std::shared_ptr<TThread> Self(new TThread());
  ++LiveCount;
  try {
    // The thread keeps its own reference: dropping the handle never ends it.
    std::thread([Self, Body = std::move(Body)] { Self->Run(Body); }).detach();
  } catch (const std::system_error&) {
    // Undo the count taken before the start, since no Run will ever decrement it.
    --LiveCount;
    return nullptr;
  }
  return Self;
}

TThread::~TThread() = default;

void TThread::Run(const std::function<int()>& Body) {
  {
    std::lock_guard<std::mutex> Guard(Lock);
    ThreadId = static_cast<int>(::syscall(SYS_gettid));
  }
  Changed.notify_all();
  const int Value = Body();
  {
    std::lock_guard<std::mutex> Guard(Lock);
    Result = Value;
    Done = true;
  }
  Changed.notify_all();
  --LiveCount;
}

void TThread::WaitFor() {
  std::unique_lock<std::mutex> Guard(Lock);
  Changed.wait(Guard, [&] { return Done; });
}

bool TThread::WaitFor(std::uint32_t Milliseconds) {
  std::unique_lock<std::mutex> Guard(Lock);
  return Changed.wait_for(Guard, std::chrono::milliseconds(Milliseconds), [&] { return Done; });
}

bool TThread::Finished() {
  std::lock_guard<std::mutex> Guard(Lock);
  return Done;
}

int TThread::WaitForId() {
  std::unique_lock<std::mutex> Guard(Lock);
  Changed.wait(Guard, [&] { return ThreadId != 0 || Done; });
  // Once Done is set the id is reported as 0, so callers never act on a kernel id that may already
  // belong to another thread.
  return Done ? 0 : ThreadId;
}

bool TThread::SetAffinityAll() {
  const int Id = WaitForId();
  if (Id == 0) return false;
  cpu_set_t Set;
  CPU_ZERO(&Set);
  const long Count = ::sysconf(_SC_NPROCESSORS_CONF);
  for (long K = 0; K < Count && K < CPU_SETSIZE; ++K) CPU_SET(static_cast<int>(K), &Set);
  return ::sched_setaffinity(Id, sizeof(Set), &Set) == 0;
}

bool TThread::SetPriority(int Priority) {
  const int Id = WaitForId();
  if (Id == 0) return false;
  // Raising a priority needs privileges; without them the thread keeps its value.
  return ::setpriority(PRIO_PROCESS, static_cast<id_t>(Id), NiceForPriority(Priority)) == 0;
}

int NiceForPriority(int Priority) {
  errno = 0;
  // Relative to the main thread (whose id is the process id), not to the calling thread.
  const int Base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
  int Offset = 0;
  switch (Priority) {
    case -1:
      Offset = 5;
      break;
    case 1:
      Offset = -3;
      break;
    case 2:
      Offset = -10;
      break;
    default:
      Offset = 0;
      break;
  }
  // Example: a main-thread nice of 0 with priority 2 gives -10; a base of -15 gives -25, clamped
  // to -20; a base of 18 with priority -1 gives 23, clamped to 19.
  int Nice = Base + Offset;
  if (Nice < -20) Nice = -20;
  if (Nice > 19) Nice = 19;
  return Nice;
}

bool SetProcessPriority(int Nice) {
  return ::setpriority(PRIO_PROCESS, 0, Nice) == 0;
}

void SleepMs(std::uint32_t Milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
}

std::uint32_t GetTickCount() {
  using namespace std::chrono;
  // Truncated to 32 bits, so the value wraps about every 49.7 days.
  return static_cast<std::uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
