/*
 * Opens a file or folder through the volume back end, asks for its retrieval pointers in a buffer
 * that doubles until the answer fits, and turns the answer into a doubly linked TExtentNode chain
 * whose last node, at Lcn -1, marks where the final extent ends. On success the chain sits in
 * Entry->Extents and the handle in Engine->CurrentFileHandle. The two fragmentation tests compare
 * each allocated extent's start with where the one before it ends.
 */
#include "engine/TWunit_Analyzer_Extents.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "engine/TWunit_Analyzer.h"
#include "engine/TWunit_Kernel.h"
#include "engine/TWunit_Volume.h"
#include "platform/TWStrings.h"
#include "platform/TWWow64.h"

namespace {

// Each too-small answer doubles this: 4096, 8192, 16384 and so on.
constexpr std::uint32_t FirstBufferSize = 4096;

THandle OpenEitherWay(IVolumeControl* Control, const std::string& Path) {
  constexpr std::uint32_t Share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  THandle Handle =
      Control->CreateFile(Path, FILE_READ_ATTRIBUTES, Share, OPEN_EXISTING, FILE_FLAG_NO_BUFFERING);
  if (Handle == INVALID_HANDLE_VALUE)
    Handle = Control->CreateFile(Path, GENERIC_READ, Share, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  return Handle;
}

// Difference of two virtual clusters on their low 32 bits, sign-extended.
std::int64_t VcnStep(std::int64_t Later, std::int64_t Earlier) {
  // Example: Later 0x100000005 and Earlier 0xFFFFFFFE give 5 - 0xFFFFFFFE = 7 in 32 bits; Later 3
  // and Earlier 10 give -7.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(Later) - static_cast<std::uint32_t>(Earlier));
}

// Base + Step without signed overflow on crafted cluster numbers.
std::int64_t Offset(std::int64_t Base, std::int64_t Step) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(Base) + static_cast<std::uint64_t>(Step));
}

struct TFreeDeleter {
  void operator()(void* P) const { std::free(P); }
};
using TBuffer = std::unique_ptr<std::uint8_t, TFreeDeleter>;

TBuffer Allocate(std::uint32_t Size) {
  auto* P = static_cast<std::uint8_t*>(std::calloc(Size, 1));
  if (!P) throw std::bad_alloc();
  return TBuffer(P);
}

}  // namespace

THandle OpenForRetrieval(IVolumeControl* Control, const std::string& Path) {
  try {
    if (!Control) return INVALID_HANDLE_VALUE;
    THandle Handle = OpenEitherWay(Control, Path);
    // Only a failed open is tried again, and only when IsWow64 holds, while Off is alive.
    if (!IsValidHandle(Handle) && IsWow64()) {
      TWow64RedirectionOff Off;
      Handle = OpenEitherWay(Control, Path);
    }
    // A nil handle from a back end is no handle either.
    return IsValidHandle(Handle) ? Handle : INVALID_HANDLE_VALUE;
  } catch (...) {
    return INVALID_HANDLE_VALUE;
  }
}

THandle OpenForRetrieval(const std::string& Path) {
  return OpenForRetrieval(Volume ? Volume->Control : nullptr, Path);
}

