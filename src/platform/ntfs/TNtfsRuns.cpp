/*
 * Runlist operations on TNtfsRun values. JoinRuns merges neighbours, ClipRuns cuts runs to a Vcn
 * window, AllocatedPieces checks a window for holes and gaps, and RemapRuns splices a new Lcn
 * range in and joins the result again. The cluster-set functions ignore Vcn: NormalisedClusters
 * turns a list into sorted, disjoint Lcn runs, SubtractClusters walks two such lists in one pass,
 * and CommonClusters is A minus (A minus B).
 */
#include "platform/ntfs/TNtfsRuns.h"

#include <algorithm>

// Runs join only when their Vcns meet and they are both holes or the Lcns continue. {0,100,4} and
// {4,104,2} become {0,100,6}; {4,200,2} stays separate.
std::vector<TNtfsRun> JoinRuns(const std::vector<TNtfsRun>& Runs) {
  std::vector<TNtfsRun> Joined;
  for (const TNtfsRun& R : Runs) {
    if (R.Length <= 0) continue;
    if (!Joined.empty()) {
      TNtfsRun& Last = Joined.back();
      const bool BothHoles = Last.Lcn < 0 && R.Lcn < 0;
      const bool FollowsOn = Last.Lcn >= 0 && R.Lcn == Last.Lcn + Last.Length;
      if (Last.Vcn + Last.Length == R.Vcn && (BothHoles || FollowsOn)) {
        Last.Length += R.Length;
        continue;
      }
    }
    Joined.push_back(R);
  }
  return Joined;
}

// LastVcn is inclusive, hence the +1. A cut run keeps its hole, or has its Lcn shifted by the part
// cut off: {10,500,10} clipped to [12,15] gives {12,502,4}.
std::vector<TNtfsRun> ClipRuns(const std::vector<TNtfsRun>& Runs, std::int64_t FirstVcn,
                               std::int64_t LastVcn) {
  std::vector<TNtfsRun> Clipped;
  for (const TNtfsRun& R : Runs) {
    const std::int64_t Start = std::max(R.Vcn, FirstVcn);
    const std::int64_t End = std::min(R.Vcn + R.Length, LastVcn + 1);
    if (Start >= End) continue;
    Clipped.push_back({Start, R.Lcn < 0 ? -1 : R.Lcn + (Start - R.Vcn), End - Start});
  }
  return Clipped;
}

bool AllocatedPieces(const std::vector<TNtfsRun>& Runs, std::int64_t Vcn, std::int64_t Count,
                     std::vector<TNtfsRun>& Pieces) {
  // Pieces is filled even when the answer is false.
  Pieces = ClipRuns(Runs, Vcn, Vcn + Count - 1);
  std::int64_t Covered = 0;
  for (const TNtfsRun& P : Pieces) {
    if (P.Lcn < 0) return false;
    Covered += P.Length;
  }
  // A gap between runs leaves Covered short of Count. Count 0 or less is always false.
  return Count > 0 && Covered == Count;
}

// Runs wholly before or after the range are copied. The overlapped ones keep their head and tail,
// with the new run placed between them. Example: {0,100,10} remapped at Vcn 3, Count 2, to Lcn 500
// gives {0,100,3},{3,500,2},{5,105,5}.
std::vector<TNtfsRun> RemapRuns(const std::vector<TNtfsRun>& Runs, std::int64_t Vcn, std::int64_t Count,
                                std::int64_t Lcn) {
  std::vector<TNtfsRun> Result;
  const std::int64_t To = Vcn + Count;
  bool Placed = false;
  for (const TNtfsRun& R : Runs) {
    const std::int64_t End = R.Vcn + R.Length;
    if (End <= Vcn || R.Vcn >= To) {
      if (R.Vcn >= To && !Placed) {
        Result.push_back({Vcn, Lcn, Count});
        Placed = true;
      }
      Result.push_back(R);
      continue;
    }
    if (R.Vcn < Vcn) Result.push_back({R.Vcn, R.Lcn < 0 ? -1 : R.Lcn, Vcn - R.Vcn});
    if (!Placed) {
      Result.push_back({Vcn, Lcn, Count});
      Placed = true;
    }
    if (End > To) Result.push_back({To, R.Lcn < 0 ? -1 : R.Lcn + (To - R.Vcn), End - To});
  }
  // A range past every run is appended at the end.
  if (!Placed) Result.push_back({Vcn, Lcn, Count});
  return JoinRuns(Result);
}

namespace {

// Sorted by Lcn, overlapping and touching runs joined, holes and empty runs dropped.
std::vector<TNtfsRun> NormalisedClusters(std::vector<TNtfsRun> Runs) {
  std::erase_if(Runs, [](const TNtfsRun& R) { return R.Lcn < 0 || R.Length <= 0; });
  std::sort(Runs.begin(), Runs.end(), [](const TNtfsRun& X, const TNtfsRun& Y) { return X.Lcn < Y.Lcn; });
  std::vector<TNtfsRun> Out;
  for (const TNtfsRun& R : Runs) {
    // max is needed because a run may lie wholly inside the one before it. The Vcn of the result
    // is always 0.
    if (!Out.empty() && R.Lcn <= Out.back().Lcn + Out.back().Length)
      Out.back().Length = std::max(Out.back().Length, R.Lcn + R.Length - Out.back().Lcn);
    else
      Out.push_back({0, R.Lcn, R.Length});
  }
  return Out;
}

}  // namespace

// J only moves forward: A is sorted, so a B run that ends at or before From cannot touch any later
// A run. Example: A {100,10} minus B {103,2} gives {100,3} and {105,5}.
std::vector<TNtfsRun> SubtractClusters(std::vector<TNtfsRun> A, std::vector<TNtfsRun> B) {
  A = NormalisedClusters(std::move(A));
  B = NormalisedClusters(std::move(B));
  std::vector<TNtfsRun> Out;
  std::size_t J = 0;
  for (const TNtfsRun& R : A) {
    std::int64_t From = R.Lcn;
    const std::int64_t To = R.Lcn + R.Length;
    while (J < B.size() && B[J].Lcn + B[J].Length <= From) ++J;
    // Each B run that starts inside R cuts the part before it and moves From past it, until R is
    // used up.
    for (std::size_t K = J; K < B.size() && B[K].Lcn < To && From < To; ++K) {
      if (B[K].Lcn > From) Out.push_back({0, From, B[K].Lcn - From});
      From = std::max(From, B[K].Lcn + B[K].Length);
    }
    if (From < To) Out.push_back({0, From, To - From});
  }
  return Out;
}

// Taking from A what lies outside B leaves the clusters in both.
std::vector<TNtfsRun> CommonClusters(const std::vector<TNtfsRun>& A, const std::vector<TNtfsRun>& B) {
  return SubtractClusters(A, SubtractClusters(A, B));
}
