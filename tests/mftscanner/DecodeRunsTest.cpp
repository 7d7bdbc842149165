// Data-run decoding and the chains built from runs.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/TWunit_Analyzer_Extents.h"
#include "engine/TWunit_Analyzer_MftScanner.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

// A non-resident attribute whose run list starts at offset 64.
TBytes Attribute(const TBytes& Runs, std::int64_t StartVcn = 0) {
  // Sized once and filled by index: GCC 12 at -O3 takes an insert of an empty
  // range for a copy past the end (-Warray-bounds).
  TBytes A(64 + Runs.size(), 0);
  A[0] = 0x80;
  A[8] = 1;
  for (int K = 0; K < 8; ++K)
    A[16 + K] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(StartVcn) >> (8 * K));
  A[32] = 64;
  for (std::size_t K = 0; K < Runs.size(); ++K) A[64 + K] = Runs[K];
  while (A.size() % 8) A.push_back(0);
  A[4] = static_cast<std::uint8_t>(A.size());
  return A;
}

struct TRunCase {
  const char* Name;
  TBytes Runs;
  std::vector<TRunEntry> Expected;
  bool Fragmented;  // ChainIsFragmented of the chain
};

class DecodeRunsTest : public ::testing::TestWithParam<TRunCase> {};

TEST_P(DecodeRunsTest, DecodesAndChains) {
  const TRunCase& C = GetParam();
  const TBytes A = Attribute(C.Runs);
  const TRunList Runs = DecodeRuns(nullptr, A);
  ASSERT_EQ(Runs.size(), C.Expected.size());
  for (std::size_t K = 0; K < Runs.size(); ++K) {
    EXPECT_EQ(Runs[K].StartVcn, C.Expected[K].StartVcn) << K;
    EXPECT_EQ(Runs[K].Lcn, C.Expected[K].Lcn) << K;
    EXPECT_EQ(Runs[K].Length, C.Expected[K].Length) << K;
  }
  TExtentNode* Chain = BuildChainFromRuns(nullptr, A);
  ASSERT_NE(Chain, nullptr);
  const TExtentNode* Node = Chain;
  for (const TRunEntry& Run : Runs) {
    ASSERT_NE(Node, nullptr);
    EXPECT_EQ(Node->Lcn, Run.Lcn);
    EXPECT_EQ(Node->Vcn, Run.StartVcn);
    EXPECT_EQ(Node->Owner, nullptr);
    Node = Node->Next;
  }
  ASSERT_NE(Node, nullptr);
  EXPECT_EQ(Node->Lcn, -1);
  EXPECT_EQ(Node->Vcn, Runs.empty() ? 0 : Runs.back().StartVcn + Runs.back().Length);
  EXPECT_EQ(Node->Next, nullptr);
  EXPECT_EQ(ChainIsFragmented(Chain), C.Fragmented);
  FreeChain(Chain);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, DecodeRunsTest,
    ::testing::Values(
        TRunCase{"OneRun", {0x21, 0x18, 0x34, 0x56, 0x00}, {{0, 22068, 24}}, false},
        TRunCase{
            "NegativeOffset", {0x11, 0x04, 0x20, 0x11, 0x04, 0xF0, 0x00}, {{0, 32, 4}, {4, 16, 4}}, true},
        TRunCase{"Contiguous", {0x11, 0x04, 0x20, 0x11, 0x04, 0x04, 0x00}, {{0, 32, 4}, {4, 36, 4}}, false},
        // A sparse run leaves the running cluster where it was.
        TRunCase{"SparseBetween",
                 {0x11, 0x04, 0x20, 0x01, 0x04, 0x11, 0x04, 0x04, 0x00},
                 {{0, 32, 4}, {4, -1, 4}, {8, 36, 4}},
                 false},
        TRunCase{"SparseFirst", {0x01, 0x04, 0x11, 0x04, 0x20, 0x00}, {{0, -1, 4}, {4, 32, 4}}, true},
        // A present but zero offset follows on from the run before; its length
        // comes from the byte after the next header.
        TRunCase{"ZeroOffset",
                 {0x11, 0x04, 0x20, 0x11, 0x08, 0x00, 0x11, 0x05, 0x10, 0x00},
                 {{0, 32, 4}, {4, 36, 11}, {12, 52, 5}},
                 true},
        TRunCase{"EightByteNegative",
                 {0x12, 0x00, 0x01, 0x20, 0x81, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00},
                 {{0, 32, 256}, {256, 31, 1}},
                 true},
        TRunCase{"Empty", {0x00}, {}, false},
        // Malformed headers end the list and keep what was decoded.
        TRunCase{"LengthFieldTooLong",
                 {0x11, 0x04, 0x20, 0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x00},
                 {{0, 32, 4}},
                 false},
        TRunCase{"NoLengthField", {0x11, 0x04, 0x20, 0x10, 0x05, 0x00}, {{0, 32, 4}}, false},
        TRunCase{"OffsetFieldTooLong", {0x11, 0x04, 0x20, 0x91, 0x01, 0x00}, {{0, 32, 4}}, false}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(DecodeRunsEdgeTest, StartsAtTheAttributesStartingVcn) {
  const TRunList Runs = DecodeRuns(nullptr, Attribute({0x11, 0x04, 0x20, 0x00}, 100));
  ASSERT_EQ(Runs.size(), 1u);
  EXPECT_EQ(Runs[0].StartVcn, 100);
}

TEST(DecodeRunsEdgeTest, NothingFromResidentOrOutOfPlaceLists) {
  TBytes Resident = Attribute({0x11, 0x04, 0x20, 0x00});
  Resident[8] = 0;
  EXPECT_TRUE(DecodeRuns(nullptr, Resident).empty());
  TBytes Outside = Attribute({0x11, 0x04, 0x20, 0x00});
  Outside[32] = static_cast<std::uint8_t>(Outside.size());
  EXPECT_TRUE(DecodeRuns(nullptr, Outside).empty());
  EXPECT_TRUE(DecodeRuns(nullptr, TBytes(10, 1)).empty());
  // A chain without runs is the terminator alone.
  TExtentNode* Chain = BuildChainFromRuns(nullptr, Resident);
  ASSERT_NE(Chain, nullptr);
  EXPECT_EQ(Chain->Vcn, 0);
  EXPECT_EQ(Chain->Next, nullptr);
  FreeChain(Chain);
}

TEST(DecodeRunsEdgeTest, FieldsPastTheAttributeEndTheList) {
  // The second run's offset field would need one byte more than the attribute holds.
  const TBytes A = Attribute({0x11, 0x04, 0x20, 0x41, 0x01, 0x02});
  ASSERT_EQ(A.size(), 72u);
  const TRunList Runs = DecodeRuns(nullptr, A);
  ASSERT_EQ(Runs.size(), 1u);
  EXPECT_EQ(Runs[0].Lcn, 32);
}

}  // namespace
