// The integer list: policies, errors and messages, agreement with a plain
// model of the list over long random runs, and streaming.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/tw_integerlist.h"

namespace {

using TValues = std::vector<std::int32_t>;

// Reads the elements through Items in index order.
TValues Contents(const TWIntegerList& List) {
  TValues Out;
  for (std::int32_t I = 0; I < List.Count(); ++I) Out.push_back(List.Items(I));
  return Out;
}

void Fill(TWIntegerList& List, const TValues& Values) {
  for (auto V : Values) List.Add(V);
}

// "EOutOfRange: ...", "EListError: ..." or "" when F raises nothing.
template <typename F>
std::string Raised(F&& Fn) {
  // Only these two exception types are turned into text; any other exception escapes and fails the
  // test. EOutOfRange is tried first.
  try {
    Fn();
  } catch (const EOutOfRange& E) {
    return std::string("EOutOfRange: ") + E.what();
  } catch (const EListError& E) {
    return std::string("EListError: ") + E.what();
  }
  return "";
}

TEST(IntegerList, AddUnderEachPolicy) {
  struct {
    const char* Name;
    bool Sorted;
    TDuplicates Policy;
    std::int32_t Min, Max;
    TValues Adds;
    TValues Returns;  // of each Add that succeeded
    TValues After;
    std::string Error;  // raised by the last Add, if any
  } Cases[] = {
      {"new list takes any value",
       false,
       TDuplicates::dupIgnore,
       0,
       0,
       {INT32_MIN, INT32_MAX, 0},
       {0, 1, 2},
       {INT32_MIN, INT32_MAX, 0},
       ""},
      {"top of the range", false, TDuplicates::dupIgnore, 1, 10, {10}, {0}, {10}, ""},
      {"above the range",
       false,
       TDuplicates::dupIgnore,
       1,
       10,
       {10, 11},
       {0},
       {10},
       "EOutOfRange: Value must be within 1..10"},
      {"below the range",
       true,
       TDuplicates::dupAccept,
       -5,
       5,
       {-6},
       {},
       {},
       "EOutOfRange: Value must be within -5..5"},
      {"unsorted ignore", false, TDuplicates::dupIgnore, 0, 0, {5, 3, 5}, {0, 1, 2}, {5, 3}, ""},
      {"unsorted accept", false, TDuplicates::dupAccept, 0, 0, {5, 3, 5}, {0, 1, 2}, {5, 3, 5}, ""},
      {"unsorted error stores duplicates", false, TDuplicates::dupError, 0, 0, {5, 5}, {0, 1}, {5, 5}, ""},
      {"sorted ignore", true, TDuplicates::dupIgnore, 0, 0, {5, 3, 5}, {0, 0, 1}, {3, 5}, ""},
      {"sorted accept", true, TDuplicates::dupAccept, 0, 0, {5, 3, 5}, {0, 0, 1}, {3, 5, 5}, ""},
      {"sorted error",
       true,
       TDuplicates::dupError,
       0,
       0,
       {5, 5},
       {0},
       {5},
       "EListError: Duplicates not allowed"},
  };
  // Sorted Add returns the position found or taken. Example for sorted ignore with 5, 3, 5: 5 goes
  // to 0, 3 goes before it to 0, and the second 5 is found at 1. The error policy is checked only
  // in sorted lists, so the unsorted one stores both 5s.
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TWIntegerList List;
    List.SetSorted(Case.Sorted);
    List.SetDuplicates(Case.Policy);
    List.SetMin(Case.Min);
    List.SetMax(Case.Max);
    TValues Returns;
    // The whole loop runs inside Raised, so an exception ends it. Returns then holds only the adds
    // that completed.
    const std::string Error = Raised([&] {
      for (auto V : Case.Adds) Returns.push_back(List.Add(V));
    });
    EXPECT_EQ(Error, Case.Error);
    EXPECT_EQ(Returns, Case.Returns);
    EXPECT_EQ(Contents(List), Case.After);
  }
}

