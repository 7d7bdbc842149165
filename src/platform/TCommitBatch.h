#pragma once
// Bookkeeping shared by the back ends that commit moves in batches.
//
// A move request copies its data to free clusters at once, without a flush,
// and the back end answers every later request from its own state as if the
// move were on disk. The disk catches up in a commit: flush the data, mark the
// targets used, rewrite each touched file's pointers once, flush, free the old
// clusters, flush. Until that commit is on disk the old clusters stay in use,
// so no later request can overwrite data that the on-disk pointers still name.
//
// TCommitBatch decides when a batch is due; TCommitClock commits a batch that
// has waited too long even when no further request comes.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

struct TCommitLimits {
  // Commit when the data copied by pending requests reaches this many bytes.
  std::int64_t MaxPendingBytes = 64LL << 20;
  // Commit when the oldest pending request is this old.
  std::chrono::milliseconds MaxAge{1000};
  // Commit when the clusters that pending requests will free exceed this share
  // of the clusters free now (1/FreeShare): they are invisible to free-space
  // searches until committed, and a job finds less room without them (on a
  // 4,000-file FAT32 image a quarter left three times the fragmented files of
  // unbatched moves; a sixteenth about as many, at the same speed).
  std::int64_t FreeShare = 16;
  // Batching off: every request is committed before it answers (the slow, old order).
  bool Batch = true;
};

class TCommitBatch {
 public:
  using TClock = std::chrono::steady_clock;

  explicit TCommitBatch(TCommitLimits Limits = {}) : Limits(Limits) {}

  const TCommitLimits& Settings() const { return Limits; }
  void SetLimits(const TCommitLimits& Value) { Limits = Value; }

  bool Empty() const { return Requests == 0; }
  std::int64_t PendingRequests() const { return Requests; }
  std::int64_t PendingBytes() const { return Bytes; }
  std::int64_t PendingFreeClusters() const { return FreeClusters; }
  TClock::time_point Oldest() const { return Started; }

  // A request joined the batch: Bytes copied, FreedClusters to free at commit.
  void Add(std::int64_t CopiedBytes, std::int64_t FreedClusters) {
    if (Requests++ == 0) Started = TClock::now();
    Bytes += CopiedBytes;
    FreeClusters += FreedClusters;
  }
  void Clear() { Requests = Bytes = FreeClusters = 0; }

  // Whether the batch must be committed now, given the clusters free at present.
  bool Due(std::int64_t FreeNow, TClock::time_point Now = TClock::now()) const {
    if (Requests == 0) return false;
    if (!Limits.Batch) return true;
    if (Bytes >= Limits.MaxPendingBytes) return true;
    if (Now - Started >= Limits.MaxAge) return true;
    return Limits.FreeShare > 0 && FreeClusters * Limits.FreeShare > FreeNow;
  }

 private:
  TCommitLimits Limits;
  std::int64_t Requests = 0;
  std::int64_t Bytes = 0;
  std::int64_t FreeClusters = 0;
  TClock::time_point Started{};
};

// Runs Commit on a thread of its own once an armed deadline passes. The back
// end arms it when a batch starts and disarms it when the batch is committed;
// Commit takes the back end's own lock and commits whatever is pending then.
// Declare it as the back end's last member so that it stops first.
class TCommitClock {
 public:
  explicit TCommitClock(std::function<void()> Commit);
  ~TCommitClock();
  TCommitClock(const TCommitClock&) = delete;
  TCommitClock& operator=(const TCommitClock&) = delete;

  void Arm(TCommitBatch::TClock::time_point Deadline);
  void Disarm();

 private:
  void Run();

  std::function<void()> Commit;
  std::mutex Lock;
  std::condition_variable Wake;
  bool Armed = false;
  bool Stopping = false;
  TCommitBatch::TClock::time_point Deadline{};
  std::thread Worker;
};
