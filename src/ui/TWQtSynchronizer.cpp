/*
 * Runs Fn on the thread of Context, directly when already there, otherwise through a blocking
 * queued call whose exceptions come back through Error.
 */
#include "ui/TWQtSynchronizer.h"

#include <QThread>
#include <exception>

TQtSynchronizer::TQtSynchronizer() = default;

void TQtSynchronizer::Synchronize(const std::function<void()>& Fn) {
  // Counted on both paths, before Fn runs.
  ++Calls;
  if (QThread::currentThread() == Context.thread()) {
    Fn();
    if (AfterCall) AfterCall();
    return;
  }
  std::exception_ptr Error;
  QMetaObject::invokeMethod(
      &Context,
      [&] {
        try {
          Fn();
          if (AfterCall) AfterCall();
        } catch (...) {
          Error = std::current_exception();
        }
      },
      Qt::BlockingQueuedConnection);
  if (Error) std::rethrow_exception(Error);
}