TEST(IntegerList, ErrorsLeaveTheListUnchanged) {
  TWIntegerList List;
  Fill(List, {4, 2, 7});
  TWIntegerList Sorted;
  Sorted.SetSorted(true);
  Fill(Sorted, {4, 2, 7});
  TWIntegerList Ranged;
  Ranged.SetMin(1);
  Ranged.SetMax(9);
  Fill(Ranged, {4, 2, 7});
  struct {
    const char* Name;
    // Each case names its own list, so the unchanged check looks at the list the operation
    // touched.
    TWIntegerList& Target;
    std::function<void()> Op;
    std::string Error;
  } Cases[] = {
      {"Insert at -1", List, [&] { List.Insert(-1, 0); }, "EListError: List index out of bounds (-1)"},
      {"Insert past Count", List, [&] { List.Insert(4, 0); }, "EListError: List index out of bounds (4)"},
      {"Insert into a sorted list", Sorted, [&] { Sorted.Insert(0, 1); },
       "EListError: Operation not allowed on sorted list"},
      {"Insert out of range", Ranged, [&] { Ranged.Insert(0, 10); },
       "EOutOfRange: Value must be within 1..9"},
      {"Put out of range before the index check", Ranged, [&] { Ranged.Put(5, 0); },
       "EOutOfRange: Value must be within 1..9"},
      {"Put at a bad index", List, [&] { List.Put(3, 1); }, "EListError: List index out of bounds (3)"},
      {"Items at -1", List, [&] { (void)List.Items(-1); }, "EListError: List index out of bounds (-1)"},
      {"Items at Count", List, [&] { (void)List[3]; }, "EListError: List index out of bounds (3)"},
      {"Delete at Count", List, [&] { List.Delete(3); }, "EListError: List index out of bounds (3)"},
      {"Exchange with a bad second index", List, [&] { List.Exchange(0, 9); },
       "EListError: List index out of bounds (9)"},
      {"Move to a bad index", List, [&] { List.Move(0, 3); }, "EListError: List index out of bounds (3)"},
      {"Move from a bad index", List, [&] { List.Move(-2, 0); }, "EListError: List index out of bounds (-2)"},
  };
  // The index check of Put comes after its range check, so Ranged.Put(5, 0) reports the value even
  // though index 5 is also out of bounds.
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const TValues Before = Contents(Case.Target);
    EXPECT_EQ(Raised(Case.Op), Case.Error);
    EXPECT_EQ(Contents(Case.Target), Before);
  }
}

TEST(IntegerList, EditingOperations) {
  TWIntegerList List;
  Fill(List, {3, 1, 2});
  // Insert accepts indices up to Count, so inserting at 3 appends.
  List.Insert(3, 9);  // at Count: appends
  List.Insert(0, 8);
  EXPECT_EQ(Contents(List), (TValues{8, 3, 1, 2, 9}));
  // Move removes first and then inserts at the target: 8,3,1,2,9 becomes 3,1,2,9,8.
  List.Move(0, 4);
  EXPECT_EQ(Contents(List), (TValues{3, 1, 2, 9, 8}));
  // Exchange gives 8,1,2,9,3; Delete(1) gives 8,2,9,3; Put(0, 5) gives 5,2,9,3.
  List.Exchange(0, 4);
  List.Delete(1);
  List.Put(0, 5);
  EXPECT_EQ(Contents(List), (TValues{5, 2, 9, 3}));
  // Replaced and deleted values are gone for the ignore policy; new ones are present.
  EXPECT_EQ(List.Add(8), 4);
  EXPECT_EQ(List.Add(1), 5);
  EXPECT_EQ(List.Add(5), 6);
  EXPECT_EQ(Contents(List), (TValues{5, 2, 9, 3, 8, 1}));
  EXPECT_EQ(List.IndexOf(3), 3);
  EXPECT_EQ(List.IndexOf(4), -1);
  List.Clear();
  EXPECT_EQ(List.Count(), 0);
  // Clear also drops the values the ignore policy would have matched.
  EXPECT_EQ(List.Add(5), 0);
}

TEST(IntegerList, SortAndSorted) {
  TWIntegerList List;
  Fill(List, {3, 1, 2});
  List.Sort();
  EXPECT_EQ(Contents(List), (TValues{1, 2, 3}));
  // Sort orders the elements once but does not switch on the kept order.
  EXPECT_FALSE(List.Sorted());

  TWIntegerList Kept;
  Fill(Kept, {30, 10, 20});
  Kept.SetSorted(true);  // sorts first, so that Find works at once
  EXPECT_EQ(Contents(Kept), (TValues{10, 20, 30}));
  EXPECT_EQ(Kept.Add(25), 2);
  // Exchange turns 10,20,25,30 into 30,20,25,10, and Sort leaves a kept-sorted list as it is.
  Kept.Exchange(0, 3);  // allowed, and a kept-sorted list is not sorted again by Sort
  Kept.Sort();
  EXPECT_EQ(Contents(Kept), (TValues{30, 20, 25, 10}));
}

