#pragma once
// A list of 32-bit integers, optionally kept sorted, with a duplicates policy,
// an optional permitted range and streaming of Min, Max and the values.
//
// Storage scales to millions of values: the elements live in blocks of up to a
// few thousand (insertion moves one block, not the whole list); a count of
// every value held answers "is it present?" at once, so that an unsorted list
// under the ignore policy needs no linear scan per Add; and a list known to be
// in order is searched block-wise. Every answer is the one that a plain array
// of cells searched and scanned element by element would give.
//
// One thread at a time, also for reading: searches keep a small cache.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/TWStreaming.h"

class EListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EOutOfRange : public EListError {
 public:
  using EListError::EListError;
};

// What Add and InsertItem do with a value that is already present.
enum class TDuplicates { dupIgnore, dupAccept, dupError };

class TWIntegerList : public TPersistent {
 public:
  TWIntegerList() = default;
  ~TWIntegerList() override;
  TWIntegerList(const TWIntegerList&) = delete;
  TWIntegerList& operator=(const TWIntegerList&) = delete;

  // From another TWIntegerList: Clear, then Add of each of its values under
  // this list's own policy, order and range. Anything else raises EConvertError.
  void Assign(const TPersistent* Source) override;
  std::string ClassName() const override { return "TWIntegerList"; }

  // Binary search. Index: the position of Value when found (under dupAccept
  // the first of equal values), else where it would be inserted.
  virtual bool Find(std::int32_t Value, std::int32_t& Index) const;
  // Replaces a value; neither re-sorts nor checks duplicates.
  virtual void Put(std::int32_t Index, std::int32_t Value);
  // Ascending order, unless the list is already kept sorted.
  virtual void Sort();
  // Returns the index of the value (sorted), or Count before the Add (unsorted).
  virtual std::int32_t Add(std::int32_t Value);
  virtual void AddIntegers(const TWIntegerList& List);
  virtual void Clear();
  virtual void Delete(std::int32_t Index);
  virtual void Exchange(std::int32_t Index1, std::int32_t Index2);
  // -1 when absent.
  virtual std::int32_t IndexOf(std::int32_t Value) const;
  // Not on a sorted list.
  virtual void Insert(std::int32_t Index, std::int32_t Value);
  virtual void Move(std::int32_t CurIndex, std::int32_t NewIndex);

  std::int32_t Count() const { return Size; }
  std::int32_t Items(std::int32_t Index) const;
  std::int32_t operator[](std::int32_t Index) const { return Items(Index); }
  bool IsEqual(const TWIntegerList& List) const;

  TDuplicates Duplicates() const { return Policy; }
  void SetDuplicates(TDuplicates Value) {
    Policy = Value;
    ++Version;
  }
  bool Sorted() const { return IsSorted; }
  // Turning Sorted on sorts the list first.
  void SetSorted(bool Value);
  // With Min equal to Max every value is permitted.
  std::int32_t Min() const { return MinValue; }
  void SetMin(std::int32_t Value) { MinValue = Value; }
  std::int32_t Max() const { return MaxValue; }
  void SetMax(std::int32_t Value) { MaxValue = Value; }

 protected:
  // Inserts Value at Index unless it is out of range (EOutOfRange) or, under
  // dupIgnore, already present (then nothing happens).
  virtual void InsertItem(std::int32_t Index, std::int32_t Value);
  void DefineProperties(TFiler& Filer) override;

 private:
  // How many times each value is held: open addressing, linear probing.
  class TValueCounts {
   public:
    void Clear();
    std::int32_t CountOf(std::int32_t Value) const;
    void Increment(std::int32_t Value);
    void Decrement(std::int32_t Value);

   private:
    struct TSlot {
      std::int32_t Value = 0;
      std::int32_t Count = 0;  // 0: the slot is empty
    };
    std::size_t Home(std::int32_t Value) const;
    void Grow();
    std::vector<TSlot> Slots;
    std::size_t Used = 0;
    unsigned Shift = 64;
  };

  bool Permitted(std::int32_t Value) const {
    return MinValue == MaxValue || (Value >= MinValue && Value <= MaxValue);
  }
  void CheckIndex(std::int32_t Index) const;
  void RaiseOutOfRange() const;
  // Block of an element, with its index within the block.
  std::size_t BlockOf(std::int32_t Index) const;
  std::int32_t& At(std::int32_t Index);
  const std::int32_t& At(std::int32_t Index) const { return const_cast<TWIntegerList*>(this)->At(Index); }
  // Every change of the elements goes through these three, which keep
  // InOrder and the value counts up to date.
  void StoreInsert(std::int32_t Index, std::int32_t Value);
  std::int32_t StoreErase(std::int32_t Index);
  void StoreSet(std::int32_t Index, std::int32_t Value);
  void Split(std::size_t Block);
  void NoteAdded(std::int32_t Value);
  void Rebuild(const std::vector<std::int32_t>& Values);
  // True when Value may stand at Index between its neighbours (Replacing: in place of the element there).
  bool FitsAt(std::int32_t Index, std::int32_t Value, bool Replacing) const;
  // Find on ascending values: a search over the blocks, then within one.
  bool FindInOrder(std::int32_t Value, std::int32_t& Index) const;
  // Find probing element by element, for values in any order.
  bool FindByProbes(std::int32_t Value, std::int32_t& Index) const;
  // The counts, built when first needed after they were dropped.
  const TValueCounts& ValueCounts() const;

  std::vector<std::vector<std::int32_t>> Blocks;
  std::vector<std::int32_t> Starts;   // index of the first element of each block; no block is empty
  mutable std::size_t LastBlock = 0;  // the block found last: searches probe near each other
  std::int32_t Size = 0;
  // Known to be ascending; when unknown, Find probes exactly as a plain binary search would.
  bool InOrder = true;
  // Only unsorted lists need the counts (IndexOf); sorted ones drop them.
  mutable TValueCounts Counts;
  mutable bool CountsValid = true;
  // The last answer of Find, reused while nothing changed: Add searches, then
  // InsertItem asks IndexOf the same question.
  struct TLastFind {
    std::uint64_t Version = 0;
    std::int32_t Value = 0;
    std::int32_t Index = 0;
    bool Found = false;
  };
  mutable TLastFind LastFind;
  std::uint64_t Version = 1;  // counts changes of the elements and of the policy

  TDuplicates Policy = TDuplicates::dupIgnore;
  std::int32_t MinValue = 0;
  std::int32_t MaxValue = 0;
  bool IsSorted = false;
};
