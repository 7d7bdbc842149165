#pragma once
// Helpers of the FAT suite: images made with the peer tools, and the checks
// that every test runs after writing: fsck.fat -n and each file read back with mcopy.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/fat/TFatImageMaker.h"
#include "platform/fat/TFatVolume.h"

// A volume opened on an image as drive 'F' with its volume handle.
struct TOpenFat {
  std::unique_ptr<TFatVolume> Control;
  THandle Volume = INVALID_HANDLE_VALUE;
  explicit TOpenFat(const std::string& Image, TFatOptions Options = {})
      : Control(std::make_unique<TFatVolume>('F', Image, std::move(Options))) {
    Volume = Control->OpenVolume("\\\\.\\F:");
  }
  ~TOpenFat() {
    if (IsValidHandle(Volume)) Control->CloseHandle(Volume);
  }
  THandle Open(const std::string& RelativePath) const {
    return Control->CreateFile("F:\\" + RelativePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  }
  // Extents of an open file as (Lcn, length) pairs; empty on failure.
  std::vector<std::pair<std::int64_t, std::int64_t>> Extents(THandle File) const;
  std::vector<bool> Used() const;
};

// Lines of an fsck.fat -n report that say something other than what a stop
// inside a move or a commit may leave: lost clusters and the free count that
// follows from them; FAT copies caught between their writes (both describe
// whole files); a subfolder's ".." caught between the writes that move its
// parent's first cluster (the parent's data is intact at both places).
std::vector<std::string> UnexpectedFindings(const std::string& Report);

// Every file of Made reads back through mcopy with its checksum; fsck.fat -n is clean.
void ExpectImageIntact(const std::string& Image, const std::vector<TFatImageEntry>& Made);

// Counts of a random-move run.
struct TMoveStats {
  int Done = 0;
  int Refused = 0;
};

// Sends Count random move requests for the entries of Made (files and folders,
// the root included): mostly to free runs, some to used clusters or past a
// chain's end. When Check is set, every refused request must leave the file's
// extents and the bitmap as they were, and every accepted one must place the
// range at its target.
TMoveStats RandomMoves(TOpenFat& Fat, const std::vector<TFatImageEntry>& Made, std::uint64_t Seed, int Count,
                       bool Check);
