#pragma once
// An engine over a simulated NTFS volume whose MFT records are built from its
// tree, and helpers to read and patch record bytes.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/TSimMftRecords.h"
#include "testutil/TEngineFixture.h"

using TBytes = std::vector<std::uint8_t>;
using TPairs = std::vector<std::pair<std::int64_t, std::int64_t>>;

inline std::uint64_t ReadLe(const TBytes& B, std::size_t At, int Width) {
  std::uint64_t V = 0;
  for (int K = Width - 1; K >= 0; --K) V = (V << 8) | B.at(At + static_cast<std::size_t>(K));
  return V;
}

inline void WriteLe(TBytes& B, std::size_t At, std::uint64_t V, int Width) {
  for (int K = 0; K < Width; ++K)
    B.at(At + static_cast<std::size_t>(K)) = static_cast<std::uint8_t>(V >> (8 * K));
}

// Offsets of the attributes of Type in a record, in order.
inline std::vector<std::size_t> FindAttributes(const TBytes& Record, std::uint32_t Type) {
  std::vector<std::size_t> Found;
  std::size_t At = ReadLe(Record, 20, 2);
  while (At + 8 <= Record.size()) {
    const auto T = static_cast<std::uint32_t>(ReadLe(Record, At, 4));
    if (T == 0xFFFFFFFFu) break;
    if (T == Type) Found.push_back(At);
    const auto Length = ReadLe(Record, At + 4, 4);
    if (Length == 0) break;
    At += Length;
  }
  return Found;
}

// The attribute's bytes from its header on.
inline TBytes AttributeAt(const TBytes& Record, std::size_t At) {
  const auto Length = ReadLe(Record, At + 4, 4);
  return TBytes(Record.begin() + static_cast<std::ptrdiff_t>(At),
                Record.begin() + static_cast<std::ptrdiff_t>(At + Length));
}

class TMftFixture : public TEngineFixture {
 protected:
  void SetUp() override {
    TEngineFixture::SetUp();
    Records = std::make_unique<TSimMftRecords>(*Sim);
  }
  void TearDown() override {
    FreeChain(Entry.Extents);
    Entry.Extents = nullptr;
    TEngineFixture::TearDown();
    Records.reset();
  }
  // Numbers the tree, serves the records and opens the volume.
  void Attach() {
    Records->Attach();
    Volume->Close();
    ASSERT_TRUE(Volume->Open(u'S'));
    ASSERT_FALSE(Volume->NotNtfs);
  }
  TSimNode& File(const std::string& Path, const TPairs& Extents, std::uint64_t Size = 0,
                 std::int64_t Number = -1) {
    TSimNode& Node = Sim->AddFile(Path, Size ? Size : 4096 * 8, Extents);
    if (Number >= 0) Node.RecordNumber = Number;
    return Node;
  }
  TSimNode& Folder(const std::string& Path, std::int64_t Number = -1) {
    TSimNode& Node = Sim->AddFolder(Path);
    if (Number >= 0) Node.RecordNumber = Number;
    return Node;
  }
  std::unique_ptr<TSimMftRecords> Records;
  TFileEntry Entry;
};
