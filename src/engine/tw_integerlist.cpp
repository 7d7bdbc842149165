/*
 * Keeps a list of 32-bit integers in blocks of fewer than MaxBlock values. Starts holds the list
 * index of each block's first value, so an insert or erase shifts one block plus the later starts,
 * not the whole list. Every change bumps Version, which invalidates the cached Find result.
 * InOrder tracks whether the values ascend, so Find can use a block-wise lower_bound; otherwise it
 * falls back to a probing binary search. Unsorted lists keep TValueCounts, an open-addressing
 * table of value counts, so IndexOf can report a missing value without a scan; sorted lists drop
 * the table and search instead.
 */
#include "engine/tw_integerlist.h"

#include <algorithm>
#include <bit>
#include <new>

namespace {

// Splitting at 2048 leaves two blocks of 1024 values each, and Rebuild also fills blocks of 1024.
constexpr std::size_t MaxBlock = 2048;  // a block this full splits in two

std::string IndexMessage(std::int32_t Index) {
  return "List index out of bounds (" + std::to_string(Index) + ")";
}

}  // namespace

// ------------------------------------------------------------ value counts

void TWIntegerList::TValueCounts::Clear() {
  Slots.clear();
  Used = 0;
  // A Shift of 64 goes with an empty table; Home is only used after Grow has set a real Shift.
  Shift = 64;
}

std::size_t TWIntegerList::TValueCounts::Home(std::int32_t Value) const {
  // The top bits of the 64-bit product pick the slot: with 16 slots Shift is 60, so the top 4 bits
  // give an index from 0 to 15.
  return static_cast<std::size_t>(
      (static_cast<std::uint64_t>(static_cast<std::uint32_t>(Value)) * 0x9E3779B97F4A7C15ull) >> Shift);
}

std::int32_t TWIntegerList::TValueCounts::CountOf(std::int32_t Value) const {
  if (Slots.empty()) return 0;
  const std::size_t Mask = Slots.size() - 1;
  for (std::size_t I = Home(Value);; I = (I + 1) & Mask) {
    // A Count of 0 marks an empty slot. Decrement shifts entries back instead of leaving gaps, so
    // an empty slot ends every probe run.
    if (Slots[I].Count == 0) return 0;
    if (Slots[I].Value == Value) return Slots[I].Count;
  }
}

void TWIntegerList::TValueCounts::Grow() {
  std::vector<TSlot> Old = std::move(Slots);
  // Capacity starts at 16 and doubles, so it stays a power of two and the Mask wrap works.
  const std::size_t Capacity = Old.empty() ? 16 : Old.size() * 2;
  Slots.assign(Capacity, TSlot{});
  // Shift is 64 minus log2 of the capacity: 32 slots have 5 trailing zeros, giving 59.
  Shift = 64 - static_cast<unsigned>(std::countr_zero(Capacity));
  const std::size_t Mask = Capacity - 1;
  for (const TSlot& S : Old) {
    if (S.Count == 0) continue;
    std::size_t I = Home(S.Value);
    while (Slots[I].Count != 0) I = (I + 1) & Mask;
    Slots[I] = S;
  }
}

void TWIntegerList::TValueCounts::Increment(std::int32_t Value) {
  // The table is kept at most half full: with 16 slots it grows when a ninth distinct value could
  // arrive. The check comes before the lookup, so it can grow even when Value is already present.
  if ((Used + 1) * 2 > Slots.size()) Grow();
  const std::size_t Mask = Slots.size() - 1;
  std::size_t I = Home(Value);
  while (Slots[I].Count != 0 && Slots[I].Value != Value) I = (I + 1) & Mask;
  if (Slots[I].Count == 0) {
    Slots[I].Value = Value;
    ++Used;
  }
  ++Slots[I].Count;
}

void TWIntegerList::TValueCounts::Decrement(std::int32_t Value) {
  if (Slots.empty()) return;
  const std::size_t Mask = Slots.size() - 1;
  std::size_t I = Home(Value);
  while (Slots[I].Count != 0 && Slots[I].Value != Value) I = (I + 1) & Mask;
  // A missing value changes nothing, and a count still above zero keeps its slot.
  if (Slots[I].Count == 0 || --Slots[I].Count > 0) return;
  --Used;
  // Backward-shift deletion: pull later members of the probe run into the gap.
  for (std::size_t J = (I + 1) & Mask; Slots[J].Count != 0; J = (J + 1) & Mask) {
    const std::size_t H = Home(Slots[J].Value);
    const bool Stays = I <= J ? (H > I && H <= J) : (H > I || H <= J);
    if (Stays) continue;
    Slots[I] = Slots[J];
    Slots[J].Count = 0;
    I = J;
  }
}

