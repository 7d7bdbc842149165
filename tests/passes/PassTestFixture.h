#pragma once
// The defragment and optimise jobs on a small simulated volume (NTFS-like with
// MFT records, or FAT-like and walked), with a drive map of one cluster per
// block, fake power and privileges, and a record of the events in order.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/TWunit_Analyzer.h"
#include "map/TMapImage.h"
#include "platform/IPower.h"
#include "platform/IPrivileges.h"
#include "platform/sim/TSimMftRecords.h"
#include "testutil/TEngineFixture.h"
#include "testutil/TFakeMains.h"

enum class TJob { Defrag, FastDefrag, Optimize, FastOptimize };
enum class TFs { Ntfs, Fat };

using TRuns = std::vector<std::pair<std::int64_t, std::int64_t>>;  // (Lcn, Length)

// The simulated volume with hooks into the requests the passes send.
class TPassVolume : public TSimVolume {
 public:
  using TSimVolume::TSimVolume;
  // After every move that succeeded (worker thread).
  std::function<void()> AfterMove;
  // Before every file open, with the path asked for (worker thread).
  std::function<void(const std::string&)> BeforeOpen;
  // Retrieval requests on this file raise an error while set.
  std::string RaiseOnRetrieval;
  // Move requests refused, counted (each one a request that did not succeed).
  int Refused = 0;

  THandle CreateFile(const std::string& Path, std::uint32_t Access, std::uint32_t Share,
                     std::uint32_t Disposition, std::uint32_t Flags) override;
  std::uint32_t GetRetrievalPointers(THandle File, std::int64_t StartingVcn, void* Out,
                                     std::uint32_t OutSize) override;
  std::uint32_t MoveFile(THandle Volume, const MOVE_FILE_DATA& Data) override;

 private:
  std::map<THandle, std::string> OpenPaths;
};

class TFakePassPrivileges : public IPrivileges {
 public:
  bool HasBackupPrivilege() override { return true; }
  bool AdjustBackupPrivilege(bool, bool* WasEnabled) override {
    if (WasEnabled) *WasEnabled = false;
    return true;
  }
};

class TPassFixture : public TEngineFixture {
 protected:
  static constexpr std::uint32_t Total = 4096;
  static constexpr std::int32_t PerRow = 64;

  void SetUp() override;
  void TearDown() override;

  // A fresh volume whose clusters are all in use until Free is called.
  void Make(TFs Fs);
  TSimNode& Add(const std::string& Path, const TRuns& Runs, std::uint64_t Size = 0);
  void Free(std::int64_t First, std::int64_t Length) { Disk->MarkUsed(First, Length, false); }
  // Attaches the MFT records (NTFS) and opens the volume.
  void Open();
  // Sets the mode flags as the job's command does, runs the job and waits for its end.
  void Run(TJob Job);

  // A fresh analysis-only job on the volume as it stands.
  void Analyze();
  // For each cluster, whether the map shows its block in the free-space colour.
  std::vector<bool> FreeBlocks() const;
  // (Vcn, Lcn, Length) of a file's extents now.
  static std::vector<std::vector<std::int64_t>> ExtentsOf(const TSimNode& Node);
  std::vector<std::vector<std::int64_t>> MovesDone() const;
  // The colour in the middle of the block that shows Cluster.
  TColor BlockColor(std::int64_t Cluster) const;
  // The events of the last job, consecutive progress reports folded into one "progress".
  std::vector<std::string> FoldedEvents() const;
  // Progress reports made after the pass's start event.
  std::vector<std::int32_t> PassProgress() const;
  std::vector<std::chrono::steady_clock::time_point> PassProgressTimes() const;

  std::unique_ptr<TPassVolume> Disk;
  std::unique_ptr<TSimMftRecords> Records;
  TMapImage Image;
  TFakeMains FakePower;
  TFakePassPrivileges FakePrivileges;
  std::vector<std::string> Events;
  std::vector<std::pair<std::int32_t, std::chrono::steady_clock::time_point>>
      Reports;  // -1 marks the pass's start
  // Runs on the user-interface thread when the pass's start event fires.
  std::function<void()> AtPassStart;
};
