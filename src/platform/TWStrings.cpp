/*
 * Converts between UTF-8 and UTF-16, compares text without regard to case, and keeps a sorted
 * string list with no duplicates. NextCodePoint decodes for all of them. CompareText folds ASCII
 * letters and some Latin, Greek and Cyrillic ones through FoldCase. SameText and the list both use
 * CompareText, so the list's order and its duplicate test agree. Each read or delete of the list
 * first merges the pending strings into Items.
 */
#include "platform/TWStrings.h"

#include <algorithm>
#include <iterator>

namespace {

// Decodes one code point at Pos, advancing it; malformed bytes decode as themselves.
char32_t NextCodePoint(std::string_view S, std::size_t& Pos) {
  auto B = static_cast<unsigned char>(S[Pos++]);
  if (B < 0x80) return B;
  int More = 0;
  char32_t C = 0;
  if ((B & 0xE0) == 0xC0) {
    More = 1;
    C = B & 0x1F;
  } else if ((B & 0xF0) == 0xE0) {
    More = 2;
    C = B & 0x0F;
  } else if ((B & 0xF8) == 0xF0) {
    More = 3;
    C = B & 0x07;
  } else {
    return B;
  }
  std::size_t Start = Pos;
  for (int K = 0; K < More; ++K) {
    // A missing continuation byte rewinds Pos to just past the lead byte, so "\xC3A" yields 0xC3
    // and then 'A'.
    if (Pos >= S.size() || (static_cast<unsigned char>(S[Pos]) & 0xC0) != 0x80) {
      Pos = Start;
      return B;
    }
    C = (C << 6) | (static_cast<unsigned char>(S[Pos++]) & 0x3F);
  }
  return C;
}

}  // namespace

// The value's range picks the byte count: 0xE9 gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
void AppendUtf8(std::string& Out, char32_t C) {
  if (C < 0x80) {
    Out += static_cast<char>(C);
  } else if (C < 0x800) {
    Out += static_cast<char>(0xC0 | (C >> 6));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else if (C < 0x10000) {
    Out += static_cast<char>(0xE0 | (C >> 12));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | (C >> 18));
    Out += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  }
}

// Both separators split and empty parts are dropped, so "\Photos\\a.jpg" gives "Photos" and
// "a.jpg".
std::vector<std::string> SplitPath(std::string_view Path) {
  std::vector<std::string> Parts;
  std::string Part;
  for (char C : Path) {
    if (C == '\\' || C == '/') {
      if (!Part.empty()) Parts.push_back(Part);
      Part.clear();
    } else {
      Part += C;
    }
  }
  if (!Part.empty()) Parts.push_back(Part);
  return Parts;
}

std::u16string Utf8ToUtf16(std::string_view Text) {
  std::u16string Out;
  Out.reserve(Text.size());
  std::size_t Pos = 0;
  while (Pos < Text.size()) {
    char32_t C = NextCodePoint(Text, Pos);
    // Code points past 16 bits become surrogate pairs: 0x1F600 less 0x10000 is 0xF600, which gives
    // 0xD83D and 0xDE00.
    if (C >= 0x10000) {
      C -= 0x10000;
      Out += static_cast<char16_t>(0xD800 + (C >> 10));
      Out += static_cast<char16_t>(0xDC00 + (C & 0x3FF));
    } else {
      Out += static_cast<char16_t>(C);
    }
  }
  return Out;
}

std::string Utf16ToUtf8(std::u16string_view Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (std::size_t I = 0; I < Text.size(); ++I) {
    char32_t C = Text[I];
    // Only a high surrogate followed by a low one combines; a lone surrogate is written in its
    // three-byte form.
    if (C >= 0xD800 && C < 0xDC00 && I + 1 < Text.size() && Text[I + 1] >= 0xDC00 && Text[I + 1] < 0xE000) {
      C = 0x10000 + ((C - 0xD800) << 10) + (Text[I + 1] - 0xDC00);
      ++I;
    }
    AppendUtf8(Out, C);
  }
  return Out;
}

// Counts the units Utf8ToUtf16 would produce, without building them.
std::size_t Utf16Length(std::string_view Text) {
  std::size_t Count = 0;
  std::size_t Pos = 0;
  while (Pos < Text.size()) Count += NextCodePoint(Text, Pos) >= 0x10000 ? 2 : 1;
  return Count;
}

