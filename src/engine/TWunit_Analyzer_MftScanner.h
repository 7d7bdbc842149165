#pragma once
// The MFT scanner: reads the master file table record by record through the
// volume handle, counts files and folders from the record headers, decodes the
// data runs of non-resident attributes into extent chains and tests them, and
// builds paths for the records it reports. The record reader, path builder and
// size reader serve the defragment and optimise passes too.
//
// Records are taken as the request returns them, into a fixed 8192-byte
// buffer; every walk over their bytes stays inside that buffer and inside each
// attribute's own length, whatever the bytes say.

#include <cstdint>
#include <span>
#include <string>

#include "engine/TWunit_Headers.h"

class TAnalyzer;

// Size of the output buffer of one record request.
constexpr std::uint32_t FileRecordBufferSize = 8192;
// Records 1 to 27 belong to the file system; the scan starts at 27 and
// examines from 28 on.
constexpr std::int64_t LastSystemRecord = 27;

void ScanMft(TAnalyzer* Engine);

// Reads and judges record R: true when its file is fragmented. Counts files
// (flags 1) and folders (flags 3). Entry is cleared and refilled.
bool CheckRecord(TAnalyzer* Engine, TFileEntry* Entry, std::int64_t R);

// "X:\folder\name" of record R, or empty when it cannot be built.
std::string RecordPath(TAnalyzer* Engine, std::int64_t R);

// Size of record R's first data attribute; -1 when unknown (no such record,
// no data attribute, or an attribute list).
std::int64_t RecordDataSize(TAnalyzer* Engine, std::int64_t R);

// Decodes the data-run list of a non-resident attribute (Attribute holds the
// attribute's bytes from its header on). Engine may be nil.
TRunList DecodeRuns(TAnalyzer* Engine, std::span<const std::uint8_t> Attribute);

// The extent chain of the attribute's runs (no owner); nil when a node
// cannot be allocated. Engine may be nil.
TExtentNode* BuildChainFromRuns(TAnalyzer* Engine, std::span<const std::uint8_t> Attribute);

// Bookkeeping of a fragmented record: counts it and records it, in optimise
// mode on its work item, otherwise in the two fragmented-record lists.
void MarkFragmented(TAnalyzer* Engine, std::int64_t R, const std::string& Path, TFileItem* Item = nullptr);

// Fills Entry's Size and Extents from the unnamed data of record R for the
// passes (named streams are passed over); false when the
// record cannot be read or is not a base record in use.
bool ReadRecordEntry(TAnalyzer* Engine, TFileEntry* Entry, std::int64_t R);

// Path cut to at most Units UTF-16 code units (never inside a surrogate pair).
std::string CutToUtf16(const std::string& Path, std::size_t Units);

// Closes the file that extent retrieval left open in CurrentFileHandle.
void CloseCurrentFile(TAnalyzer* Engine);
