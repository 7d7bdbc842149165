#include "engine/TWunit_Analyzer_MftScanner.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "engine/TWunit_Analyzer.h"
#include "engine/TWunit_Analyzer_Extents.h"
#include "engine/TWunit_Kernel.h"
#include "engine/TWunit_Volume.h"
#include "map/TWunit_Painter.h"
#include "platform/TWStrings.h"
#include "platform/TWThreads.h"

namespace {

constexpr std::uint32_t AtAttributeList = 0x20;
constexpr std::uint32_t AtFileName = 0x30;
constexpr std::uint32_t AtData = 0x80;
constexpr std::uint32_t AtEnd = 0xFFFFFFFFu;
constexpr std::uint64_t ReferenceMask = 0xFFFFFFFFFFFFull;
constexpr std::int64_t RootRecord = 5;
constexpr std::uint8_t DosNameSpace = 2;
constexpr std::uint32_t ProgressInterval = 250;
// Longest path kept in an entry, in UTF-16 code units (260 with the terminator).
constexpr std::size_t EntryPathUnits = MAX_PATH - 1;

// Crafted records must not make a walk endless or explode: attribute lists
// that lead to each other are followed to a bounded depth, each record at most
// once per check, and to a bounded number of base records; a path is built
// through a bounded number of ancestors and requests (a cycle of parent
// references gives no path).
constexpr int MaxListDepth = 8;
constexpr int MaxListExpansions = 16;
constexpr int MaxPathDepth = 256;
constexpr int MaxPathFetches = 512;

using TBytes = std::span<const std::uint8_t>;

// Little-endian field of Width bytes at At; the caller has checked the bounds.
std::uint64_t Le(TBytes B, std::size_t At, int Width) {
  std::uint64_t V = 0;
  for (int K = Width - 1; K >= 0; --K) V = (V << 8) | B[At + static_cast<std::size_t>(K)];
  return V;
}

bool Has(TBytes B, std::size_t At, std::size_t Width) {
  return At <= B.size() && Width <= B.size() - At;
}

// One record request's output buffer, cleared before each request.
class TRecord {
 public:
  // False when the request fails.
  bool Fetch(std::int64_t R) {
    std::fill_n(Storage.get(), FileRecordBufferSize / 8, 0);
    const TVolume* Vol = Volume;
    if (!Vol || !Vol->Control) return false;
    return Vol->Control->GetNtfsFileRecord(Vol->Handle, R, Storage.get(), FileRecordBufferSize) ==
           ERROR_SUCCESS;
  }
  TBytes Whole() const {
    return {reinterpret_cast<const std::uint8_t*>(Storage.get()), FileRecordBufferSize};
  }
  std::int64_t Number() const { return static_cast<std::int64_t>(Le(Whole(), 0, 8)); }
  std::uint32_t Length() const { return static_cast<std::uint32_t>(Le(Whole(), 8, 4)); }
  // The record's bytes: what the buffer holds behind the request's header.
  TBytes Bytes() const { return Whole().subspan(NtfsFileRecordHeaderSize); }
  bool IsFileRecord() const { return std::memcmp(Bytes().data(), "FILE", 4) == 0; }
  std::uint16_t Flags() const { return static_cast<std::uint16_t>(Le(Bytes(), 22, 2)); }
  bool IsBase() const { return (Le(Bytes(), 32, 8) & ReferenceMask) == 0; }