// ------------------------------------------------------------------ blocks

std::size_t TWIntegerList::BlockOf(std::int32_t Index) const {
  // Sequential access usually hits the block found last time, which saves the search.
  if (LastBlock < Blocks.size() && Index >= Starts[LastBlock] &&
      Index - Starts[LastBlock] < static_cast<std::int32_t>(Blocks[LastBlock].size()))
    return LastBlock;
  LastBlock =
      static_cast<std::size_t>(std::upper_bound(Starts.begin(), Starts.end(), Index) - Starts.begin()) - 1;
  return LastBlock;
}

std::int32_t& TWIntegerList::At(std::int32_t Index) {
  const std::size_t B = BlockOf(Index);
  return Blocks[B][static_cast<std::size_t>(Index - Starts[B])];
}

bool TWIntegerList::FitsAt(std::int32_t Index, std::int32_t Value, bool Replacing) const {
  const std::int32_t Next = Replacing ? Index + 1 : Index;
  // With Replacing set, the value is compared with the element after Index rather than the one it
  // replaces. For example, setting index 1 of 1 3 5 to 4 checks 1 ≤ 4 and 4 ≤ 5.
  return (Index == 0 || At(Index - 1) <= Value) && (Next >= Size || Value <= At(Next));
}

void TWIntegerList::StoreInsert(std::int32_t Index, std::int32_t Value) {
  // The order test runs before the insert, while the neighbours are still at Index - 1 and Index.
  const bool Fits = InOrder && FitsAt(Index, Value, false);
  // Allocations first, so that running out of memory leaves the list as it was.
  if (Blocks.empty()) {
    Starts.reserve(1);
    Blocks.push_back({});
    Starts.push_back(0);
  }
  // An append goes into the last block without a lookup.
  const std::size_t B = Index == Size ? Blocks.size() - 1 : BlockOf(Index);
  auto& Block = Blocks[B];
  Block.insert(Block.begin() + (Index - Starts[B]), Value);
  ++Version;
  InOrder = Fits;
  ++Size;
  // Every later block now starts one index further on.
  for (std::size_t K = B + 1; K < Starts.size(); ++K) ++Starts[K];
  NoteAdded(Value);
  if (Block.size() >= MaxBlock) Split(B);
}

void TWIntegerList::Split(std::size_t B) {
  try {
    auto& Block = Blocks[B];
    const std::size_t Half = Block.size() / 2;
    // The tail is copied and Starts is reserved before anything changes. Once Blocks has grown,
    // the Starts insert cannot fail, so a failure leaves the two vectors matching.
    std::vector<std::int32_t> Tail(Block.begin() + static_cast<std::ptrdiff_t>(Half), Block.end());
    Starts.reserve(Starts.size() + 1);
    Blocks.insert(Blocks.begin() + static_cast<std::ptrdiff_t>(B + 1), std::move(Tail));
    Blocks[B].resize(Half);
    // For example, Starts[B] of 1024 with a Half of 1024 gives the new block a start of 2048.
    Starts.insert(Starts.begin() + static_cast<std::ptrdiff_t>(B + 1),
                  Starts[B] + static_cast<std::int32_t>(Half));
  } catch (const std::bad_alloc&) {
    // The block stays whole: larger than planned, but sound.
  }
}

void TWIntegerList::NoteAdded(std::int32_t Value) {
  // With no valid table (a sorted list, or one dropped after a failed allocation), there is
  // nothing to keep up.
  if (!CountsValid) return;
  try {
    Counts.Increment(Value);
  } catch (const std::bad_alloc&) {
    Counts.Clear();
    CountsValid = false;  // rebuilt when next needed
  }
}

