#include "platform/TQueueSynchronizer.h"

namespace {

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Looks at Ready until it holds or Limit has passed. No yielding: a yield can
// hand the processor away for a whole time slice, far longer than the spin.
template <typename TReady>
bool SpinFor(std::chrono::microseconds Limit, TReady Ready) {
  if (Limit.count() <= 0) return Ready();
  const auto Until = std::chrono::steady_clock::now() + Limit;
  for (int K = 0;; ++K) {
    if (Ready()) return true;
    if (K % 16 == 15 && std::chrono::steady_clock::now() >= Until) return false;
    Pause();
  }
}

}  // namespace

TQueueSynchronizer::TQueueSynchronizer() : MainThread(std::this_thread::get_id()) {}

void TQueueSynchronizer::Synchronize(const std::function<void()>& Fn) {
  if (IsMainThread()) {
    Fn();
    return;
  }
  auto Call = std::make_shared<TCall>();
  Call->Fn = Fn;
  {
    std::lock_guard<std::mutex> Guard(Lock);
    Queue.push_back(Call);
    Queued.fetch_add(1, std::memory_order_release);
  }
  Arrived.notify_all();
  auto Done = [&] { return Call->Done.load(std::memory_order_acquire); };
  // Spinning pays only while the main thread is awake to answer.
  if (!(MainSpinning.load(std::memory_order_acquire) && SpinFor(WorkerSpin, Done))) {
    std::unique_lock<std::mutex> Guard(Lock);
    Finished.wait(Guard, Done);
  }
  // An error raised by the handler travels back to the worker, as it would
  // through the toolkit's synchronise call.
  if (Call->Error) std::rethrow_exception(Call->Error);
}

int TQueueSynchronizer::ProcessMessages() {
  int Count = 0;
  for (;;) {
    std::shared_ptr<TCall> Call;
    {
      std::lock_guard<std::mutex> Guard(Lock);
      if (Queue.empty()) break;
      Call = Queue.front();
      Queue.pop_front();
      Queued.fetch_sub(1, std::memory_order_relaxed);
    }
    try {
      Call->Fn();
    } catch (...) {
      Call->Error = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> Guard(Lock);
      Call->Done.store(true, std::memory_order_release);
    }
    Finished.notify_all();
    ++Count;
  }
  if (Count > 0) LastRan = std::chrono::steady_clock::now();
  return Count;
}

int TQueueSynchronizer::ProcessMessagesFor(std::chrono::milliseconds Timeout) {
  // Shortly after a hand-over the next one tends to follow: spin for it.
  auto Waiting = [&] { return Queued.load(std::memory_order_acquire) > 0; };
  const auto Since =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - LastRan);
  bool Came = false;
  if (Since < MainSpin) {
    MainSpinning.store(true, std::memory_order_release);
    Came = SpinFor(MainSpin - Since, Waiting);
    MainSpinning.store(false, std::memory_order_release);
  }
  if (!Came) {
    std::unique_lock<std::mutex> Guard(Lock);
    Arrived.wait_for(Guard, Timeout, [&] { return !Queue.empty(); });
  }
  return ProcessMessages();
}

void TQueueSynchronizer::WaitUntil(const std::function<bool()>& Done, std::chrono::milliseconds Step) {
  for (;;) {
    ProcessMessages();
    if (Done()) {
      ProcessMessages();
      return;
    }
    ProcessMessagesFor(Step);
  }
}