 private:
  // Whole 64-bit words keep the output buffer aligned for its 64-bit header.
  std::unique_ptr<std::uint64_t[]> Storage{new std::uint64_t[FileRecordBufferSize / 8]};
};

// Fetches R and applies the tests of a record worth reading: the request
// succeeded, returned R itself, holds a file record, no stop is pending, and
// the record is a base record.
bool FetchBase(TAnalyzer* Engine, TRecord& Rec, std::int64_t R) {
  if (!Rec.Fetch(R)) return false;
  if (Rec.Number() != R || !Rec.IsFileRecord()) return false;
  if (Engine->StopFlag) return false;
  return Rec.IsBase();
}

// Calls Visit(attribute bytes, type) for each attribute until Visit answers
// false, the end marker, a zero length or a stop. The walk ends at the record
// length plus one record size, and never leaves the buffer: an attribute that
// would reach past it ends the walk.
template <typename TVisit>
void WalkAttributes(TAnalyzer* Engine, const TRecord& Rec, TVisit Visit) {
  const TBytes Bytes = Rec.Bytes();
  const std::int64_t RecordSize = Volume ? std::max<std::int32_t>(Volume->BytesPerFileRecord, 0) : 0;
  const std::uint64_t Bound = std::min<std::uint64_t>(
      Bytes.size(), std::uint64_t{Rec.Length()} + static_cast<std::uint64_t>(RecordSize));
  std::size_t Offset = static_cast<std::size_t>(Le(Bytes, 20, 2));
  while (Offset < Bound && !Engine->StopFlag) {
    if (!Has(Bytes, Offset, 6)) break;
    const auto Type = static_cast<std::uint32_t>(Le(Bytes, Offset, 4));
    if (Type == AtEnd) break;
    const auto Length = static_cast<std::size_t>(Le(Bytes, Offset + 4, 2));
    if (Length == 0 || !Has(Bytes, Offset, Length)) break;
    if (!Visit(Bytes.subspan(Offset, Length), Type)) break;
    Offset += Length;
  }
}

bool IsNonResident(TBytes Attribute) {
  return Attribute.size() > 8 && Attribute[8] != 0;
}

// The value of a resident attribute; false when it does not lie inside the attribute.
bool ResidentValue(TBytes Attribute, TBytes& Value) {
  if (!Has(Attribute, 16, 6)) return false;
  const std::uint64_t Length = Le(Attribute, 16, 4);
  const std::uint64_t Offset = Le(Attribute, 20, 2);
  if (Offset + Length > Attribute.size()) return false;
  Value = Attribute.subspan(static_cast<std::size_t>(Offset), static_cast<std::size_t>(Length));
  return true;
}

std::string LetterText() {
  return Volume ? Utf16ToUtf8(std::u16string(1, Volume->Letter)) : std::string();
}

bool FourthIsDollar(const std::string& Path) {
  const std::u16string Head = Utf8ToUtf16(std::string_view(Path).substr(0, 16));
  return Head.size() >= 4 && Head[3] == u'$';
}

// ------------------------------------------------------------- record path

// Paths of the folders met as parents during one scan, each with what its walk
// took (requests, and levels below the folder's own), so that the paths of
// their files are built without walking up again. A cached path stands in for
// its walk only where that walk would have stayed within both bounds, and only
// walks that met no bound are cached: the result is always the walk's own.
struct TCachedPath {
  std::string Path;
  int Fetches = 0;
  int Levels = 0;
};
using TPathCache = std::unordered_map<std::int64_t, TCachedPath>;
thread_local TPathCache* ScanPaths = nullptr;  // set while ScanMft runs on this thread

struct TPathWalk {
  int Fetches = 0;
  int Deepest = 0;        // deepest level that passed the bounds
  bool BoundMet = false;  // a level was refused by a bound
};

std::string WalkPath(TAnalyzer* Engine, std::int64_t R, int Depth, TPathWalk& Walk);

std::string PathOf(TAnalyzer* Engine, std::int64_t R, int Depth, TPathWalk& Walk) {
  if (Depth == 0 || !ScanPaths) return WalkPath(Engine, R, Depth, Walk);
  if (auto Hit = ScanPaths->find(R); Hit != ScanPaths->end()) {
    const TCachedPath& Known = Hit->second;
    if (Depth + Known.Levels <= MaxPathDepth && Walk.Fetches + Known.Fetches <= MaxPathFetches) {
      Walk.Fetches += Known.Fetches;
      Walk.Deepest = std::max(Walk.Deepest, Depth + Known.Levels);
      return Known.Path;
    }
  }
  const TPathWalk Before = Walk;
  Walk.Deepest = Depth;
  Walk.BoundMet = false;
  std::string Result = WalkPath(Engine, R, Depth, Walk);
  if (!Result.empty() && !Walk.BoundMet && !Engine->StopFlag)
    (*ScanPaths)[R] = {Result, Walk.Fetches - Before.Fetches, Walk.Deepest - Depth};
  Walk.Deepest = std::max(Walk.Deepest, Before.Deepest);
  Walk.BoundMet = Walk.BoundMet || Before.BoundMet;
  return Result;
}

std::string WalkPath(TAnalyzer* Engine, std::int64_t R, int Depth, TPathWalk& Walk) {
  if (Depth > MaxPathDepth || ++Walk.Fetches > MaxPathFetches) {
    Walk.BoundMet = true;
    return {};
  }
  Walk.Deepest = std::max(Walk.Deepest, Depth);
  TRecord Rec;
  if (!Rec.Fetch(R) || !Rec.IsFileRecord() || !Rec.IsBase()) return {};
  std::string Result;
  std::int64_t LastParent = -1;
  std::string LastPrefix;
  WalkAttributes(Engine, Rec, [&](TBytes Attribute, std::uint32_t Type) {
    TBytes Value;
    if (Type != AtFileName || IsNonResident(Attribute) || !ResidentValue(Attribute, Value)) return true;
    if (!Has(Value, 0, 66)) return true;
    const std::size_t NameLength = Value[64];
    if (!Has(Value, 66, 2 * NameLength)) return true;
    const auto Parent = static_cast<std::int64_t>(Le(Value, 0, 8) & ReferenceMask);
    std::string Prefix;
    if (Parent == RootRecord) {
      Prefix = LetterText() + ":";
    } else if (Parent == LastParent) {
      Prefix = LastPrefix;
    } else {
      Prefix = PathOf(Engine, Parent, Depth + 1, Walk);
    }
    LastParent = Parent;
    LastPrefix = Prefix;
    std::u16string Name(NameLength, u'\0');
    for (std::size_t K = 0; K < NameLength; ++K) Name[K] = static_cast<char16_t>(Le(Value, 66 + 2 * K, 2));
    // A folder whose own path cannot be built gives no path either.
    Result = Prefix.empty() ? std::string() : Prefix + "\\" + Utf16ToUtf8(Name);
    // A DOS name gives way to the name that follows it.
    return Value[65] == DosNameSpace;
  });
  return Result;
}

// ------------------------------------------------------------ record check

struct TListWalk {
  int Depth = 0;
  int Expanded = 0;                   // base records reached through lists
  std::vector<std::int64_t> Visited;  // records checked in this check
  bool Seen(std::int64_t R) const { return std::find(Visited.begin(), Visited.end(), R) != Visited.end(); }
};

bool CheckRecordAt(TAnalyzer* Engine, TFileEntry* Entry, std::int64_t R, TListWalk& Lists) {
  if (R >= 1 && R <= LastSystemRecord) return false;
  TRecord Rec;
  if (!FetchBase(Engine, Rec, R)) return false;
  if (Lists.Depth > 0) ++Lists.Expanded;

  Entry->Clear();
  const std::uint16_t Flags = Rec.Flags();
  if (Flags == 3) Entry->Flags = efDirectory;
  if (Flags == 1) ++Engine->FileCount;
  if (Flags == 3) ++Engine->FolderCount;

  bool Result = false;
  bool ListSaysFragmented = false;
  bool DataChainBuilt = false;
  WalkAttributes(Engine, Rec, [&](TBytes Attribute, std::uint32_t Type) {
    if (Type == AtAttributeList) {
      TBytes Value;
      if (IsNonResident(Attribute) || !ResidentValue(Attribute, Value)) return true;
      const std::size_t Count = Value.size() / 28;
      std::size_t At = 0;
      for (std::size_t K = 0; K < Count; ++K) {
        // An entry too short to hold its reference ends the list.
        if (!Has(Value, At, 24)) break;
        const auto EntryLength = static_cast<std::size_t>(Le(Value, At + 4, 2));
        if (EntryLength < 24) break;
        const auto Holder = static_cast<std::int64_t>(static_cast<std::uint32_t>(Le(Value, At + 16, 8)));
        if (Holder != R && Lists.Depth < MaxListDepth && Lists.Expanded < MaxListExpansions &&
            !Lists.Seen(Holder)) {
          Lists.Visited.push_back(Holder);
          ++Lists.Depth;
          const bool Fragmented = CheckRecordAt(Engine, Entry, Holder, Lists);
          --Lists.Depth;
          if (Fragmented) {
            ListSaysFragmented = true;
            return false;
          }
        }
        At += EntryLength;
      }
      return true;
    }
    if (!IsNonResident(Attribute)) return true;
    if (Type == AtData) {
      TExtentNode* Chain = BuildChainFromRuns(Engine, Attribute);
      if (!Chain) return true;
      DataChainBuilt = true;
      Entry->Extents = Chain;
      const bool Fragmented = ChainIsFragmented(Chain);
      if (Fragmented) {
        Entry->Flags |= efFragmented;
        for (TExtentNode* Node = Chain; Node; Node = Node->Next) Node->Owner = Entry;
        if (Painter) Painter->PaintChain(Chain);
        Result = true;
      }
      FreeChain(Chain);
      Entry->Extents = nullptr;
      return !Fragmented;
    }
    // Any other non-resident attribute, such as a folder's index allocation.
    TExtentNode* Chain = BuildChainFromRuns(Engine, Attribute);
    const bool Fragmented = ChainIsFragmented(Chain);
    FreeChain(Chain);
    if (Fragmented) Result = true;
    return !Fragmented;
  });
  if (ListSaysFragmented) return true;
  if (DataChainBuilt) return Result;

  // Resident data or none: ask the file system through the path.
  Entry->Path = CutToUtf16(RecordPath(Engine, R), EntryPathUnits);
  if (Entry->Path.empty() || FourthIsDollar(Entry->Path)) return Result;
  TExtentNode* Chain = RetrieveExtents(Engine, Entry);
  if (ChainIsFragmented(Chain)) Result = true;
  FreeChain(Entry->Extents);
  Entry->Extents = nullptr;
  CloseCurrentFile(Engine);
  return Result;
}

}  // namespace