std::int32_t TWIntegerList::StoreErase(std::int32_t Index) {
  ++Version;
  const std::size_t B = BlockOf(Index);
  auto& Block = Blocks[B];
  const auto Pos = Block.begin() + (Index - Starts[B]);
  const std::int32_t Value = *Pos;
  Block.erase(Pos);
  for (std::size_t K = B + 1; K < Starts.size(); ++K) --Starts[K];
  --Size;
  // An empty block is removed, so every remaining block holds at least one value; FindInOrder
  // reads back() of each block. BlockOf then re-checks LastBlock against the new block count.
  if (Block.empty()) {
    Blocks.erase(Blocks.begin() + static_cast<std::ptrdiff_t>(B));
    Starts.erase(Starts.begin() + static_cast<std::ptrdiff_t>(B));
  }
  if (CountsValid) Counts.Decrement(Value);
  return Value;
}

void TWIntegerList::StoreSet(std::int32_t Index, std::int32_t Value) {
  ++Version;
  // InOrder is only re-checked while it is still true; once false it stays false until Sort,
  // Rebuild or Clear.
  if (InOrder) InOrder = FitsAt(Index, Value, true);
  std::int32_t& Cell = At(Index);
  // The old value's count is removed before the cell is overwritten.
  if (CountsValid) Counts.Decrement(Cell);
  Cell = Value;
  NoteAdded(Value);
}

const TWIntegerList::TValueCounts& TWIntegerList::ValueCounts() const {
  if (!CountsValid) {
    // The table is rebuilt by one pass over every block.
    Counts.Clear();
    for (const auto& Block : Blocks)
      for (const std::int32_t Value : Block) Counts.Increment(Value);
    CountsValid = true;
  }
  return Counts;
}

void TWIntegerList::Rebuild(const std::vector<std::int32_t>& Values) {
  ++Version;
  Blocks.clear();
  Starts.clear();
  LastBlock = 0;
  // Blocks are half of MaxBlock, which leaves room for inserts before a split: 2500 values give
  // blocks of 1024, 1024 and 452 starting at 0, 1024 and 2048.
  for (std::size_t I = 0; I < Values.size(); I += MaxBlock / 2) {
    const std::size_t End = std::min(Values.size(), I + MaxBlock / 2);
    Blocks.emplace_back(Values.begin() + static_cast<std::ptrdiff_t>(I),
                        Values.begin() + static_cast<std::ptrdiff_t>(End));
    Starts.push_back(static_cast<std::int32_t>(I));
  }
  // Size and the counts are left alone: Sort passes the same values in a new order, so both stay
  // right.
  InOrder = std::is_sorted(Values.begin(), Values.end());
}

// ------------------------------------------------------------------ list

TWIntegerList::~TWIntegerList() {
  Clear();
}

void TWIntegerList::CheckIndex(std::int32_t Index) const {
  if (Index < 0 || Index >= Size) throw EListError(IndexMessage(Index));
}

void TWIntegerList::RaiseOutOfRange() const {
  throw EOutOfRange("Value must be within " + std::to_string(MinValue) + ".." + std::to_string(MaxValue));
}

std::int32_t TWIntegerList::Items(std::int32_t Index) const {
  CheckIndex(Index);
  return At(Index);
}

void TWIntegerList::Assign(const TPersistent* Source) {
  if (const auto* List = dynamic_cast<const TWIntegerList*>(Source)) {
    // Assigning a list to itself keeps it as it is (a Clear first would empty both).
    if (List == this) return;
    Clear();
    AddIntegers(*List);
    return;
  }
  TPersistent::Assign(Source);
}

bool TWIntegerList::Find(std::int32_t Value, std::int32_t& Index) const {
  if (LastFind.Version != Version || LastFind.Value != Value) {
    // The last result is cached by Version and Value, so repeating a Find with no change in
    // between skips the search.
    LastFind.Found = InOrder ? FindInOrder(Value, LastFind.Index) : FindByProbes(Value, LastFind.Index);
    LastFind.Version = Version;
    LastFind.Value = Value;
  }
  Index = LastFind.Index;
  return LastFind.Found;
}

