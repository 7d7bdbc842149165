// Text helpers and the sorted string list.

#include <gtest/gtest.h>

#include "platform/TWStrings.h"

namespace {

// Utf16Length counts UTF-16 code units, not bytes or characters: the four-byte sequence needs a
// surrogate pair (2), and the two six-byte CJK characters give 2.
TEST(TextTest, Utf16LengthsAndRoundTrips) {
  struct TCase {
    std::string Utf8;
    std::size_t Units;
  };
  const std::vector<TCase> Cases = {{"", 0}, {"abc", 3}, {"Résumé", 6}, {"\xF0\x9F\x98\x80", 2}, {"日本", 2}};
  for (const auto& C : Cases) {
    EXPECT_EQ(Utf16Length(C.Utf8), C.Units) << C.Utf8;
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(C.Utf8)), C.Utf8);
  }
}

TEST(TextTest, CompareWithoutRegardToCase) {
  EXPECT_EQ(CompareText("C:\\DATA", "c:\\data"), 0);
  EXPECT_EQ(CompareText("résumé", "RÉSUMÉ"), 0);
  EXPECT_LT(CompareText("a", "B"), 0);
  // "ab" and "A" are equal without regard to case up to the shorter length, so the longer string
  // sorts later.
  EXPECT_GT(CompareText("ab", "A"), 0);
  EXPECT_FALSE(SameText("a", "ä"));
  // Equal leading bytes that end inside a character: the character is compared whole.
  EXPECT_EQ(CompareText("D:\\x\\é", "D:\\x\\É"), 0);
  EXPECT_EQ(CompareText("D:\\Ä1", "D:\\ä1"), 0);
  // The whole-character comparison places é after z.
  EXPECT_GT(CompareText("D:\\a\\é", "D:\\a\\z"), 0);
  EXPECT_LT(CompareText("D:\\a", "D:\\a\\b"), 0);
}

TEST(SortedStringListTest, SortedFirstAddedKeptDuplicatesDropped) {
  TSortedStringList List;
  // The first spelling added is kept: "C:\\A.txt" wins over "c:\\a.TXT", and "b" over "B".
  for (const char* S : {"b", "C:\\A.txt", "a", "c:\\a.TXT", "B", "z"}) List.Add(S);
  EXPECT_EQ(List.Strings(), (std::vector<std::string>{"a", "b", "C:\\A.txt", "z"}));
  List.Add("A");  // after a read: the entry already there stays
  List.Add("m");
  EXPECT_EQ(List.Strings(), (std::vector<std::string>{"a", "b", "C:\\A.txt", "m", "z"}));
  EXPECT_EQ(List.IndexOf("M"), 3);
  EXPECT_EQ(List.IndexOf("q"), -1);
  std::size_t Index = 0;
  EXPECT_FALSE(List.Find("n", Index));
  // A failed Find leaves Index at the insertion point: "n" would go between "m" at 3 and "z", so
  // Index is 4.
  EXPECT_EQ(Index, 4u);
  List.Delete(0);
  EXPECT_EQ(List.Count(), 4u);
  EXPECT_EQ(List[0], "b");
  List.Clear();
  EXPECT_EQ(List.Count(), 0u);
}

TEST(SortedStringListTest, ManyPathsInAnyOrder) {
  TSortedStringList List;
  const int N = 200000;
  // 7919 shares no factor with 200000 (2^6·5^5), so K·7919 mod N visits each of 0..N−1 exactly
  // once in scattered order. The largest product, about 1.58e9, stays below INT_MAX.
  for (int K = 0; K < N; ++K) List.Add("D:\\F" + std::to_string((K * 7919) % N));
  for (int K = 0; K < 1000; ++K) List.Add("d:\\f" + std::to_string(K));  // duplicates in another case
  ASSERT_EQ(List.Count(), static_cast<std::size_t>(N));
  // Strictly increasing neighbours show the order holds and that no case-variant duplicate got in.
  for (std::size_t K = 1; K < List.Count(); ++K) ASSERT_LT(CompareText(List[K - 1], List[K]), 0);
  EXPECT_EQ(List[List.IndexOf("D:\\F0")], "D:\\F0");
}

}  // namespace