void CloseCurrentFile(TAnalyzer* Engine) {
  if (IsValidHandle(Engine->CurrentFileHandle) && Volume && Volume->Control)
    Volume->Control->CloseHandle(Engine->CurrentFileHandle);
  Engine->CurrentFileHandle = NilHandle;
}

std::string CutToUtf16(const std::string& Path, std::size_t Units) {
  if (Path.size() <= Units) return Path;  // every code unit takes at least one byte
  std::u16string Wide = Utf8ToUtf16(Path);
  if (Wide.size() <= Units) return Path;
  std::size_t Keep = Units;
  if (Keep > 0 && Wide[Keep - 1] >= 0xD800 && Wide[Keep - 1] < 0xDC00) --Keep;
  Wide.resize(Keep);
  return Utf16ToUtf8(Wide);
}

TRunList DecodeRuns(TAnalyzer* /*Engine*/, std::span<const std::uint8_t> Attribute) {
  TRunList Runs;
  if (!Has(Attribute, 32, 2) || !IsNonResident(Attribute)) return Runs;
  const std::size_t End =
      std::min<std::size_t>(Attribute.size(), static_cast<std::size_t>(Le(Attribute, 4, 2)));
  // Running sums wrap instead of overflowing on crafted lengths and offsets.
  std::uint64_t Vcn = Le(Attribute, 16, 8);
  std::uint64_t Lcn = 0;
  std::size_t At = static_cast<std::size_t>(Le(Attribute, 32, 2));
  if (At >= End) return Runs;
  while (At < End && Attribute[At] != 0) {
    const std::uint8_t Header = Attribute[At];
    const int L = Header & 15;
    const int O = Header >> 4;
    if (L == 0 || L > 8 || O > 8) break;
    // Fields that reach past the attribute end the list too.
    if (!Has(Attribute.first(End), At + 1, static_cast<std::size_t>(L + O))) break;
    TRunEntry Run;
    Run.StartVcn = static_cast<std::int64_t>(Vcn);
    const std::uint64_t Length = Le(Attribute, At + 1, L);
    Run.Length = static_cast<std::uint32_t>(Length);
    Vcn += Length;
    const std::size_t Next = At + 1 + static_cast<std::size_t>(L + O);
    if (O == 0) {
      Run.Lcn = -1;
    } else {
      std::uint64_t Offset = Le(Attribute, At + 1 + static_cast<std::size_t>(L), O);
      if (O < 8 && (Offset >> (8 * O - 1)) & 1) Offset |= ~std::uint64_t{0} << (8 * O);
      if (Offset != 0) {
        Lcn += Offset;
        Run.Lcn = static_cast<std::int64_t>(Lcn);
      } else {
        // A present but zero offset: the run follows on from the run before.
        const std::size_t N = Runs.size();
        if (N >= 1 && Runs[N - 1].Lcn > 0)
          Lcn += Runs[N - 1].Length;
        else if (N >= 2)
          Lcn += Runs[N - 2].Length;
        Run.Lcn = static_cast<std::int64_t>(Lcn);
        const std::size_t Follower = Next + 1;
        const std::uint8_t Low = Follower < End ? Attribute[Follower] : 0;
        Run.Length = 16u - Low;
      }
    }
    Runs.push_back(Run);
    At = Next;
  }
  Runs.shrink_to_fit();
  return Runs;
}