bool TWIntegerList::FindByProbes(std::int32_t Value, std::int32_t& Index) const {
  std::int32_t Lo = 0;
  std::int32_t Hi = Size - 1;
  bool Result = false;
  while (Lo <= Hi) {
    // Adding as unsigned keeps Lo + Hi from overflowing a signed 32-bit value.
    const auto Mid =
        static_cast<std::int32_t>((static_cast<std::uint32_t>(Lo) + static_cast<std::uint32_t>(Hi)) >> 1);
    const std::int32_t Here = At(Mid);
    if (Here < Value) {
      Lo = Mid + 1;
    } else {
      Hi = Mid - 1;
      if (Here == Value) {
        Result = true;
        // Under any policy other than dupAccept, a match sets Lo to Mid while Hi is Mid - 1, so
        // the loop ends on that match. For example, 2 2 2 searched for 2 gives index 1, whereas
        // dupAccept keeps narrowing left and gives 0.
        if (Policy != TDuplicates::dupAccept) Lo = Mid;
      }
    }
  }
  // On a miss, Lo is the insertion position: 1 3 5 searched for 4 gives 2.
  Index = Lo;
  return Result;
}

bool TWIntegerList::FindInOrder(std::int32_t Value, std::int32_t& Index) const {
  // On ascending values the probing search ends at the first value not below
  // Value: under dupAccept always, otherwise whenever Value is held at most once.
  if (Size == 0) {
    Index = 0;
    return false;
  }
  std::size_t Lo = 0;
  std::size_t Hi = Blocks.size();
  while (Lo < Hi) {
    const std::size_t Mid = (Lo + Hi) / 2;
    // The blocks' last values ascend, so this finds the first block whose last value is not below
    // Value.
    if (Blocks[Mid].back() < Value)
      Lo = Mid + 1;
    else
      Hi = Mid;
  }
  if (Lo == Blocks.size()) {
    // Every value is below Value, so the insertion position is the end of the list.
    Index = Size;
    return false;
  }
  const auto& Block = Blocks[Lo];
  const auto It = std::lower_bound(Block.begin(), Block.end(), Value);
  const std::int32_t Position = Starts[Lo] + static_cast<std::int32_t>(It - Block.begin());
  // It cannot be the block's end, because this block's last value is not below Value.
  const bool Found = *It == Value;
  // Several equal values: without dupAccept the probes may stop at a later one.
  if (Found && Policy != TDuplicates::dupAccept && Position + 1 < Size && At(Position + 1) == Value)
    return FindByProbes(Value, Index);
  Index = Position;
  return Found;
}

void TWIntegerList::Put(std::int32_t Index, std::int32_t Value) {
  if (!Permitted(Value)) RaiseOutOfRange();
  CheckIndex(Index);
  StoreSet(Index, Value);
}

void TWIntegerList::Sort() {
  // A sorted list is already kept in order by Add, and fewer than two values need no sorting.
  if (IsSorted || Size < 2) return;
  // Equal integers are indistinguishable, so any ascending sort gives the one result.
  std::vector<std::int32_t> Values;
  Values.reserve(static_cast<std::size_t>(Size));
  for (const auto& Block : Blocks) Values.insert(Values.end(), Block.begin(), Block.end());
  std::sort(Values.begin(), Values.end());
  Rebuild(Values);
}

std::int32_t TWIntegerList::Add(std::int32_t Value) {
  std::int32_t Index = Size;
  // Only sorted lists search; an unsorted list appends at Size. On a miss, Find leaves the
  // insertion position in Index.
  if (IsSorted && Find(Value, Index)) {
    // dupIgnore answers with the index of the value already held, without inserting.
    if (Policy == TDuplicates::dupIgnore) return Index;
    if (Policy == TDuplicates::dupError) throw EListError("Duplicates not allowed");
  }
  // With dupAccept, the value goes in at Find's index, beside its equals.
  InsertItem(Index, Value);
  return Index;
}

void TWIntegerList::AddIntegers(const TWIntegerList& List) {
  const std::int32_t N = List.Count();
  for (std::int32_t I = 0; I < N; ++I) Add(List.Items(I));
}

void TWIntegerList::Clear() {
  Blocks.clear();
  Starts.clear();
  LastBlock = 0;
  Size = 0;
  ++Version;
  InOrder = true;
  Counts.Clear();
  // An unsorted list keeps counts, and marking the empty table valid lets it track values from the
  // first add.
  CountsValid = !IsSorted;
}

void TWIntegerList::Delete(std::int32_t Index) {
  CheckIndex(Index);
  StoreErase(Index);
}

