/*
 * Serves MFT records from memory. Read first asks Find, which checks the piece in hand and then
 * the lone set. When the request follows on from the piece, Read loads the next aligned piece;
 * otherwise it reads the one record into the lone set and evicts the least recently used record.
 * Every MFT byte position is turned into a device offset through the runs, which the constructor
 * sorts by Vcn. MftByte maps the other way for ServeDevice. NoteWrite copies device writes into
 * both the piece and the lone records, so cached bytes match the disk.
 */
#include "platform/ntfs/TNtfsRecordCache.h"

#include <algorithm>
#include <cstring>

// Each size is clamped so that later divisions cannot divide by zero and a piece holds at least
// one record. For example, 1 MiB pieces of 1024-byte records give PieceRecords 1024.
TNtfsRecordCache::TNtfsRecordCache(std::int64_t RecordSize, std::int64_t Records,
                                   std::vector<TNtfsRun> MftRuns, std::int64_t ClusterSize, TReader Read,
                                   std::int64_t PieceBytes, std::size_t LoneRecords)
    : RecordSize(std::max<std::int64_t>(RecordSize, 1)),
      Records(std::max<std::int64_t>(Records, 0)),
      Runs(std::move(MftRuns)),
      ClusterSize(std::max<std::int64_t>(ClusterSize, 1)),
      ReadDevice(std::move(Read)),
      PieceRecords(std::max<std::int64_t>(PieceBytes / this->RecordSize, 1)),
      LoneLimit(std::max<std::size_t>(LoneRecords, 1)) {
  // DeviceOffset's binary search needs the runs in Vcn order.
  std::sort(Runs.begin(), Runs.end(), [](const TNtfsRun& A, const TNtfsRun& B) { return A.Vcn < B.Vcn; });
}

// upper_bound finds the first run that starts after Vcn, so the run before it is the only one that
// can hold B. Example: 4096-byte clusters, run {Vcn 0, Lcn 100, Length 4}, B 5000. Then Vcn is 1,
// InRun is 4*4096-5000 = 11384, and the result is 101*4096 + 904 = 414600.
std::int64_t TNtfsRecordCache::DeviceOffset(std::int64_t B, std::int64_t& InRun) const {
  const std::int64_t Vcn = B / ClusterSize;
  auto It = std::upper_bound(Runs.begin(), Runs.end(), Vcn,
                             [](std::int64_t V, const TNtfsRun& R) { return V < R.Vcn; });
  if (It == Runs.begin()) return -1;
  --It;
  // Past that run's end is a gap before the next run. A hole (Lcn < 0) has no device bytes either.
  if (Vcn >= It->Vcn + It->Length || It->Lcn < 0) return -1;
  InRun = (It->Vcn + It->Length) * ClusterSize - B;
  return (It->Lcn + Vcn - It->Vcn) * ClusterSize + B % ClusterSize;
}

// The runs are in Vcn order, not Lcn order, so every run is checked in turn; holes are skipped
// because they occupy no device bytes.
std::int64_t TNtfsRecordCache::MftByte(std::int64_t D, std::int64_t& InRun) const {
  for (const TNtfsRun& R : Runs) {
    if (R.Lcn < 0) continue;
    const std::int64_t Start = R.Lcn * ClusterSize;
    const std::int64_t End = Start + R.Length * ClusterSize;
    if (D < Start || D >= End) continue;
    InRun = End - D;
    return R.Vcn * ClusterSize + (D - Start);
  }
  return -1;
}

// The range is split at run boundaries, one device read per stretch. Reads and BytesRead count
// only the reads that were issued.
bool TNtfsRecordCache::ReadMft(std::int64_t From, std::int64_t Count, std::uint8_t* Out) {
  while (Count > 0) {
    std::int64_t InRun = 0;
    const std::int64_t D = DeviceOffset(From, InRun);
    if (D < 0) return false;
    const std::int64_t N = std::min(Count, InRun);
    ++Reads;
    if (!ReadDevice(D, N, Out)) return false;
    BytesRead += N;
    From += N;
    Out += N;
    Count -= N;
  }
  return true;
}

// The piece is dropped before the read, so a failed read leaves no piece in hand and Find never
// serves a half-filled buffer. Count is cut at the end of the initialised records.
bool TNtfsRecordCache::LoadPiece(std::int64_t First) {
  const std::int64_t Count = std::min(PieceRecords, Records - First);
  PieceFirst = -1;
  PieceCount = 0;
  if (Count <= 0) return false;
  Piece.resize(static_cast<std::size_t>(Count * RecordSize));
  if (!ReadMft(First * RecordSize, Count * RecordSize, Piece.data())) return false;
  PieceFirst = First;
  PieceCount = Count;
  return true;
}

