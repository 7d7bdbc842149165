#pragma once
// The update check: one request at start-up that posts the program's version
// to the product site's "/version/" and tells the main window when the site
// answers that a newer version exists. Silent in every other case.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

// The two messages of the checker, as numbered for the main window.
constexpr std::uint32_t WM_UPDATE_AVAILABLE = 5081;
constexpr std::uint32_t WM_UPDATE_FINISHED = 5083;

// What the main window implements. Both calls come on the checker's thread;
// neither may destroy the checker (hand them over to the main thread).
class IUpdateNotify {
 public:
  virtual ~IUpdateNotify() = default;
  // WM_UPDATE_AVAILABLE: the site answered "newversion". The checker waits until it returns.
  virtual void UpdateAvailable() = 0;
  // WM_UPDATE_FINISHED: the checker has released its resources; always the last call.
  virtual void UpdateFinished() = 0;
};

// The product site's host (with an optional port, no scheme): [General]
// UpdateHost of config.ini when present, else the build's TWDV_UPDATE_HOST,
// empty by default. Empty means no request at all.
std::string UpdateHost();

class THTTPUpdate {
 public:
  // A request that takes longer than this from the checker's creation is abandoned.
  static constexpr std::chrono::milliseconds AbortInterval{5000};

  // Starts the check at once on a thread of its own.
  explicit THTTPUpdate(IUpdateNotify& Notify, std::string Host = UpdateHost());
  // Stops the check and waits for its thread.
  ~THTTPUpdate();
  THTTPUpdate(const THTTPUpdate&) = delete;
  THTTPUpdate& operator=(const THTTPUpdate&) = delete;

  // The main window's stop: the terminate request, and the request under way
  // is aborted at once. UpdateFinished still follows.
  void Terminate();
  // The body of the reply when the request succeeded with status 200, empty otherwise.
  std::string Reply() const;

 private:
  void Execute();

  IUpdateNotify& NotifyWindow;
  const std::string SiteHost;
  const std::chrono::steady_clock::time_point AbortAt;
  std::atomic<bool> Terminated{false};
  mutable std::mutex Lock;
  void* Request = nullptr;  // the request under way (a curl multi handle), under Lock
  std::string ReplyText;    // under Lock
  std::thread Worker;
};