TEST(IntegerList, FindProbesLikeABinarySearch) {
  TWIntegerList List;
  List.SetSorted(true);
  Fill(List, {1, 4, 5, 6, 7});
  std::int32_t Index = -1;
  // Trace for 3 in 1,4,5,6,7: Mid 2 (5) sets Hi to 1, Mid 0 (1) sets Lo to 1, and the loop ends
  // with Index 1.
  EXPECT_FALSE(List.Find(3, Index));
  EXPECT_EQ(Index, 1);  // where 3 would go
  EXPECT_FALSE(List.Find(8, Index));
  EXPECT_EQ(Index, 5);
  // Equal values put in by Put: without the accept policy the search stops at
  // the first equal value it probes, which need not be the first one.
  for (std::int32_t I = 1; I < 5; ++I) List.Put(I, 3);
  EXPECT_TRUE(List.Find(3, Index));
  EXPECT_EQ(Index, 2);
  EXPECT_EQ(List.IndexOf(3), 2);
  List.SetDuplicates(TDuplicates::dupAccept);
  EXPECT_TRUE(List.Find(3, Index));
  // With accept, the search keeps narrowing left past the match at 2 and ends on the first 3, at
  // 1.
  EXPECT_EQ(Index, 1);
}

TEST(IntegerList, AssignAndIsEqual) {
  TWIntegerList Source;
  Source.SetDuplicates(TDuplicates::dupAccept);
  Fill(Source, {5, 3, 5});
  TWIntegerList Target;
  Target.SetSorted(true);
  Target.SetMin(1);
  Target.SetMax(7);
  Fill(Target, {6});
  // The target is sorted with the ignore policy and range 1..7. The source's 5,3,5 therefore
  // becomes 3,5, and the old 6 is gone.
  Target.Assign(&Source);  // the target's own order, policy and range govern
  EXPECT_EQ(Contents(Target), (TValues{3, 5}));
  EXPECT_EQ(Target.Min(), 1);
  // Not equal, because the source still holds three elements.
  EXPECT_FALSE(Target.IsEqual(Source));
  // Assigning a list to itself leaves its contents as they were.
  Target.Assign(&Target);
  EXPECT_EQ(Contents(Target), (TValues{3, 5}));

  TWIntegerList Copy;
  Copy.SetDuplicates(TDuplicates::dupAccept);
  Copy.Assign(&Source);
  EXPECT_TRUE(Copy.IsEqual(Source));

  TPersistent Other;
  try {
    Target.Assign(&Other);
    ADD_FAILURE() << "no error";
  } catch (const EConvertError& E) {
    // The message names the source's class and the target's class.
    EXPECT_STREQ(E.what(), "Cannot assign a TPersistent to a TWIntegerList");
  }
  EXPECT_THROW(Target.Assign(nullptr), EConvertError);
  // Neither failed Assign changed the target.
  EXPECT_EQ(Contents(Target), (TValues{3, 5}));
}

// The list as it would be with one cell per element, searched and scanned
// exactly as described; the real list must agree with it on every answer.
struct TModel {
  TValues V;
  bool Sorted = false;
  TDuplicates Policy = TDuplicates::dupIgnore;
  std::int32_t Min = 0, Max = 0;