namespace {

TExtentNode* Retrieve(TAnalyzer* Engine, TFileEntry* Entry, bool HonourStop) {
  if (!Entry) return nullptr;
  // The entry's path field holds at most 259 wide characters and a terminator:
  // a longer name cannot be the file's.
  if (Utf16Length(Entry->Path) >= MAX_PATH) return nullptr;
  IVolumeControl* Control = Volume ? Volume->Control : nullptr;
  const THandle Handle = OpenForRetrieval(Control, Entry->Path);
  if (Handle == INVALID_HANDLE_VALUE) return nullptr;
  // The handle is stored before the request so the mover has it after success; GiveUp closes it
  // and resets the field on each failing path.
  Engine->CurrentFileHandle = Handle;

  auto GiveUp = [&]() -> TExtentNode* {
    Control->CloseHandle(Handle);
    Engine->CurrentFileHandle = NilHandle;
    return nullptr;
  };

  std::uint32_t Size = FirstBufferSize;
  TBuffer Buffer = Allocate(Size);
  for (;;) {
    // The starting VCN is 0 on every try: after a regrow the request starts over rather than
    // continuing.
    std::int64_t StartingVcn = 0;
    const std::uint32_t Error = Control->GetRetrievalPointers(Handle, StartingVcn, Buffer.get(), Size);
    if (Error == ERROR_MORE_DATA || Error == ERROR_INSUFFICIENT_BUFFER) {
      // A larger buffer, then the whole request again from virtual cluster 0.
      if (Size > std::numeric_limits<std::uint32_t>::max() / 2) {
        GiveUp();
        throw std::bad_alloc();
      }
      Size *= 2;
      Buffer = Allocate(Size);
      if (HonourStop && Engine->StopFlag) return GiveUp();
      continue;
    }
    if (Error != ERROR_SUCCESS) return GiveUp();
    if (HonourStop && Engine->StopFlag) return GiveUp();
    break;
  }

  RETRIEVAL_POINTERS_BUFFER Header;
  std::memcpy(&Header, Buffer.get(), RetrievalPointersHeaderSize);
  // Never read past the buffer, whatever count the answer claims.
  const std::uint64_t Room = (Size - RetrievalPointersHeaderSize) / sizeof(RETRIEVAL_POINTERS_EXTENT);
  // Example: with room for 255 extents, an answer claiming 1000 yields 255 nodes.
  const std::uint64_t Count = std::min<std::uint64_t>(Header.ExtentCount, Room);
  const std::uint8_t* Extents = Buffer.get() + RetrievalPointersHeaderSize;

  TExtentNode* First = nullptr;
  TExtentNode* Last = nullptr;
  // Each node holds where its extent starts: StartingVcn 0 with extents (NextVcn 4, Lcn 100) and
  // (NextVcn 10, Lcn 200) gives nodes (100, 0), (200, 4) and the closing (-1, 10).
  std::int64_t NextVcn = Header.StartingVcn;
  // A stop ends the loop early, keeping the extents read so far.
  for (std::uint64_t K = 0; K < Count && !(HonourStop && Engine->StopFlag); ++K) {
    RETRIEVAL_POINTERS_EXTENT Extent;
    std::memcpy(&Extent, Extents + K * sizeof(Extent), sizeof(Extent));
    auto* Node = new TExtentNode{Extent.Lcn, NextVcn, Entry, Last, nullptr};
    if (Last)
      Last->Next = Node;
    else
      First = Node;
    Last = Node;
    NextVcn = Extent.NextVcn;
  }
  // An empty answer adds no closing node and leaves Entry->Extents nil.
  if (Last) Last->Next = new TExtentNode{-1, NextVcn, Entry, Last, nullptr};

  TExtentNode* Old = Entry->Extents;
  Entry->Extents = First;
  if (Old != First) FreeChain(Old);
  return First;
}

// Cluster 0 is a data cluster on the volumes that are walked (the first one of
// a FAT volume), so an extent there is allocated and examined like any other;
// only a negative Lcn is a hole.
bool WalkRuleFragmented(const TExtentNode* First, const std::atomic<bool>* Stop) {
  // Example: (Lcn 100, Vcn 0), hole (-1, Vcn 4), (Lcn 104, Vcn 6) expects 100 + 4 = 104, so no
  // break; a hole with nothing before it makes the node its own expectation, and the closing node
  // is skipped as a hole.
  if (!First) return false;
  for (const TExtentNode* Node = First->Next; Node && !(Stop && *Stop); Node = Node->Next) {
    if (Node->Lcn < 0) continue;
    const TExtentNode* Prev = Node->Prev;
    std::int64_t Expected = Node->Lcn;
    if (Prev->Lcn >= 0)
      Expected = Offset(Prev->Lcn, VcnStep(Node->Vcn, Prev->Vcn));
    else if (const TExtentNode* Before = Prev->Prev)
      Expected = Offset(Before->Lcn, VcnStep(Prev->Vcn, Before->Vcn));
    if (Expected != Node->Lcn) return true;
  }
  return false;
}

}  // namespace

TExtentNode* RetrieveExtents(TAnalyzer* Engine, TFileEntry* Entry) {
  return Retrieve(Engine, Entry, true);
}

TExtentNode* RetrieveExtentsAfterMoves(TAnalyzer* Engine, TFileEntry* Entry) {
  return Retrieve(Engine, Entry, false);
}

bool ChainIsFragmented(const TExtentNode* First) {
  if (!First) return false;
  std::int64_t Base = -1;
  std::int64_t Step = 0;
  // The loop stops before the closing node, the only one without a Next.
  for (const TExtentNode* Node = First->Next; Node && Node->Next; Node = Node->Next) {
    if (Node->Lcn < 0) continue;
    const TExtentNode* Prev = Node->Prev;
    // Prev->Lcn > 0 treats an extent at cluster 0 like a hole. A leading hole leaves Base at -1,
    // so (-1, 0) then (50, 8) gives Offset(-1, 0) = -1, not 50: fragmented.
    if (Prev->Lcn > 0) {
      Base = Prev->Lcn;
      Step = VcnStep(Node->Vcn, Prev->Vcn);
    } else if (const TExtentNode* Before = Prev->Prev) {
      Base = Before->Lcn;
      Step = VcnStep(Prev->Vcn, Before->Vcn);
    }
    if (Offset(Base, Step) != Node->Lcn) return true;
  }
  return false;
}

bool WalkChainIsFragmented(TAnalyzer* Engine, const TExtentNode* First) {
  return WalkRuleFragmented(First, &Engine->StopFlag);
}

bool WalkChainIsFragmented(const TExtentNode* First) {
  return WalkRuleFragmented(First, nullptr);
}
