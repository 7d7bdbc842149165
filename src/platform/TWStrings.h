#pragma once
// Text helpers: UTF-8 <-> UTF-16, lengths in UTF-16 code units, comparison
// without regard to case, and the sorted string list of the engine.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

std::u16string Utf8ToUtf16(std::string_view Text);
// Appends code point C to Out as UTF-8.
void AppendUtf8(std::string& Out, char32_t C);
// The components of a path split at '\\' and '/', empty ones dropped.
std::vector<std::string> SplitPath(std::string_view Path);
std::string Utf16ToUtf8(std::u16string_view Text);
// Length of Text in UTF-16 code units.
std::size_t Utf16Length(std::string_view Text);
// Upper-cases letters a to z and the common accented and Greek/Cyrillic letters.
char32_t FoldCase(char32_t C);
// <0, 0, >0 comparing without regard to case, code point by code point.
int CompareText(std::string_view A, std::string_view B);
bool SameText(std::string_view A, std::string_view B);

// A list of strings kept sorted without regard to case; an equal string is
// not added twice (the one added first stays). Additions are collected and
// merged in on the next read, so building a list of millions stays
// O(n log n) instead of one insertion into the middle per string.
class TSortedStringList {
 public:
  void Add(const std::string& S) { Pending.push_back(S); }
  bool Find(std::string_view S, std::size_t& Index) const;
  int IndexOf(std::string_view S) const;
  void Delete(std::size_t Index);
  void Clear() {
    Items.clear();
    Pending.clear();
  }
  std::size_t Count() const { return Strings().size(); }
  const std::string& operator[](std::size_t Index) const { return Strings()[Index]; }
  const std::vector<std::string>& Strings() const;
  auto begin() const { return Strings().begin(); }
  auto end() const { return Strings().end(); }

 private:
  void Merge() const;
  mutable std::vector<std::string> Items;
  mutable std::vector<std::string> Pending;
};