TExtentNode* BuildChainFromRuns(TAnalyzer* Engine, std::span<const std::uint8_t> Attribute) {
  TExtentNode* First = nullptr;
  try {
    const TRunList Runs = DecodeRuns(Engine, Attribute);
    TExtentNode* Last = nullptr;
    auto Link = [&](std::int64_t Lcn, std::int64_t Vcn) {
      auto* Node = new TExtentNode{Lcn, Vcn, nullptr, Last, nullptr};
      if (Last)
        Last->Next = Node;
      else
        First = Node;
      Last = Node;
    };
    for (const TRunEntry& Run : Runs) Link(Run.Lcn, Run.StartVcn);
    const std::int64_t EndVcn =
        Runs.empty() ? 0
                     : static_cast<std::int64_t>(static_cast<std::uint64_t>(Runs.back().StartVcn) +
                                                 Runs.back().Length);
    Link(-1, EndVcn);
    return First;
  } catch (const std::bad_alloc&) {
    FreeChain(First);
    return nullptr;
  }
}

bool CheckRecord(TAnalyzer* Engine, TFileEntry* Entry, std::int64_t R) {
  TListWalk Lists;
  Lists.Visited.push_back(R);
  return CheckRecordAt(Engine, Entry, R, Lists);
}

std::string RecordPath(TAnalyzer* Engine, std::int64_t R) {
  TPathWalk Walk;
  return PathOf(Engine, R, 0, Walk);
}

