// The simulated volume's MFT records: header, names, runs as NTFS encodes
// them, attribute lists and the answer for records not in use.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "engine/TWunit_Analyzer_MftScanner.h"
#include "mftscanner/TMftFixture.h"

namespace {

// Adds to TMftFixture a helper that turns one attribute's run list into TSimExtent values, so a
// built record can be compared with the node's Extents.
class SimMftRecordsTest : public TMftFixture {
 protected:
  // The runs of a record's first data attribute (or of the attribute at At).
  std::vector<TSimExtent> Runs(const TBytes& Record, std::size_t At) {
    std::vector<TSimExtent> Out;
    // The attribute at At is copied out of the record first, so each decoded entry's StartVcn, Lcn
    // and Length land in one TSimExtent, in decoding order.
    for (const TRunEntry& Run : DecodeRuns(nullptr, AttributeAt(Record, At)))
      Out.push_back({Run.StartVcn, Run.Lcn, Run.Length});
    return Out;
  }
};

// The size check is an ASSERT, so a length mismatch returns before any indexing; each field
// failure prints its position K.
void ExpectSameExtents(const std::vector<TSimExtent>& A, const std::vector<TSimExtent>& B) {
  ASSERT_EQ(A.size(), B.size());
  for (std::size_t K = 0; K < A.size(); ++K) {
    EXPECT_EQ(A[K].Vcn, B[K].Vcn) << K;
    EXPECT_EQ(A[K].Lcn, B[K].Lcn) << K;
    EXPECT_EQ(A[K].Length, B[K].Length) << K;
  }
}

TEST_F(SimMftRecordsTest, HeaderAndFileNames) {
  TSimNode& A = Folder("A", 40);
  TSimNode& B = File("A\\Long name.txt", {{100, 8}}, 0, 41);
  // Giving the file a short name makes the record carry a DOS name attribute as well as the long
  // one.
  Records->Options(B).ShortName = "LONGNA~1.TXT";
  Records->Attach();

  const TBytes File = Records->Build(41);
  ASSERT_EQ(File.size(), 1024u);
  EXPECT_EQ(std::memcmp(File.data(), "FILE", 4), 0);
  EXPECT_EQ(ReadLe(File, 22, 2), 1u);
  EXPECT_EQ(ReadLe(File, 32, 8), 0u);
  EXPECT_EQ(ReadLe(File, ReadLe(File, 20, 2), 4), 0x10u);  // standard information comes first
  const auto Names = FindAttributes(File, 0x30);
  ASSERT_EQ(Names.size(), 2u);
  const TBytes Dos = AttributeAt(File, Names[0]);
  const std::size_t Value = ReadLe(Dos, 20, 2);
  // The file name value begins with the parent reference: its low 48 bits are the parent's record
  // number (40 here) and its top 16 bits the sequence number.
  EXPECT_EQ(ReadLe(Dos, Value, 8) & 0xFFFFFFFFFFFFull, static_cast<std::uint64_t>(A.RecordNumber));
  EXPECT_NE(ReadLe(Dos, Value, 8) >> 48, 0u);  // a sequence number above the record number
  // Byte 64 of the name value is its length in characters ("LONGNA~1.TXT" has 12), and byte 65 is
  // its namespace: 2 is DOS, 1 is Win32.
  EXPECT_EQ(Dos[Value + 64], 12);
  EXPECT_EQ(Dos[Value + 65], 2);
  // This reuses the DOS attribute's value offset, so both name attributes must have headers of the
  // same length.
  EXPECT_EQ(AttributeAt(File, Names[1])[Value + 65], 1);

  const TBytes Dir = Records->Build(40);
  EXPECT_EQ(ReadLe(Dir, 22, 2), 3u);
  EXPECT_EQ(FindAttributes(Dir, 0x90).size(), 1u);
  EXPECT_TRUE(FindAttributes(Dir, 0x80).empty());
}

TEST_F(SimMftRecordsTest, RunsDecodeToTheExtents) {
  // Each pair is (Lcn, Length), and an Lcn of -1 is a hole; the last case needs several field
  // widths and a negative step back from 60000 to 10.
  const std::vector<TPairs> Cases = {
      {{100, 8}},
      {{100, 4}, {50, 4}},
      {{-1, 4}, {300, 4}},
      {{60000, 3}, {10, 1}, {-1, 1000}, {30000, 300}, {30300, 129}},
  };
  for (std::size_t K = 0; K < Cases.size(); ++K) {
    // Appended rather than "f" + ...: GCC 12 at -O3 warns falsely (-Wrestrict) on that form.
    std::string Name = "f";
    Name += std::to_string(K);
    TSimNode& Node = File(Name, Cases[K]);
    // Attach runs after each File call so the node just added has a record number before its
    // record is built.
    Records->Attach();
    const TBytes Record = Records->Build(Node.RecordNumber);
    const auto Data = FindAttributes(Record, 0x80);
    ASSERT_EQ(Data.size(), 1u);
    ExpectSameExtents(Runs(Record, Data[0]), Node.Extents);
    const bool Sparse =
        std::any_of(Cases[K].begin(), Cases[K].end(), [](const auto& E) { return E.first < 0; });
    // Bit 0x8000 of the attribute flags at offset 12 marks a sparse attribute; it must be set
    // exactly when a case has a hole, as in case 2 but not case 0.
    EXPECT_EQ((ReadLe(Record, Data[0] + 12, 2) & 0x8000) != 0, Sparse) << K;
  }
}

TEST_F(SimMftRecordsTest, ResidentDataStreamsAndFolderIndex) {
  // With no extents and a size of 100, the data stays resident: byte 8 of its header is 0 and the
  // value length at offset 16 is 100.
  TSimNode& Small = File("small.txt", {}, 100);
  TSimNode& Streams = File("streams", {{200, 2}});
  Records->AddStream(Streams, "extra", 8192, {{400, 1}, {410, 1}});
  TSimNode& Dir = Folder("Big");
  Dir.Extents = {{0, 500, 2}, {2, 600, 1}};
  Records->Attach();

  const TBytes S = Records->Build(Small.RecordNumber);
  const auto SmallData = FindAttributes(S, 0x80);
  ASSERT_EQ(SmallData.size(), 1u);
  EXPECT_EQ(S[SmallData[0] + 8], 0);  // resident
  EXPECT_EQ(ReadLe(S, SmallData[0] + 16, 4), 100u);

  const TBytes T = Records->Build(Streams.RecordNumber);
  const auto Data = FindAttributes(T, 0x80);
  ASSERT_EQ(Data.size(), 2u);
  // The named stream comes second, after the unnamed data; byte 9 is its name length in
  // characters, and "extra" has 5.
  EXPECT_EQ(T[Data[1] + 9], 5);  // the stream's name length
  ExpectSameExtents(Runs(T, Data[1]), {{0, 400, 1}, {1, 410, 1}});

  const TBytes D = Records->Build(Dir.RecordNumber);
  const auto Index = FindAttributes(D, 0xA0);
  ASSERT_EQ(Index.size(), 1u);
  ExpectSameExtents(Runs(D, Index[0]), Dir.Extents);
  EXPECT_EQ(FindAttributes(D, 0xB0).size(), 1u);
}

TEST_F(SimMftRecordsTest, LongRunListsMoveToExtensionRecords) {
  TPairs Scattered;
  // There are 300 one-cluster extents spaced three apart, so none adjoin; that is too many runs
  // for one 1024-byte record.
  for (int K = 0; K < 300; ++K) Scattered.push_back({1000 + 3 * K, 1});
  TSimNode& Node = File("scattered", Scattered);
  Records->Attach();

  const TBytes Base = Records->Build(Node.RecordNumber);
  EXPECT_TRUE(FindAttributes(Base, 0x80).empty());
  const auto Lists = FindAttributes(Base, 0x20);
  ASSERT_EQ(Lists.size(), 1u);
  const TBytes List = AttributeAt(Base, Lists[0]);
  // The resident list's value starts at the offset stored at 20 and runs for the length stored at
  // 16.
  const std::size_t Value = ReadLe(List, 20, 2), End = Value + ReadLe(List, 16, 4);
  std::vector<TSimExtent> All;
  int Extensions = 0;
  // Each list entry holds its type at 0, its own length at 4, its starting VCN at 8 and the
  // holder's record reference at 16.
  for (std::size_t At = Value; At < End; At += ReadLe(List, At + 4, 2)) {
    if (ReadLe(List, At, 4) != 0x80) continue;
    const auto Holder = static_cast<std::int64_t>(ReadLe(List, At + 16, 8) & 0xFFFFFFFFFFFFull);
    const TBytes Extension = Records->Build(Holder);
    ASSERT_FALSE(Extension.empty());
    EXPECT_EQ(ReadLe(Extension, 32, 8) & 0xFFFFFFFFFFFFull, static_cast<std::uint64_t>(Node.RecordNumber));
    const auto Data = FindAttributes(Extension, 0x80);
    ASSERT_EQ(Data.size(), 1u);
    // Every run here is one cluster, so an entry's starting VCN must equal the number of runs
    // already collected; an entry after one holding N runs starts at VCN N.
    EXPECT_EQ(static_cast<std::int64_t>(ReadLe(List, At + 8, 8)), static_cast<std::int64_t>(All.size()));
    for (const auto& Run : Runs(Extension, Data[0])) All.push_back(Run);
    ++Extensions;
  }
  EXPECT_GT(Extensions, 1);
  ExpectSameExtents(All, Node.Extents);
}

TEST_F(SimMftRecordsTest, RequestsAnswerWithTheNearestRecordInUse) {
  File("a", {{100, 1}}, 0, 70);
  File("b", {{101, 1}}, 0, 72);
  Attach();
  // The record count is the highest number used plus one (72 + 1), and $MFT is sized at 1024 bytes
  // per record.
  EXPECT_EQ(Records->RecordCount(), 73);
  EXPECT_EQ(Sim->Find("$MFT")->Size, 73u * 1024u);

  // That is 1024 eight-byte words, an 8192-byte buffer aligned for the 8-byte record number read
  // back from its start.
  std::vector<std::uint64_t> Buffer(1024);
  auto Ask = [&](std::int64_t Number) {
    EXPECT_EQ(Sim->GetNtfsFileRecord(Volume->Handle, Number, Buffer.data(), 8192), ERROR_SUCCESS);
    std::int64_t Returned = 0;
    std::memcpy(&Returned, Buffer.data(), 8);
    return Returned;
  };
  EXPECT_EQ(Ask(70), 70);
  // Record 71 is not in use, so the request is answered with the nearest lower record in use, 70;
  // 5000 lies past the end and gets 72.
  EXPECT_EQ(Ask(71), 70);
  EXPECT_EQ(Ask(72), 72);
  EXPECT_EQ(Ask(5000), 72);
  EXPECT_EQ(Ask(30), 11);
  // 512 bytes cannot hold a 1024-byte record, so the request fails instead of truncating.
  EXPECT_EQ(Sim->GetNtfsFileRecord(Volume->Handle, 70, Buffer.data(), 512), ERROR_INSUFFICIENT_BUFFER);
}

}  // namespace
