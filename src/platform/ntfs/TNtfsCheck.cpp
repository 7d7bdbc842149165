// The NTFS back end's check before its first move: one bit per cluster for
// what the records own, compared with $Bitmap.

#include "platform/ntfs/TNtfsCheck.h"

#include <cstring>

#include "platform/ntfs/TNtfsLib.h"
#include "platform/ntfs/TNtfsVolume.h"

namespace {

// Little-endian unsigned value of Count bytes, built from the last byte down so that it ends most
// significant: {0x34, 0x12} gives 0x1234, and Count 0 gives 0.
std::uint64_t LeBytes(const std::uint8_t* P, int Count) {
  std::uint64_t V = 0;
  for (int K = Count - 1; K >= 0; --K) V = (V << 8) | P[K];
  return V;
}

// Little-endian signed number of Count bytes (1..8).
std::int64_t SignedBytes(const std::uint8_t* P, int Count) {
  std::uint64_t V = LeBytes(P, Count);
  // Sign extension for short fields: Count 1 with byte 0xF0 has its top bit set, so every higher
  // bit is filled and the result is -16.
  if (Count < 8 && (P[Count - 1] & 0x80)) V |= ~std::uint64_t{0} << (8 * Count);
  return static_cast<std::int64_t>(V);
}

constexpr std::int64_t CheckBlockRecords = 1024;  // records read at once

}  // namespace

// Walks attributes from the offset at byte 20 up to the used size at byte 24, capped at Size. Each
// gives its type at 0, length at 4, non-resident flag at 8 and mapping-pairs offset at 32; each
// pair's first byte counts length bytes in its low nibble and offset bytes in its high one, and
// the offset is added to the previous Lcn: 0x21 0x10 0x00 0x04 is 16 clusters at 1024, and a
// following 0x11 0x08 0xF0 is 8 clusters at 1008.
bool ForEachRecordRun(const std::uint8_t* Record, std::size_t Size,
                      const std::function<void(std::int64_t, std::int64_t)>& Owns) {
  if (Size < 48) return false;
  const std::size_t InUse = std::min<std::size_t>(LeBytes(Record + 24, 4), Size);
  std::size_t At = LeBytes(Record + 20, 2);
  while (At + 8 <= InUse) {
    const std::uint8_t* A = Record + At;
    if (LeBytes(A, 4) == 0xFFFFFFFFu) return true;
    const std::size_t Length = LeBytes(A + 4, 4);
    // An attribute shorter than 16 bytes, not a multiple of 8, or running past the used size makes
    // the whole record malformed.
    if (Length < 16 || Length % 8 || At + Length > InUse) return false;
    if (A[8]) {  // non-resident
      if (Length < 64) return false;
      const std::size_t Pairs = LeBytes(A + 32, 2);
      // The pairs must start after the 64 bytes a non-resident header takes and before the
      // attribute ends.
      if (Pairs < 64 || Pairs >= Length) return false;
      std::int64_t Lcn = 0;
      for (std::size_t P = Pairs; P < Length && A[P] != 0;) {
        const int LengthBytes = A[P] & 0x0F, OffsetBytes = A[P] >> 4;
        if (LengthBytes == 0 || LengthBytes > 8 || OffsetBytes > 8 ||
            P + 1 + LengthBytes + OffsetBytes > Length)
          return false;
        const std::int64_t Run = SignedBytes(A + P + 1, LengthBytes);
        if (Run <= 0) return false;
        if (OffsetBytes) {  // no offset: a hole
          Lcn += SignedBytes(A + P + 1 + LengthBytes, OffsetBytes);
          if (Lcn < 0) return false;
          Owns(Lcn, Run);
        }
        P += 1 + LengthBytes + OffsetBytes;
      }
    }
    At += Length;
  }
  return false;  // no end marker
}

TMoveCheck TNtfsVolume::CheckBeforeMoves() {
  std::lock_guard<std::mutex> Guard(Lock);
  return CheckLocked();
}

