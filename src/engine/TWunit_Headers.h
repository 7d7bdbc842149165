#pragma once
// Record types shared by every part of the engine: the file entry, its extent
// chain, decoded data runs, optimise work items and free-run hints.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Entry flags.
constexpr std::uint8_t efFragmented = 2;
constexpr std::uint8_t efDirectory = 4;
constexpr std::uint8_t efMoving = 16;
constexpr std::uint8_t efLocked = 32;
constexpr std::uint8_t efMoved = 64;

struct TFileEntry;

// One node of a doubly linked extent chain; the chain ends in a terminator
// node whose Vcn is the file's length in clusters and whose Lcn is -1.
struct TExtentNode {
  std::int64_t Lcn = -1;
  std::int64_t Vcn = 0;
  TFileEntry* Owner = nullptr;
  TExtentNode* Prev = nullptr;
  TExtentNode* Next = nullptr;
};

// A file or folder being examined or moved. Path is a Windows path in UTF-8;
// its limit of 260 wide characters is enforced where files are opened.
struct TFileEntry {
  std::string Path;
  std::int64_t Size = 0;
  std::uint8_t Flags = 0;
  TExtentNode* Extents = nullptr;

  // Back to all zeroes (the chain is not freed: its holder does that).
  void Clear() {
    Path.clear();
    Size = 0;
    Flags = 0;
    Extents = nullptr;
  }
};

struct TRunEntry {
  std::int64_t StartVcn = 0;
  std::int64_t Lcn = -1;
  std::uint32_t Length = 0;
};
using TRunList = std::vector<TRunEntry>;

// One work item of the optimise mode.
struct TFileItem {
  std::string Path;  // empty for an NTFS item
  std::int64_t RecordNumber = 0;
  std::int64_t Size = 0;
  bool Fragmented = false;
};

struct TFreeRunHint {
  std::int64_t StartLcn = -1;
  std::int64_t ClassSize = 0;
};
using TFreeRunHints = std::array<TFreeRunHint, 16>;

// Size classes 1, 10, 100 ... 10^15, every StartLcn -1; built when the
// singletons are created.
extern TFreeRunHints FreeRunClasses;
void BuildFreeRunClasses();

// Builds a chain from (Lcn, Vcn) pairs plus the terminator Vcn, owned by Owner.
// For tests and back ends' callers that need a chain from known extents.
TExtentNode* MakeChain(const std::vector<std::pair<std::int64_t, std::int64_t>>& Extents, std::int64_t EndVcn,
                       TFileEntry* Owner);

// Frees every node from First along Next; nil does nothing.
void FreeChain(TExtentNode* First);
// The terminator's Vcn (the file's length in clusters); 0 for nil.
std::uint32_t ChainLength(const TExtentNode* First);