std::int64_t RecordDataSize(TAnalyzer* Engine, std::int64_t R) {
  TRecord Rec;
  if (!Rec.Fetch(R) || Rec.Number() != R || !Rec.IsFileRecord() || !Rec.IsBase()) return -1;
  std::int64_t Size = -1;
  WalkAttributes(Engine, Rec, [&](TBytes Attribute, std::uint32_t Type) {
    if (Type == AtAttributeList) return false;
    if (Type != AtData) return true;
    if (IsNonResident(Attribute)) {
      if (!Has(Attribute, 48, 8)) return true;
      Size = static_cast<std::int64_t>(Le(Attribute, 48, 8));
    } else {
      if (!Has(Attribute, 16, 4)) return true;
      Size = static_cast<std::int64_t>(Le(Attribute, 16, 4));
    }
    return false;
  });
  return Size;
}

void MarkFragmented(TAnalyzer* Engine, std::int64_t R, const std::string& Path, TFileItem* Item) {
  ++Engine->FragmentedCount;
  if (Engine->OptimizeMode) {
    if (Item) Item->Fragmented = true;
    return;
  }
  if (Engine->FragmentedRecords) Engine->FragmentedRecords->Add(static_cast<std::int32_t>(R));
  if (Engine->FragmentedRecordPaths) Engine->FragmentedRecordPaths->Add(Path);
}

