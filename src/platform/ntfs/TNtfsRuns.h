#pragma once
// Runlist arithmetic of the NTFS back end, kept apart from the library so that
// it can be tested on its own.

#include <cstdint>
#include <vector>

struct TNtfsRun {
  std::int64_t Vcn = 0;
  std::int64_t Lcn = -1;  // -1: a hole
  std::int64_t Length = 0;
  bool operator==(const TNtfsRun&) const = default;
};

// Runs with [Vcn, Vcn+Count) replaced by [Lcn, Lcn+Count), adjacent runs
// joined (holes with holes, clusters that follow on). The caller has checked
// that the range is allocated and inside the runs.
std::vector<TNtfsRun> RemapRuns(const std::vector<TNtfsRun>& Runs, std::int64_t Vcn, std::int64_t Count,
                                std::int64_t Lcn);

// Joins adjacent runs and drops empty ones.
std::vector<TNtfsRun> JoinRuns(const std::vector<TNtfsRun>& Runs);

// The part of Runs inside [FirstVcn, LastVcn] (inclusive), runs cut at both ends.
std::vector<TNtfsRun> ClipRuns(const std::vector<TNtfsRun>& Runs, std::int64_t FirstVcn,
                               std::int64_t LastVcn);

// The allocated pieces of Runs inside [Vcn, Vcn+Count), as (Lcn, Length) in Vcn
// order; false when the range holds a hole or reaches past the runs.
bool AllocatedPieces(const std::vector<TNtfsRun>& Runs, std::int64_t Vcn, std::int64_t Count,
                     std::vector<TNtfsRun>& Pieces);

// Cluster sets as runs (only Lcn and Length count): the clusters of A that are
// not in B, as sorted runs with neighbours joined; Vcn of the result is 0.
std::vector<TNtfsRun> SubtractClusters(std::vector<TNtfsRun> A, std::vector<TNtfsRun> B);
// The clusters in both A and B, as SubtractClusters gives them.
std::vector<TNtfsRun> CommonClusters(const std::vector<TNtfsRun>& A, const std::vector<TNtfsRun>& B);