void TWIntegerList::Exchange(std::int32_t Index1, std::int32_t Index2) {
  CheckIndex(Index1);
  CheckIndex(Index2);
  const std::int32_t First = At(Index1);
  const std::int32_t Second = At(Index2);
  // Swapping two unequal values clears InOrder without checking whether the order still holds.
  if (First != Second) InOrder = false;
  ++Version;
  At(Index1) = Second;
  At(Index2) = First;
}

std::int32_t TWIntegerList::IndexOf(std::int32_t Value) const {
  if (IsSorted) {
    std::int32_t Index;
    return Find(Value, Index) ? Index : -1;
  }
  // The counts give a quick miss. A present value is still found by scanning the blocks in order,
  // so the first index is returned.
  if (ValueCounts().CountOf(Value) == 0) return -1;
  for (std::size_t B = 0; B < Blocks.size(); ++B) {
    const auto It = std::find(Blocks[B].begin(), Blocks[B].end(), Value);
    if (It != Blocks[B].end()) return Starts[B] + static_cast<std::int32_t>(It - Blocks[B].begin());
  }
  return -1;
}

void TWIntegerList::Insert(std::int32_t Index, std::int32_t Value) {
  if (IsSorted) throw EListError("Operation not allowed on sorted list");
  if (Index < 0 || Index > Size) throw EListError(IndexMessage(Index));
  InsertItem(Index, Value);
}

void TWIntegerList::InsertItem(std::int32_t Index, std::int32_t Value) {
  if (!Permitted(Value)) RaiseOutOfRange();
  if (Index < 0 || Index > Size) throw EListError(IndexMessage(Index));
  // dupIgnore also holds on unsorted lists: a value already present anywhere is not inserted a
  // second time.
  if (Policy != TDuplicates::dupIgnore || IndexOf(Value) == -1) StoreInsert(Index, Value);
}

void TWIntegerList::Move(std::int32_t CurIndex, std::int32_t NewIndex) {
  if (CurIndex == NewIndex) return;
  CheckIndex(NewIndex);
  CheckIndex(CurIndex);
  // Erasing first shifts the later indices down, and NewIndex was checked against the old size, so
  // it is still valid for the insert and the value ends up at NewIndex.
  StoreInsert(NewIndex, StoreErase(CurIndex));
}

bool TWIntegerList::IsEqual(const TWIntegerList& List) const {
  if (List.Size != Size) return false;
  for (std::int32_t I = 0; I < Size; ++I)
    if (List.At(I) != At(I)) return false;
  return true;
}

void TWIntegerList::SetSorted(bool Value) {
  if (Value == IsSorted) return;
  if (Value) {
    Sort();
    // A sorted list searches instead of counting.
    Counts.Clear();
    CountsValid = false;
  }
  IsSorted = Value;
}

void TWIntegerList::DefineProperties(TFiler& Filer) {
  bool WriteValues = true;
  // With no ancestor, the values are written only when the list holds some; with a TWIntegerList
  // ancestor, only when the lists differ.
  if (!Filer.Ancestor)
    WriteValues = Size > 0;
  else if (const auto* Ancestor = dynamic_cast<const TWIntegerList*>(Filer.Ancestor))
    WriteValues = !IsEqual(*Ancestor);
  Filer.DefineProperty(
      "Min", [this](TReader& Reader) { MinValue = Reader.ReadInteger(); },
      [this](TWriter& Writer) { Writer.WriteInteger(MinValue); }, MinValue != 0);
  Filer.DefineProperty(
      "Max", [this](TReader& Reader) { MaxValue = Reader.ReadInteger(); },
      [this](TWriter& Writer) { Writer.WriteInteger(MaxValue); }, MaxValue != 0);
  Filer.DefineProperty(
      "Integers",
      [this](TReader& Reader) {
        // Read values go through Add, so the sorted and duplicate rules apply to them as to any
        // other add.
        Clear();
        Reader.ReadListBegin();
        while (!Reader.EndOfList()) Add(Reader.ReadInteger());
        Reader.ReadListEnd();
      },
      [this](TWriter& Writer) {
        Writer.WriteListBegin();
        for (std::int32_t I = 0; I < Size; ++I) Writer.WriteInteger(At(I));
        Writer.WriteListEnd();
      },
      WriteValues);
}
