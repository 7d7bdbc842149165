#pragma once
// MFT records as stored, served from memory. A scan asks for the records in
// order, so records are read ahead in large pieces that follow the MFT's data
// runs on the device, each piece replacing the one before; a record asked for
// out of that order (a parent folder, a file opened by path) is read alone and
// kept in a small set of recent records. The cache knows where the MFT lies on
// the device, so the library's own record reads can be served from it too, and
// a device write that touches cached bytes updates them. Not thread-safe: the
// owner serialises every call.

#include <cstdint>
#include <functional>
#include <list>
#include <unordered_map>
#include <vector>

#include "platform/ntfs/TNtfsRuns.h"

class TNtfsRecordCache {
 public:
  // Reads Count bytes at device offset Offset; false on a short read or an error.
  using TReader = std::function<bool(std::int64_t Offset, std::int64_t Count, std::uint8_t* Out)>;

  static constexpr std::int64_t DefaultPieceBytes = 1 << 20;
  static constexpr std::size_t DefaultLoneRecords = 128;

  // Records counts the initialised records; Runs are the MFT's data runs in
  // clusters of ClusterSize bytes.
  TNtfsRecordCache(std::int64_t RecordSize, std::int64_t Records, std::vector<TNtfsRun> Runs,
                   std::int64_t ClusterSize, TReader Read, std::int64_t PieceBytes = DefaultPieceBytes,
                   std::size_t LoneRecords = DefaultLoneRecords);

  // Copies record R's bytes as stored to Out; false when R lies past the
  // initialised records or cannot be read.
  bool Read(std::int64_t Record, std::uint8_t* Out);
  // A device read of whole records inside one MFT run: served (copied to Out)
  // and true; anything else is left to the device (false).
  bool ServeDevice(std::int64_t Offset, std::int64_t Count, void* Out);
  // A device write of Count bytes at Offset has happened: cached bytes it
  // covers take the new contents.
  void NoteWrite(std::int64_t Offset, std::int64_t Count, const void* Data);

  // Device reads made and bytes read, for tests and benchmarks.
  std::int64_t DeviceReads() const { return Reads; }
  std::int64_t DeviceBytes() const { return BytesRead; }

 private:
  // Device offset of MFT byte B and the bytes that follow it in the same run; -1 when unmapped.
  std::int64_t DeviceOffset(std::int64_t B, std::int64_t& InRun) const;
  // MFT byte of device offset D, when D lies in a run; the bytes left in that run.
  std::int64_t MftByte(std::int64_t D, std::int64_t& InRun) const;
  // Reads MFT bytes [From, From + Count) through the runs.
  bool ReadMft(std::int64_t From, std::int64_t Count, std::uint8_t* Out);
  bool LoadPiece(std::int64_t Record);
  const std::uint8_t* Find(std::int64_t Record);

  std::int64_t RecordSize;
  std::int64_t Records;
  std::vector<TNtfsRun> Runs;
  std::int64_t ClusterSize;
  TReader ReadDevice;
  std::int64_t PieceRecords;
  std::size_t LoneLimit;
  // The piece in hand: records [PieceFirst, PieceFirst + PieceCount).
  std::vector<std::uint8_t> Piece;
  std::int64_t PieceFirst = -1;
  std::int64_t PieceCount = 0;
  // Records read alone, the most recent first.
  std::list<std::pair<std::int64_t, std::vector<std::uint8_t>>> Lone;
  std::unordered_map<std::int64_t, decltype(Lone)::iterator> LoneIndex;
  std::int64_t Reads = 0;
  std::int64_t BytesRead = 0;
};