// A lone hit is moved to the front by splice. splice keeps list iterators valid, so LoneIndex
// stays correct.
const std::uint8_t* TNtfsRecordCache::Find(std::int64_t Record) {
  if (PieceFirst >= 0 && Record >= PieceFirst && Record < PieceFirst + PieceCount)
    return Piece.data() + (Record - PieceFirst) * RecordSize;
  auto It = LoneIndex.find(Record);
  if (It == LoneIndex.end()) return nullptr;
  Lone.splice(Lone.begin(), Lone, It->second);
  return It->second->second.data();
}

// The piece load is aligned: with PieceRecords 1024, record 2050 loads records 2048 to 3071. Any
// other miss, including a failed piece load, falls through to a single-record read.
bool TNtfsRecordCache::Read(std::int64_t Record, std::uint8_t* Out) {
  if (Record < 0 || Record >= Records) return false;
  const std::uint8_t* Bytes = Find(Record);
  // The first request, or the one after the piece in hand: the next piece.
  const bool Ahead = PieceFirst < 0 ||
                     (Record >= PieceFirst + PieceCount && Record < PieceFirst + PieceCount + PieceRecords);
  if (!Bytes && Ahead && LoadPiece(Record - Record % PieceRecords)) Bytes = Find(Record);
  if (!Bytes) {
    std::vector<std::uint8_t> Alone(static_cast<std::size_t>(RecordSize));
    if (!ReadMft(Record * RecordSize, RecordSize, Alone.data())) return false;
    // When the lone set is full, the least recently used record (at the back) makes room.
    if (Lone.size() >= LoneLimit) {
      LoneIndex.erase(Lone.back().first);
      Lone.pop_back();
    }
    Lone.emplace_front(Record, std::move(Alone));
    LoneIndex[Record] = Lone.begin();
    Bytes = Lone.front().second.data();
  }
  std::memcpy(Out, Bytes, static_cast<std::size_t>(RecordSize));
  return true;
}

// Only a read that starts on a record boundary in MFT bytes, covers whole records and stays inside
// one run is served. Anything else returns false and goes to the device.
bool TNtfsRecordCache::ServeDevice(std::int64_t Offset, std::int64_t Count, void* Out) {
  std::int64_t InRun = 0;
  const std::int64_t B = MftByte(Offset, InRun);
  if (B < 0 || Count <= 0 || Count > InRun || B % RecordSize != 0 || Count % RecordSize != 0) return false;
  auto* To = static_cast<std::uint8_t*>(Out);
  for (std::int64_t K = 0; K < Count / RecordSize; ++K)
    if (!Read(B / RecordSize + K, To + K * RecordSize)) return false;
  return true;
}

// For each mapped run, the write is cut to the run's device range and converted to MFT bytes. That
// MFT range is then overlapped with the piece and with every lone record.
void TNtfsRecordCache::NoteWrite(std::int64_t Offset, std::int64_t Count, const void* Data) {
  const auto* From = static_cast<const std::uint8_t*>(Data);
  // Copies the written bytes that fall on MFT bytes [Start, Start + Length) of a cached block.
  auto Update = [&](std::int64_t MftFirst, std::int64_t MftCount, std::int64_t Start, std::int64_t Length,
                    std::uint8_t* Block, std::int64_t DeviceFirst) {
    const std::int64_t Lo = std::max(MftFirst, Start);
    const std::int64_t Hi = std::min(MftFirst + MftCount, Start + Length);
    if (Lo >= Hi) return;
    // DeviceFirst - Offset is how far into the written buffer this run's part begins; Lo -
    // MftFirst moves on to where the overlap with the block starts.
    std::memcpy(Block + (Lo - Start), From + (DeviceFirst - Offset) + (Lo - MftFirst),
                static_cast<std::size_t>(Hi - Lo));
  };
  for (const TNtfsRun& R : Runs) {
    if (R.Lcn < 0) continue;
    const std::int64_t Start = R.Lcn * ClusterSize;
    const std::int64_t Lo = std::max(Offset, Start);
    const std::int64_t Hi = std::min(Offset + Count, Start + R.Length * ClusterSize);
    if (Lo >= Hi) continue;
    const std::int64_t MftFirst = R.Vcn * ClusterSize + (Lo - Start);
    if (PieceFirst >= 0)
      Update(MftFirst, Hi - Lo, PieceFirst * RecordSize, PieceCount * RecordSize, Piece.data(), Lo);
    for (auto& [Record, Bytes] : Lone)
      Update(MftFirst, Hi - Lo, Record * RecordSize, RecordSize, Bytes.data(), Lo);
  }
}
