#pragma once
// The clusters an MFT record owns, read straight from its bytes: the check
// before the first move walks every record this way, without opening inodes.

#include <cstddef>
#include <cstdint>
#include <functional>

// Calls Owns(Lcn, Length) for every allocated run of every non-resident
// attribute of one record (fix-ups applied). False when the attributes or
// their mapping pairs are malformed; the runs before the fault were reported.
bool ForEachRecordRun(const std::uint8_t* Record, std::size_t Size,
                      const std::function<void(std::int64_t Lcn, std::int64_t Length)>& Owns);
