#pragma once
// Hand-over of work from a worker thread to the user-interface thread. The
// worker calls Synchronize and blocks until the function has run on the
// user-interface thread; called on that thread itself, it runs at once.

#include <functional>

class ISynchronizer {
 public:
  virtual ~ISynchronizer() = default;
  virtual void Synchronize(const std::function<void()>& Fn) = 0;
};
