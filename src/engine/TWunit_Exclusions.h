#pragma once
// The exclusion list: excluded.txt in the program folder, kept in memory as a
// sorted list compared without regard to case.

#include <mutex>
#include <string>

#include "platform/TWStrings.h"

// Guards every test and every change of ExcludedList.
extern std::mutex ExcludedLock;

// Splits the bytes of an exclusion file into its entries: a UTF-8 or UTF-16
// byte-order mark selects that encoding (UTF-8 otherwise); lines end in CR LF,
// LF or CR; a final line end does not start another entry.
void ParseExclusionText(const std::string& Bytes, TSortedStringList& Into);
// Loads FileName into List when the file exists; throws std::runtime_error
// when it exists but cannot be read.
void LoadExclusions(const std::string& FileName, TSortedStringList& List);