bool ReadRecordEntry(TAnalyzer* Engine, TFileEntry* Entry, std::int64_t R) {
  TRecord Rec;
  if (!FetchBase(Engine, Rec, R)) return false;
  WalkAttributes(Engine, Rec, [&](TBytes Attribute, std::uint32_t Type) {
    if (Type == AtAttributeList) return false;
    if (Type != AtData) return true;
    // The passes move the unnamed data, through the file's own handle: a named
    // stream's size and chain would send them to the wrong clusters.
    if (Has(Attribute, 9, 1) && Attribute[9] != 0) return true;
    if (IsNonResident(Attribute)) {
      if (!Has(Attribute, 48, 8)) return true;
      Entry->Size = static_cast<std::int64_t>(Le(Attribute, 48, 8));
      if (TExtentNode* Chain = BuildChainFromRuns(Engine, Attribute)) {
        FreeChain(Entry->Extents);
        Entry->Extents = Chain;
      }
    } else {
      if (!Has(Attribute, 16, 4)) return true;
      Entry->Size = static_cast<std::int64_t>(Le(Attribute, 16, 4));
    }
    return true;
  });
  return true;
}

void ScanMft(TAnalyzer* Engine) {
  TVolume* Vol = Volume;
  if (!Vol || !Vol->Control) return;
  // Folder paths are kept for this scan only.
  TPathCache Paths;
  struct TScanPaths {
    explicit TScanPaths(TPathCache* Cache) { ScanPaths = Cache; }
    ~TScanPaths() { ScanPaths = nullptr; }
  } Keep(&Paths);
  // The MFT's size in 64 bits: an MFT of 2 GiB or more is counted in full.
  std::int64_t MftBytes = -1;
  const THandle Mft = OpenForRetrieval(Vol->Control, LetterText() + ":\\$MFT");
  if (Mft != INVALID_HANDLE_VALUE) {
    std::uint32_t High = 0;
    const std::uint32_t Low = Vol->Control->GetFileSize(Mft, &High);
    if (Low != INVALID_FILE_SIZE || High != 0)
      MftBytes = static_cast<std::int64_t>((std::uint64_t{High} << 32) | Low);
    Vol->Control->CloseHandle(Mft);
  }
  const std::int64_t N = MftBytes > 0 && Vol->BytesPerFileRecord > 0 ? MftBytes / Vol->BytesPerFileRecord : 0;
  if (N <= LastSystemRecord) return;

  TFileEntry Entry;
  std::uint32_t LastReport = GetTickCount();
  for (std::int64_t R = LastSystemRecord; R < N; ++R) {
    while (Engine->Paused) SleepMs(1000);
    if (Engine->StopFlag) return;
    Entry.Clear();
    if (GetTickCount() - LastReport > ProgressInterval) {
      Engine->Progress = static_cast<std::int32_t>(R * 100 / N);
      Engine->FireProgress();
      LastReport = GetTickCount();
    }
    std::unique_ptr<TFileItem> Item;
    if (Engine->OptimizeMode) Item.reset(new TFileItem{std::string(), R, RecordDataSize(Engine, R), false});
    if (CheckRecord(Engine, &Entry, R)) {
      const std::string Path = RecordPath(Engine, R);
      // Unnamed records and the file system's own files in the root are not reported.
      if (Path.empty() || FourthIsDollar(Path)) continue;
      MarkFragmented(Engine, R, Path, Item.get());
    }
    if (Item) Engine->SyncAppendItem(Item.release());
  }
}
