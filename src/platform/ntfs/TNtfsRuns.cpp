#include "platform/ntfs/TNtfsRuns.h"

#include <algorithm>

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
  Pieces = ClipRuns(Runs, Vcn, Vcn + Count - 1);
  std::int64_t Covered = 0;
  for (const TNtfsRun& P : Pieces) {
    if (P.Lcn < 0) return false;
    Covered += P.Length;
  }
  return Count > 0 && Covered == Count;
}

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
  if (!Placed) Result.push_back({Vcn, Lcn, Count});
  return JoinRuns(Result);
}