  // Limit is Count for access and Count + 1 for insertion, so an insert may address the slot just
  // past the end.
  void Index(std::int32_t I, std::int32_t Limit) const {
    if (I < 0 || I >= Limit) throw EListError("List index out of bounds (" + std::to_string(I) + ")");
  }
  // Min equal to Max turns the range check off, as in the real list's defaults.
  void Range(std::int32_t X) const {
    if (Min != Max && (X < Min || X > Max))
      throw EOutOfRange("Value must be within " + std::to_string(Min) + ".." + std::to_string(Max));
  }
  std::int32_t Count() const { return static_cast<std::int32_t>(V.size()); }
  // Binary search for the lowest position not below X. On a match without the accept policy, Lo =
  // Mid ends the loop at once, because Hi is already Mid - 1.
  bool Find(std::int32_t X, std::int32_t& Out) const {
    std::int32_t Lo = 0, Hi = Count() - 1;
    bool Result = false;
    while (Lo <= Hi) {
      const std::int32_t Mid = (Lo + Hi) / 2;
      if (V[Mid] < X) {
        Lo = Mid + 1;
      } else {
        Hi = Mid - 1;
        if (V[Mid] == X) {
          Result = true;
          if (Policy != TDuplicates::dupAccept) Lo = Mid;
        }
      }
    }
    // Out is either the matching index or the position where X would be inserted.
    Out = Lo;
    return Result;
  }
  std::int32_t IndexOf(std::int32_t X) const {
    std::int32_t I;
    // A sorted list answers IndexOf through Find, so with repeated values it gives Find's index,
    // which need not be the first one.
    if (Sorted) return Find(X, I) ? I : -1;
    for (I = 0; I < Count(); ++I)
      if (V[I] == X) return I;
    return -1;
  }
  void InsertItem(std::int32_t I, std::int32_t X) {
    Range(X);
    // Under the ignore policy a value already present is never stored, in any order; this is what
    // drops duplicates from unsorted lists.
    if (Policy != TDuplicates::dupIgnore || IndexOf(X) == -1) V.insert(V.begin() + I, X);
  }
  std::int32_t Add(std::int32_t X) {
    std::int32_t I = Count();
    // An unsorted list appends at Count. A sorted one uses Find's position, and under accept it
    // inserts at the first equal value.
    if (Sorted && Find(X, I)) {
      if (Policy == TDuplicates::dupIgnore) return I;
      if (Policy == TDuplicates::dupError) throw EListError("Duplicates not allowed");
    }
    InsertItem(I, X);
    return I;
  }
  void Insert(std::int32_t I, std::int32_t X) {
    // The sorted check comes before the index and range checks, so it decides which message is
    // raised.
    if (Sorted) throw EListError("Operation not allowed on sorted list");
    Index(I, Count() + 1);
    InsertItem(I, X);
  }
  void Put(std::int32_t I, std::int32_t X) {
    Range(X);
    Index(I, Count());
    V[I] = X;
  }
  void Delete(std::int32_t I) {
    Index(I, Count());
    V.erase(V.begin() + I);
  }
  void Exchange(std::int32_t A, std::int32_t B) {
    Index(A, Count());
    Index(B, Count());
    std::swap(V[A], V[B]);
  }
  void Move(std::int32_t From, std::int32_t To) {
    // Equal indices return before any check, so Move(-1, -1) raises nothing.
    if (From == To) return;
    // The target index is checked first, so when both indices are bad, the error names To.
    Index(To, Count());
    Index(From, Count());
    const std::int32_t X = V[From];
    V.erase(V.begin() + From);
    V.insert(V.begin() + To, X);
  }
};

// Long random runs against the model, over every order and policy. In the
// order-keeping runs, replacements copy a neighbour's value, so that values
// stay ascending and repeat (the list then searches block-wise); in the others
// anything goes (and it probes element by element).
TEST(IntegerList, AgreesWithThePlainModel) {
  const TDuplicates Policies[] = {TDuplicates::dupIgnore, TDuplicates::dupAccept, TDuplicates::dupError};
  // Two orders of replacement times two orders of the list times three policies gives twelve runs
  // of 10000 steps.
  for (bool KeepOrder : {false, true}) {
    for (bool Sorted : {false, true}) {
      for (TDuplicates Policy : Policies) {
        SCOPED_TRACE(testing::Message() << "keep order " << KeepOrder << " sorted " << Sorted << " policy "
                                        << static_cast<int>(Policy));
        // Each combination has its own fixed seed, so a failing step can be reproduced.
        std::mt19937 Random(1234 + static_cast<unsigned>(Policy) + (Sorted ? 10u : 0u) +
                            (KeepOrder ? 20u : 0u));
        TWIntegerList List;
        TModel Model;
        List.SetSorted(Sorted);
        List.SetDuplicates(Policy);
        List.SetMin(-3000);
        List.SetMax(3000);
        Model.Sorted = Sorted;
        Model.Policy = Policy;
        Model.Min = -3000;
        Model.Max = 3000;
        auto Pick = [&](int Lo, int Hi) { return std::uniform_int_distribution<int>(Lo, Hi)(Random); };
        for (int Step = 0; Step < 10000; ++Step) {
          const std::int32_t N = List.Count();
          // Indices from -1 to N include one bad value at each end, so errors are exercised at
          // every size.
          const std::int32_t I = Pick(-1, N);
          const std::int32_t J = Pick(-1, N);
          // The values reach 100 past each end of the -3000..3000 range, so some are refused.
          std::int32_t X = Pick(-3100, 3100);
          int Op = Pick(0, 99);
          if (KeepOrder && Op >= 70 && Op < 86) {
            if (N < 2 || I < 0 || I >= N) continue;
            Op = 70;  // a replacement by the neighbour's value
            X = Model.V[I == 0 ? 1 : I - 1];
          }
          std::optional<std::int32_t> Got, Want;
          // Mostly adds, so that the list grows across many blocks.
          auto Run = [&](auto& L, std::optional<std::int32_t>& Answer) {
            return Raised([&] {
              std::int32_t Index = -1;
              // Draws 0 to 54 add, 55 to 61 insert, 62 to 69 delete, 70 to 75 put, 76 to 79
              // exchange, 80 to 85 move, 86 to 92 run IndexOf, and 93 to 99 run Find.
              if (Op < 55)
                Answer = L.Add(X);
              else if (Op < 62)
                L.Insert(I, X);
              else if (Op < 70)
                L.Delete(I);
              else if (Op < 76)
                L.Put(I, X);
              else if (Op < 80)
                L.Exchange(I, J);
              else if (Op < 86)
                L.Move(I, J);
              else if (Op < 93)
                Answer = L.IndexOf(X);
              else
                Answer = L.Find(X, Index) ? Index : -1000000 - Index;
            });
          };
          // Both sides must raise the same text, or neither may raise.
          ASSERT_EQ(Run(List, Got), Run(Model, Want)) << "step " << Step << " op " << Op;
          ASSERT_EQ(Got, Want) << "step " << Step << " op " << Op;
          // The full contents are compared every 1000 steps, so a divergence is caught near where
          // it began.
          if (Step % 1000 == 999) {
            ASSERT_EQ(Contents(List), Model.V) << "step " << Step;
          }
        }
        ASSERT_EQ(Contents(List), Model.V);
        EXPECT_GT(List.Count(), 2048);  // more than one block was in use
      }
    }
  }
}

