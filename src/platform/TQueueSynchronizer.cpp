#include "platform/TQueueSynchronizer.h"

TQueueSynchronizer::TQueueSynchronizer() : MainThread(std::this_thread::get_id()) {}

void TQueueSynchronizer::Synchronize(const std::function<void()>& Fn) {
  if (IsMainThread()) {
    Fn();
    return;
  }
  auto Call = std::make_shared<TCall>();
  Call->Fn = Fn;
  std::unique_lock<std::mutex> Guard(Lock);
  Queue.push_back(Call);
  Arrived.notify_all();
  Finished.wait(Guard, [&] { return Call->Done; });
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
    }
    try {
      Call->Fn();
    } catch (...) {
      Call->Error = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> Guard(Lock);
      Call->Done = true;
    }
    Finished.notify_all();
    ++Count;
  }
  return Count;
}

int TQueueSynchronizer::ProcessMessagesFor(std::chrono::milliseconds Timeout) {
  {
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