TMoveCheck TNtfsVolume::CheckLocked() {
  // Computed once: every later call, from either entry point, returns the first result, refusals
  // included.
  if (Checked) return CheckResult;
  Checked = true;
  CheckResult = {};
  if (!Vol) {
    CheckResult = {Refused != TMoveRefusal::None ? Refused : TMoveRefusal::Damaged, MountMessage};
    return CheckResult;
  }
  if (ReadOnlyTarget) {
    CheckResult = {TMoveRefusal::ReadOnly, Path + " can only be read: nothing can be moved on it"};
    return CheckResult;
  }
  std::vector<std::string> Damage;
  // Damage found at mount is reported together with the scan's findings and skips the read-only
  // refusal below.
  if (!MountDamage.empty()) {
    Damage.push_back(MountDamage);
  } else if (NVolReadOnly(Vol)) {
    CheckResult = {TMoveRefusal::ReadOnly, Path + " is open for reading only"};
    return CheckResult;
  }
  if (Vol->flags & VOLUME_IS_DIRTY) Damage.push_back("the volume is marked dirty (scheduled for a check)");

  // Who owns each cluster: records the MFT's bitmap calls in use (Owned), and
  // records it calls free but whose header still says in use (Spare: never
  // freed as a leak, never blamed either).
  const std::int64_t Clusters = Vol->nr_clusters;
  std::vector<std::uint8_t> Owned(ClusterBitmap.size(), 0), Spare(ClusterBitmap.size(), 0);
  std::int64_t Unreadable = 0, FirstUnreadable = -1, PastEnd = 0, Twice = 0, MarkedFree = 0;
  std::int64_t TwiceCluster = -1, TwiceRecord = -1, FreeCluster = -1, FreeRecord = -1;
  const std::int64_t Size = Vol->mft_record_size;
  std::vector<std::uint8_t> Block(static_cast<std::size_t>(CheckBlockRecords * Size));
  for (std::int64_t First = 0; First < InitialisedRecords && Damage.size() < 8; First += CheckBlockRecords) {
    const std::int64_t Count = std::min(CheckBlockRecords, InitialisedRecords - First);
    // A short read of any block stops the scan and is reported once.
    if (ntfs_attr_pread(Vol->mft_na, First * Size, Count * Size, Block.data()) != Count * Size) {
      Damage.push_back("the MFT cannot be read");
      break;
    }
    for (std::int64_t K = 0; K < Count; ++K) {
      const std::int64_t Record = First + K;
      std::uint8_t* Bytes = Block.data() + K * Size;
      const bool Listed = RecordInUse(Record);
      // The fix-up rewrites the record inside Block, so the run walk below sees the repaired
      // bytes; the in-use flag here is the header's own and may disagree with RecordInUse.
      const bool Readable =
          std::memcmp(Bytes, "FILE", 4) == 0 &&
          ntfs_mst_post_read_fixup(reinterpret_cast<NTFS_RECORD*>(Bytes), static_cast<u32>(Size)) == 0 &&
          (reinterpret_cast<MFT_RECORD*>(Bytes)->flags & MFT_RECORD_IN_USE);
      if (!Readable) {
        // Only records RecordInUse lists count as damage; the post-increment keeps the first such
        // record.
        if (Listed && Unreadable++ == 0) FirstUnreadable = Record;
        continue;
      }
      std::vector<std::uint8_t>& Bits = Listed ? Owned : Spare;
      const bool Sound =
          ForEachRecordRun(Bytes, static_cast<std::size_t>(Size), [&](std::int64_t Lcn, std::int64_t Run) {
            // A run past the last cluster is counted for listed records only and is never marked
            // in either bitmap.
            if (Lcn + Run > Clusters) {
              PastEnd += Listed;
              return;
            }
            for (std::int64_t C = Lcn; C < Lcn + Run; ++C) {
              auto& Byte = Bits[static_cast<std::size_t>(C / 8)];
              const auto Mask = static_cast<std::uint8_t>(1u << (C % 8));
              // A duplicate is a cluster already set in Owned, by another record or by an earlier
              // run of this one; overlaps with Spare are not counted.
              if (Listed && (Byte & Mask) && Twice++ == 0) {
                TwiceCluster = C;
                TwiceRecord = Record;
              }
              if (Listed && !ClusterUsed(C) && MarkedFree++ == 0) {
                FreeCluster = C;
                FreeRecord = Record;
              }
              Byte |= Mask;
            }
          });
      // Malformed attributes in a listed record count with the unreadable ones.
      if (!Sound && Listed && Unreadable++ == 0) FirstUnreadable = Record;
    }
  }
  if (Unreadable)
    Damage.push_back(std::to_string(Unreadable) + " MFT records in use cannot be read (the first: record " +
                     std::to_string(FirstUnreadable) + ")");
  if (PastEnd) Damage.push_back(std::to_string(PastEnd) + " runs of files reach past the volume's end");
  if (MarkedFree)
    Damage.push_back(std::to_string(MarkedFree) +
                     " clusters that files own are marked free in $Bitmap (the first: cluster " +
                     std::to_string(FreeCluster) + " of record " + std::to_string(FreeRecord) + ")");
  if (Twice)
    Damage.push_back(std::to_string(Twice) + " clusters are owned twice (the first: cluster " +
                     std::to_string(TwiceCluster) + ", again by record " + std::to_string(TwiceRecord) + ")");
  if (!Damage.empty()) {
    std::string Text;
    for (const std::string& D : Damage) Text += (Text.empty() ? "" : "; ") + D;
    CheckResult = {TMoveRefusal::Damaged,
                   "the volume needs repair before anything is moved: " + Text +
                       ". Repair it with ntfsfix, or chkdsk on Windows, then run again"};
    return CheckResult;
  }

  // Clusters marked used that nothing owns: what a stopped move leaks. Freed
  // now, so that the job works with every free cluster.
  std::vector<TNtfsRun> Leaks;
  for (std::size_t Byte = 0; Byte < ClusterBitmap.size(); ++Byte) {
    // A cluster is stray when $Bitmap marks it used and neither Owned nor Spare has it: used bits
    // 1111, owned 0101 and spare 0010 leave 1000, cluster Byte*8+3.
    const auto Stray = static_cast<std::uint8_t>(ClusterBitmap[Byte] & ~Owned[Byte] & ~Spare[Byte]);
    for (int B = 0; Stray && B < 8; ++B) {
      if (!((Stray >> B) & 1)) continue;
      const std::int64_t C = static_cast<std::int64_t>(Byte) * 8 + B;
      // Stray clusters that follow on extend the last run, so clusters 10, 11 and 12 become one
      // run of length 3 at Lcn 10.
      if (!Leaks.empty() && Leaks.back().Lcn + Leaks.back().Length == C)
        ++Leaks.back().Length;
      else
        Leaks.push_back({0, C, 1});
    }
  }
  if (!Leaks.empty()) {
    // LeaksFreed grows before the write, so it counts these clusters even when freeing fails.
    for (const TNtfsRun& Run : Leaks) LeaksFreed += Run.Length;
    if (!FreeRuns(Leaks) || !Sync()) {
      // On success CheckResult keeps the empty result set at the start; a failed free or sync
      // refuses moves instead.
      Broken = true;
      CheckResult = {TMoveRefusal::Damaged, "a write failed while unowned clusters were freed"};
    }
  }
  return CheckResult;
}