TEST(IntegerListStreaming, RoundTrips) {
  TWIntegerList Empty;
  // Default Min and Max and an empty list write no properties at all.
  EXPECT_EQ(WritePropertiesText(Empty), "");  // none of the three properties

  TWIntegerList List;
  List.SetMin(-5);
  List.SetMax(50);
  Fill(List, {7, -5, 42});
  const std::string Text = WritePropertiesText(List);
  EXPECT_EQ(Text, "Min = -5\nMax = 50\nIntegers = ( 7 -5 42 )\n");
  TWIntegerList Back;
  // Shows that reading replaces these values instead of appending to them.
  Fill(Back, {1, 2});  // reading replaces what was there
  ReadPropertiesText(Back, Text);
  EXPECT_TRUE(Back.IsEqual(List));
  EXPECT_EQ(Back.Min(), -5);
  EXPECT_EQ(Back.Max(), 50);

  // Reading adds under the reader's own order and policy.
  TWIntegerList Sorted;
  Sorted.SetSorted(true);
  // The property name is matched regardless of case. The sorted ignore list keeps only one 9.
  ReadPropertiesText(Sorted, "integers = ( 9 3 9 1 )");
  EXPECT_EQ(Contents(Sorted), (TValues{1, 3, 9}));
}

TEST(IntegerListStreaming, AncestorDecidesWhetherValuesAreWritten) {
  TWIntegerList List;
  Fill(List, {1, 2});
  TWIntegerList Same;
  Fill(Same, {1, 2});
  TWIntegerList Different;
  Fill(Different, {2, 1});
  TWIntegerList Empty;
  TPersistent Other;
  // Values equal to the ancestor's are left out. An ancestor that is not an integer list, or that
  // differs, gets the values written, even an empty "( )".
  EXPECT_EQ(WritePropertiesText(List, &Same), "");
  EXPECT_EQ(WritePropertiesText(List, &Different), "Integers = ( 1 2 )\n");
  EXPECT_EQ(WritePropertiesText(Empty, &List), "Integers = ( )\n");
  EXPECT_EQ(WritePropertiesText(Empty, &Other), "Integers = ( )\n");
}

TEST(IntegerListStreaming, BadStreams) {
  struct {
    const char* Text;
    const char* Error;
  } Cases[] = {
      {"Colour = 3\n", "Property Colour does not exist"},
      {"Min = 2147483648\n", "Invalid property value of Min"},
      {"Min = x\n", "Invalid property value of Min"},
      {"Integers = ( 1 2", "Unexpected end of list in property Integers"},
      {"Integers 1", "Expected '=' in property Integers"},
      {"= 1", "Invalid stream format"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Text);
    TWIntegerList List;
    try {
      ReadPropertiesText(List, Case.Text);
      ADD_FAILURE() << "no error";
    } catch (const EReadError& E) {
      EXPECT_STREQ(E.what(), Case.Error);
    }
  }
  // A value outside the streamed range is refused by the list itself.
  TWIntegerList List;
  // Min and Max are read before Integers, so 4 meets the new range and raises EOutOfRange rather
  // than EReadError.
  EXPECT_THROW(ReadPropertiesText(List, "Min = 1\nMax = 3\nIntegers = ( 2 4 )\n"), EOutOfRange);
}

}  // namespace
