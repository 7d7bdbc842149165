#pragma once
// The exclusion list: excluded.txt in the program folder, kept in memory as a
// sorted list compared without regard to case, and the rule by which the
// defragment and optimise passes skip a file.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/TWStrings.h"

class TAnalyzer;

// Guards every test and every change of ExcludedList.
extern std::mutex ExcludedLock;

// The exclusion file of the program folder.
std::string ExclusionFileName();

// Splits the bytes of an exclusion file into its entries: a UTF-8 or UTF-16
// byte-order mark selects that encoding (UTF-8 otherwise); lines end in CR LF,
// LF or CR; a final line end does not start another entry.
void ParseExclusionText(const std::string& Bytes, TSortedStringList& Into);
// Loads FileName into List when the file exists; throws std::runtime_error
// when it exists but cannot be read.
void LoadExclusions(const std::string& FileName, TSortedStringList& List);
// The bytes SaveExclusions writes: every entry in list order, each ended by
// CR LF, UTF-8 without a byte-order mark.
std::string FormatExclusionText(const TSortedStringList& List);
// Writes every entry of List to FileName, replacing the file atomically (a
// reader sees the old file or the new one, never a part). The list is read
// under ExcludedLock, so the caller must not hold it. Throws std::runtime_error when the file cannot be
// written; the old file then stays as it was.
void SaveExclusions(const std::string& FileName, const TSortedStringList& List);
// ExcludedList into the program folder's excluded.txt.
void SaveExclusions();

// Changes of ExcludedList under its lock; false when there is no list, or
// (adding) the entry was present already or (deleting) the index is out of range.
bool AddExclusion(const std::string& Entry);
bool DeleteExclusion(std::size_t Index);

// Before the first file of a defragment or optimise pass: the job's size limit.
// Fast mode: 64 MiB; otherwise a limit already set stays; otherwise the
// [Advanced] SkipFileValue setting, read now.
void PrepareSkipSize(TAnalyzer* Engine);
// Whether a pass leaves the file alone: never while SkipSize is 0 or the list
// is empty; a match of an entry (an extension pattern "*.ext" or the whole
// path, letters a to z compared without case); else whether Size > SkipSize.
bool IsSkipped(TAnalyzer* Engine, const std::string& Path, std::int64_t Size);
// The rule itself, on a given list (the caller holds whatever lock it needs).
bool IsSkippedBy(const TSortedStringList& List, std::int64_t SkipSize, const std::string& Path,
                 std::int64_t Size);