// Folds toward upper case; every value outside the ranges below, 0xFF among them, stays as it is.
char32_t FoldCase(char32_t C) {
  if (C >= 'a' && C <= 'z') return C - 32;
  if (C < 0x80) return C;
  // Latin-1 and Greek/Cyrillic blocks where lower = upper + 32 (or + 80 for Cyrillic).
  if ((C >= 0xE0 && C <= 0xFE && C != 0xF7) || (C >= 0x3B1 && C <= 0x3C9 && C != 0x3C2) ||
      (C >= 0x430 && C <= 0x44F))
    return C - 32;
  // 0x450 to 0x45F fold to 0x400 to 0x40F.
  if (C >= 0x450 && C <= 0x45F) return C - 80;
  // Latin Extended-A: pairs upper (even) / lower (odd), with a few exceptions we leave alone.
  if (C >= 0x100 && C <= 0x17F && (C & 1) && C != 0x131 && C != 0x138 && C != 0x149 && C != 0x17F)
    return C - 1;
  return C;
}

int CompareText(std::string_view A, std::string_view B) {
  // Sorted paths share long prefixes: equal bytes fold equal, so the compare
  // starts at the code point that holds the first byte that differs.
  std::size_t Same = 0;
  const std::size_t Shorter = std::min(A.size(), B.size());
  while (Same < Shorter && A[Same] == B[Same]) ++Same;
  // Backing up to a lead byte keeps both sides decoding whole code points. "é" (C3 A9) and "è" (C3
  // A8) first differ at byte 1, a continuation byte, so the compare restarts at byte 0.
  auto Inside = [](std::string_view S, std::size_t K) {
    return K < S.size() && (static_cast<unsigned char>(S[K]) & 0xC0) == 0x80;
  };
  while (Same > 0 && (Inside(A, Same) || Inside(B, Same))) --Same;
  std::size_t I = Same, J = Same;
  while (I < A.size() && J < B.size()) {
    const auto P = static_cast<unsigned char>(A[I]);
    const auto Q = static_cast<unsigned char>(B[J]);
    // Two ASCII bytes fold as FoldCase would, with no decoding.
    if ((P | Q) < 0x80) {
      const int X = P >= 'a' && P <= 'z' ? P - 32 : P;
      const int Y = Q >= 'a' && Q <= 'z' ? Q - 32 : Q;
      if (X != Y) return X < Y ? -1 : 1;
      ++I;
      ++J;
      continue;
    }
    char32_t X = FoldCase(NextCodePoint(A, I));
    char32_t Y = FoldCase(NextCodePoint(B, J));
    if (X != Y) return X < Y ? -1 : 1;
  }
  // When one string is a folded prefix of the other, the shorter sorts first, so "ab" comes before
  // "ABC".
  if (I < A.size()) return 1;
  if (J < B.size()) return -1;
  return 0;
}

bool SameText(std::string_view A, std::string_view B) {
  return CompareText(A, B) == 0;
}

void TSortedStringList::Merge() const {
  if (Pending.empty()) return;
  auto Less = [](const std::string& A, const std::string& B) { return CompareText(A, B) < 0; };
  // Stable: among equal strings the one added first comes first and is kept.
  std::stable_sort(Pending.begin(), Pending.end(), Less);
  std::vector<std::string> Merged;
  Merged.reserve(Items.size() + Pending.size());
  // On ties std::merge takes from Items first and unique keeps the first of each equal run, so a
  // stored string beats a later one that differs only in case.
  std::merge(std::make_move_iterator(Items.begin()), std::make_move_iterator(Items.end()),
             std::make_move_iterator(Pending.begin()), std::make_move_iterator(Pending.end()),
             std::back_inserter(Merged), Less);
  Merged.erase(std::unique(Merged.begin(), Merged.end(),
                           [](const std::string& A, const std::string& B) { return CompareText(A, B) == 0; }),
               Merged.end());
  Items = std::move(Merged);
  Pending.clear();
}

const std::vector<std::string>& TSortedStringList::Strings() const {
  Merge();
  return Items;
}

// On a miss, Index receives where S would sit: the first item that compares greater, or
// Items.size().
bool TSortedStringList::Find(std::string_view S, std::size_t& Index) const {
  Merge();
  auto It = std::lower_bound(Items.begin(), Items.end(), S,
                             [](const std::string& E, std::string_view V) { return CompareText(E, V) < 0; });
  Index = static_cast<std::size_t>(It - Items.begin());
  return It != Items.end() && CompareText(*It, S) == 0;
}

// -1 when S is absent.
int TSortedStringList::IndexOf(std::string_view S) const {
  std::size_t Index;
  return Find(S, Index) ? static_cast<int>(Index) : -1;
}

void TSortedStringList::Delete(std::size_t Index) {
  // Merging first makes Index count in Strings() order; an index past the end deletes nothing.
  Merge();
  if (Index < Items.size()) Items.erase(Items.begin() + static_cast<std::ptrdiff_t>(Index));
}
