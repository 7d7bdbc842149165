/*
 * Builds NTFS MFT file records on demand for a simulated volume, so that file-record requests see
 * the simulated tree as a real volume's records. Attach numbers every record: $MFT at 0, system
 * records 1 to 11, nodes that already hold a number, raw records set by SetRaw, then the remaining
 * nodes from FirstUser up, and extension records last. It then sizes $MFT and installs Serve as
 * the volume's record source. Serve answers with the nearest used record at or below the number
 * asked, built afresh by Build from the node's current state. LayoutOf decides whether a node's
 * data fits its base record or is split over extension records that an attribute list names.
 */
#include "platform/sim/TSimMftRecords.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "platform/TWStrings.h"

namespace {

// Attribute type codes as NTFS stores them in each attribute header; AtEnd is the marker that
// closes a record's attributes.
constexpr std::uint32_t AtStandardInformation = 0x10;
constexpr std::uint32_t AtAttributeList = 0x20;
constexpr std::uint32_t AtFileName = 0x30;
constexpr std::uint32_t AtData = 0x80;
constexpr std::uint32_t AtIndexRoot = 0x90;
constexpr std::uint32_t AtIndexAllocation = 0xA0;
constexpr std::uint32_t AtBitmap = 0xB0;
constexpr std::uint32_t AtEnd = 0xFFFFFFFFu;
// The root folder's record number, named as parent in every system record and in the root's own
// name.
constexpr std::int64_t RootRecord = 5;
// Every reference carries sequence number 1 above its 48-bit record number.
constexpr std::uint64_t SequenceBits = std::uint64_t{1} << 48;
// Attribute ids of the data pieces start here, after the base record's own.
constexpr std::uint16_t FirstPieceId = 16;

using TBytes = std::vector<std::uint8_t>;

// Rounds up to a multiple of 8, the alignment of attributes and their values: 25 gives 32, and 32
// stays 32.
std::size_t Align8(std::size_t N) {
  return (N + 7) & ~std::size_t{7};
}

// Writes Value little-endian in Width bytes at At, growing B with zeros when it is too short; bits
// above Width bytes are dropped, so Put(B, 0, 0x1234, 1) stores only 0x34.
void Put(TBytes& B, std::size_t At, std::uint64_t Value, int Width) {
  if (B.size() < At + static_cast<std::size_t>(Width)) B.resize(At + static_cast<std::size_t>(Width), 0);
  for (int K = 0; K < Width; ++K)
    B[At + static_cast<std::size_t>(K)] = static_cast<std::uint8_t>(Value >> (8 * K));
}

// Writes the name as 2-byte little-endian units with no length or terminator; callers store the
// length themselves.
void PutName(TBytes& B, std::size_t At, const std::u16string& Name) {
  for (std::size_t K = 0; K < Name.size(); ++K) Put(B, At + 2 * K, Name[K], 2);
}

// Fewest bytes that hold Value as a signed little-endian number.
int SignedWidth(std::int64_t Value) {
  // Width W holds values from -2^(8W-1) up to 2^(8W-1) exclusive, so 127 needs 1 byte but 128
  // needs 2, because its top bit would read as a sign.
  for (int Width = 1; Width < 8; ++Width) {
    const std::int64_t Limit = std::int64_t{1} << (8 * Width - 1);
    if (Value >= -Limit && Value < Limit) return Width;
  }
  // Anything outside 7 bytes takes the full 8.
  return 8;
}

// One run of a data-run list: header, length, and the offset from the
// previous run's cluster (none for a sparse run).
void EncodeRun(TBytes& Out, const TSimExtent& Run, std::int64_t& PreviousLcn) {
  // The header byte holds the length's width in its low nibble and the offset's width in its high
  // nibble. Example: 16 clusters at Lcn 1000, counted from 0, give header 0x21, then 0x10, then
  // 0xE8 0x03.
  const int L = SignedWidth(Run.Length);
  int O = 0;
  std::int64_t Delta = 0;
  // A sparse run (negative Lcn) gets offset width 0 and leaves PreviousLcn as it was, so the next
  // real run's delta still counts from the last real one.
  if (Run.Lcn >= 0) {
    // The delta is signed, so a run placed before the previous one encodes as a negative offset.
    Delta = Run.Lcn - PreviousLcn;
    O = SignedWidth(Delta);
    PreviousLcn = Run.Lcn;
  }
  Out.push_back(static_cast<std::uint8_t>(L | (O << 4)));
  for (int K = 0; K < L; ++K)
    Out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(Run.Length) >> (8 * K)));
  for (int K = 0; K < O; ++K)
    Out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(Delta) >> (8 * K)));
}

// Encodes a whole run list, counting the first run's offset from cluster 0 and closing with a zero
// header byte.
TBytes EncodeRuns(const TSimExtent* Runs, std::size_t Count) {
  TBytes Out;
  std::int64_t Previous = 0;
  for (std::size_t K = 0; K < Count; ++K) EncodeRun(Out, Runs[K], Previous);
  Out.push_back(0);
  return Out;
}

// Builds a resident attribute: a 24-byte header, then the name, then the value at the next 8-byte
// boundary, with the whole attribute padded to 8. Example: a 4-character name puts the value at
// Align8(32) = 32.
TBytes Resident(std::uint32_t Type, const std::u16string& Name, const TBytes& Value, std::uint16_t Id,
                bool Indexed) {
  const std::size_t ValueOffset = Align8(24 + 2 * Name.size());
  TBytes A(Align8(ValueOffset + Value.size()), 0);
  Put(A, 0, Type, 4);
  // The length is the padded size, so a walker stepping by it lands on the next attribute.
  Put(A, 4, A.size(), 4);
  Put(A, 9, Name.size(), 1);
  Put(A, 10, Name.empty() ? 0 : 24, 2);
  Put(A, 14, Id, 2);
  Put(A, 16, Value.size(), 4);
  Put(A, 20, ValueOffset, 2);
  Put(A, 22, Indexed ? 1 : 0, 1);
  PutName(A, 24, Name);
  std::copy(Value.begin(), Value.end(), A.begin() + static_cast<std::ptrdiff_t>(ValueOffset));
  return A;
}

// A non-resident attribute's fields before encoding; the defaults StartVcn 0 and LastVcn -1
// describe a piece with no runs.
struct TNonResident {
  std::uint32_t Type = AtData;
  std::u16string Name;
  std::int64_t StartVcn = 0;
  std::int64_t LastVcn = -1;
  TBytes Runs;
  std::int64_t Allocated = 0, DataSize = 0, Initialized = 0;
  bool Sparse = false;
};

// Builds a non-resident attribute: a 64-byte header, the name at 64, and the mapping pairs at the
// next 8-byte boundary. The three sizes are stored as given.
TBytes NonResident(const TNonResident& N, std::uint16_t Id) {
  const std::size_t RunOffset = Align8(64 + 2 * N.Name.size());
  TBytes A(Align8(RunOffset + N.Runs.size()), 0);
  Put(A, 0, N.Type, 4);
  Put(A, 4, A.size(), 4);
  Put(A, 8, 1, 1);
  Put(A, 9, N.Name.size(), 1);
  Put(A, 10, N.Name.empty() ? 0 : 64, 2);
  // 0x8000 is the attribute's sparse flag.
  Put(A, 12, N.Sparse ? 0x8000 : 0, 2);
  Put(A, 14, Id, 2);
  Put(A, 16, static_cast<std::uint64_t>(N.StartVcn), 8);
  Put(A, 24, static_cast<std::uint64_t>(N.LastVcn), 8);
  Put(A, 32, RunOffset, 2);
  Put(A, 40, static_cast<std::uint64_t>(N.Allocated), 8);
  Put(A, 48, static_cast<std::uint64_t>(N.DataSize), 8);
  Put(A, 56, static_cast<std::uint64_t>(N.Initialized), 8);
  PutName(A, 64, N.Name);
  std::copy(N.Runs.begin(), N.Runs.end(), A.begin() + static_cast<std::ptrdiff_t>(RunOffset));
  return A;
}

// Standard information with zero times; only the file-attribute word is set, 0x10 (directory) for
// a folder and 0x20 (archive) otherwise.
TBytes StandardInformation(bool Folder) {
  TBytes V(72, 0);
  Put(V, 32, Folder ? 0x10 : 0x20, 4);
  return V;
}

// Throws length_error above 255 characters, since the name length is stored in one byte. Parent
// gets sequence number 1, and both size fields take Size.
TBytes FileNameValue(std::int64_t Parent, const std::u16string& Name, std::uint8_t Space, bool Folder,
                     std::uint64_t Size) {
  if (Name.size() > 255) throw std::length_error("a file name holds at most 255 characters");
  TBytes V(66 + 2 * Name.size(), 0);
  Put(V, 0, SequenceBits | static_cast<std::uint64_t>(Parent), 8);
  Put(V, 40, Size, 8);
  Put(V, 48, Size, 8);
  Put(V, 56, Folder ? 0x10000000u : 0x20u, 4);
  Put(V, 64, Name.size(), 1);
  Put(V, 65, Space, 1);
  PutName(V, 66, Name);
  return V;
}

// Index root of a folder's file-name index: small (entries in the root
// alone) or large (a subnode in the index allocation).
TBytes IndexRootValue(bool Large) {
  // A large root's single entry carries an 8-byte subnode VCN after its 16-byte header, hence 24
  // against 16.
  const std::size_t EntryLength = Large ? 24 : 16;
  TBytes V(32 + EntryLength, 0);
  Put(V, 0, AtFileName, 4);
  Put(V, 4, 1, 4);  // collation by file name
  Put(V, 8, 4096, 4);
  Put(V, 12, 1, 1);
  Put(V, 16, 16, 4);
  Put(V, 20, 16 + EntryLength, 4);
  Put(V, 24, 16 + EntryLength, 4);
  Put(V, 28, Large ? 1 : 0, 1);
  Put(V, 32 + 8, EntryLength, 2);
  Put(V, 32 + 12, Large ? 3 : 2, 4);  // last entry, with a subnode when large
  return V;
}

// The name of every folder's file-name index attributes.
const std::u16string I30 = u"$I30";

// A record: header, attributes, end marker, padded to the record size.
TBytes Assemble(std::uint32_t RecordSize, std::int64_t Number, std::uint16_t Flags, std::int64_t Base,
                const std::vector<TBytes>& Attributes) {
  // One update sequence entry per 512-byte sector, plus the sequence number itself. A 1024-byte
  // record gets 3, so its first attribute starts at Align8(0x30 + 6) = 56.
  const std::uint16_t UsaCount = static_cast<std::uint16_t>(RecordSize / 512 + 1);
  const std::size_t First = Align8(0x30 + 2 * std::size_t{UsaCount});
  TBytes R(RecordSize, 0);
  std::memcpy(R.data(), "FILE", 4);
  Put(R, 4, 0x30, 2);
  Put(R, 6, UsaCount, 2);
  Put(R, 16, 1, 2);
  Put(R, 18, 1, 2);
  Put(R, 20, First, 2);
  Put(R, 22, Flags, 2);
  Put(R, 28, RecordSize, 4);
  // Base < 0 writes a zero base reference, as a base record has; extension records name their base
  // with sequence number 1.
  Put(R, 32, Base < 0 ? 0 : (SequenceBits | static_cast<std::uint64_t>(Base)), 8);
  Put(R, 44, static_cast<std::uint32_t>(Number), 4);
  Put(R, 0x30, 1, 2);  // update sequence number
  std::size_t At = First;
  for (const auto& A : Attributes) {
    // Each attribute must leave 8 bytes for the end marker. An overfull record throws
    // length_error, which LayoutOf catches to choose an attribute list.
    if (At + A.size() + 8 > RecordSize) throw std::length_error("attributes do not fit the record");
    std::copy(A.begin(), A.end(), R.begin() + static_cast<std::ptrdiff_t>(At));
    At += A.size();
  }
  if (At + 8 > RecordSize) throw std::length_error("attributes do not fit the record");
  Put(R, At, AtEnd, 4);
  At += 8;
  // The bytes in use, end marker included, are stored once every attribute is placed.
  Put(R, 24, At, 4);
  Put(R, 40, FirstPieceId + 64, 2);
  return R;
}

// The room left for attributes in an empty record: the record less the header with its update
// sequence array and the 8-byte end marker. For 1024 bytes that is 1024 - 56 - 8 = 960.
std::size_t AttributesRoom(std::uint32_t RecordSize) {
  return RecordSize - Align8(0x30 + 2 * std::size_t{RecordSize / 512 + 1}) - 8;
}

}  // namespace

namespace simmft {
// One data attribute of a node: the unnamed data or a named stream.
struct TDataAttribute {
  std::u16string Name;
  std::uint64_t Size = 0;
  // Points at the extent vector held by the node or by its stream options.
  const std::vector<TSimExtent>* Extents = nullptr;
  // Resident only when there are no extents and the size is at most half the record.
  bool IsResident = false;
};
}  // namespace simmft
using simmft::TDataAttribute;

// A slice of one data attribute's runs placed in one extension record; Count 0 for a resident or
// runless attribute.
struct TSimMftRecords::TPiece {
  std::size_t Attribute = 0;
  std::size_t First = 0, Count = 0;  // runs of the attribute's extents
};

// How a node's data attributes are laid out: all in the base record or, with List, one piece per
// extension record, each named by the attribute list.
struct TSimMftRecords::TLayout {
  std::vector<TDataAttribute> Data;
  bool List = false;
  std::vector<TPiece> Pieces;  // with a list: one per extension record
};

// Records below 12 are kept for system files, so FirstUser is raised to at least 12.
TSimMftRecords::TSimMftRecords(TSimVolume& Volume, std::int64_t FirstUserRecord)
    : Sim(Volume), FirstUser(std::max<std::int64_t>(FirstUserRecord, 12)) {}

// Clears the volume's record source, so the volume stops calling Serve on an object that no longer
// exists.
TSimMftRecords::~TSimMftRecords() {
  Sim.RecordSource = nullptr;
}

// Adds a named stream to Node with VCNs laid end to end from 0 in the order given. Each extent
// with a non-negative LCN is marked used on the volume; a negative one stays sparse. Example:
// (100,4), (-1,2), (200,3) give VCNs 0, 4 and 6.
void TSimMftRecords::AddStream(TSimNode& Node, const std::string& Name, std::uint64_t Size,
                               const std::vector<std::pair<std::int64_t, std::int64_t>>& Extents) {
  TSimStream Stream{Name, Size, {}};
  std::int64_t Vcn = 0;
  for (const auto& [Lcn, Length] : Extents) {
    Stream.Extents.push_back({Vcn, Lcn, Length});
    if (Lcn >= 0) Sim.MarkUsed(Lcn, Length);
    Vcn += Length;
  }
  Options(Node).Streams.push_back(std::move(Stream));
}

// ReportedLength 0 reports the bytes' own size. Empty bytes make Attach treat the number as free.
void TSimMftRecords::SetRaw(std::int64_t Number, std::vector<std::uint8_t> Bytes,
                            std::uint32_t ReportedLength) {
  if (Number < 0) throw std::invalid_argument("negative record number");
  const auto Length = ReportedLength ? ReportedLength : static_cast<std::uint32_t>(Bytes.size());
  Raw[Number] = {std::move(Bytes), Length};
}

void TSimMftRecords::SetSlot(std::int64_t Number, TKind Kind, std::uint32_t Index) {
  const auto At = static_cast<std::size_t>(Number);
  // Slots grows to reach Number; entries added in between take TSlot's default.
  if (Slots.size() <= At) Slots.resize(At + 1);
  Slots[At] = {Kind, Index};
}

// Gives each unnumbered node the lowest free slot at or above Next, parents before children. Next
// only advances, so numbers follow tree order; past the end of Slots, numbers are handed out in
// sequence.
void TSimMftRecords::NumberTree(TSimNode& Node, std::int64_t& Next) {
  if (Node.RecordNumber < 0) {
    while (static_cast<std::size_t>(Next) < Slots.size() &&
           Slots[static_cast<std::size_t>(Next)].Kind != TKind::Free)
      ++Next;
    Node.RecordNumber = Next;
    SetSlot(Next, TKind::Node, static_cast<std::uint32_t>(Nodes.size()));
    Nodes.push_back(&Node);
  }
  for (auto& Child : Node.Children) NumberTree(*Child, Next);
}

void TSimMftRecords::Attach() {
  const std::uint32_t RecordSize = Sim.Geometry().BytesPerFileRecord;
  // A record must be whole 512-byte sectors, as the update sequence count and AttributesRoom
  // assume.
  if (RecordSize < 512 || RecordSize % 512 != 0) throw std::invalid_argument("record size");
  TSimNode* Mft = Sim.Find("$MFT");
  // $MFT is added when the tree lacks it, and it always takes record 0.
  if (!Mft) Mft = &Sim.AddFile("$MFT", 0, {});
  Mft->RecordNumber = 0;

  // Each call starts from scratch, so calling Attach again after the tree or options change lays
  // out and renumbers the extension records anew.
  Slots.clear();
  Nodes.clear();
  Extensions.clear();
  ExtensionNumbers.clear();
  // Records 1 to 11 are system records, built by BuildSystem.
  for (std::int64_t K = 1; K < 12; ++K) SetSlot(K, TKind::System, 0);
  // Nodes that already have a number keep it; raw records take theirs.
  std::function<void(TSimNode&)> Claim = [&](TSimNode& Node) {
    // Two nodes claiming the same number throw invalid_argument.
    if (Node.RecordNumber >= 0) {
      const auto At = static_cast<std::size_t>(Node.RecordNumber);
      if (At < Slots.size() && Slots[At].Kind == TKind::Node)
        throw std::invalid_argument("two nodes with record number " + std::to_string(Node.RecordNumber));
      SetSlot(Node.RecordNumber, TKind::Node, static_cast<std::uint32_t>(Nodes.size()));
      Nodes.push_back(&Node);
    }
    for (auto& Child : Node.Children) Claim(*Child);
  };
  Claim(Sim.Root());
  // Raw records with bytes take their slot; empty ones mark it free, so NumberTree may give it to
  // a node.
  for (const auto& [Number, Bytes] : Raw) SetSlot(Number, Bytes.first.empty() ? TKind::Free : TKind::Raw, 0);
  std::int64_t Next = FirstUser;
  // Runs after every fixed number is placed, so it fills only the slots still free from FirstUser
  // up.
  NumberTree(Sim.Root(), Next);

  // Extension records follow everything else.
  std::int64_t NextExtension = static_cast<std::int64_t>(Slots.size());
  // Extension records are numbered from the end of Slots, after every base record, in the order of
  // Nodes.
  for (const TSimNode* Node : Nodes) {
    // Here Decide is true, so the layout is chosen by trying the inline build; later builds take
    // the choice from ExtensionNumbers.
    const TLayout Layout = LayoutOf(*Node, true);
    if (!Layout.List) continue;
    auto& Numbers = ExtensionNumbers[Node];
    for (std::uint32_t K = 0; K < Layout.Pieces.size(); ++K) {
      SetSlot(NextExtension, TKind::Extension, static_cast<std::uint32_t>(Extensions.size()));
      Extensions.push_back({Node, K});
      Numbers.push_back(NextExtension++);
    }
  }
  while (!Slots.empty() && Slots.back().Kind == TKind::Free) Slots.pop_back();

  // The MFT file: its size in records, its clusters where the geometry puts them.
  const std::int64_t Bytes = RecordCount() * RecordSize;
  // Size and valid length cover RecordCount records exactly. Clusters round up, so 3 records of
  // 1024 bytes in 4096-byte clusters take 1 cluster.
  Mft->Size = static_cast<std::uint64_t>(Bytes);
  Sim.Geometry().MftValidDataLength = Bytes;
  const std::int64_t Clusters = (Bytes + Sim.BytesPerCluster() - 1) / Sim.BytesPerCluster();
  const std::int64_t Start = Sim.Geometry().MftStartLcn;
  // Extents are set at MftStartLcn only when they fit the volume and exceed what $MFT already
  // holds; otherwise $MFT keeps the extents it has.
  if (Start >= 0 && Start + Clusters <= Sim.Geometry().TotalClusters && Clusters > Mft->AllocatedClusters()) {
    Mft->Extents = {{0, Start, Clusters}};
    Sim.MarkUsed(Start, Clusters);
  }
  // From here the volume asks this object for records, until the destructor clears the source.
  Sim.RecordSource = [this](std::int64_t Number, void* Out, std::uint32_t OutSize) {
    return Serve(Number, Out, OutSize);
  };
}

std::int64_t TSimMftRecords::RecordCount() const {
  // A positive ForcedCount overrides the number of slots.
  return ForcedCount > 0 ? ForcedCount : static_cast<std::int64_t>(Slots.size());
}

// Steps down from Number, clipped to the last slot, past free slots; -1 when none is in use.
// Example: with 15 to 17 free and 18 used, a request for 17 finds 14.
std::int64_t TSimMftRecords::InUseAtOrBelow(std::int64_t Number) const {
  if (Slots.empty() || Number < 0) return -1;
  std::int64_t K = std::min<std::int64_t>(Number, static_cast<std::int64_t>(Slots.size()) - 1);
  while (K >= 0 && Slots[static_cast<std::size_t>(K)].Kind == TKind::Free) --K;
  return K;
}

// Builds the bytes from the current tree on each call, so changes made after Attach show up while
// the layout still fits. Free or out-of-range numbers give empty bytes.
std::vector<std::uint8_t> TSimMftRecords::Build(std::int64_t Number) const {
  if (Number < 0 || static_cast<std::size_t>(Number) >= Slots.size()) return {};
  const TSlot Slot = Slots[static_cast<std::size_t>(Number)];
  switch (Slot.Kind) {
    case TKind::Free:
      return {};
    case TKind::System:
      return BuildSystem(Number);
    case TKind::Node:
      return BuildNode(Number, *Nodes[Slot.Index]);
    case TKind::Extension:
      return BuildExtension(Number, Slot.Index);
    case TKind::Raw:
      return Raw.at(Number).first;
  }
  return {};
}

// The reply holds the found record's number in its first 8 bytes, the reported length in the next
// 4, and the record at NtfsFileRecordHeaderSize. The number can be lower than asked, so a caller
// can walk down the MFT.
std::uint32_t TSimMftRecords::Serve(std::int64_t Number, void* Out, std::uint32_t OutSize) const {
  const std::int64_t Found = InUseAtOrBelow(Number);
  if (Found < 0) return ERROR_INVALID_PARAMETER;
  const TBytes Record = Build(Found);
  // The buffer must hold the header and the whole record; a null Out fails the same way.
  if (!Out || OutSize < NtfsFileRecordHeaderSize + Record.size()) return ERROR_INSUFFICIENT_BUFFER;
  auto It = Raw.find(Found);
  const std::uint32_t Length =
      It != Raw.end() ? It->second.second : static_cast<std::uint32_t>(Record.size());
  auto* Bytes = static_cast<std::uint8_t*>(Out);
  std::memcpy(Bytes, &Found, 8);
  std::memcpy(Bytes + 8, &Length, 4);
  if (!Record.empty()) std::memcpy(Bytes + NtfsFileRecordHeaderSize, Record.data(), Record.size());
  return ERROR_SUCCESS;
}

// System records take their names from this table by number. Only $Extend (11) is a folder, with a
// small empty index; the others carry a zero-length resident data attribute, and all name the root
// as parent.
std::vector<std::uint8_t> TSimMftRecords::BuildSystem(std::int64_t Number) const {
  static const char16_t* const Names[12] = {u"$MFT",     u"$MFTMirr", u"$LogFile", u"$Volume",
                                            u"$AttrDef", u".",        u"$Bitmap",  u"$Boot",
                                            u"$BadClus", u"$Secure",  u"$UpCase",  u"$Extend"};
  const bool Folder = Number == 11;
  std::vector<TBytes> A;
  A.push_back(Resident(AtStandardInformation, {}, StandardInformation(Folder), 0, false));
  A.push_back(Resident(AtFileName, {}, FileNameValue(RootRecord, Names[Number], 3, Folder, 0), 1, true));
  if (Folder)
    A.push_back(Resident(AtIndexRoot, I30, IndexRootValue(false), 2, false));
  else
    A.push_back(Resident(AtData, {}, {}, 2, false));
  // Flag 1 marks a record in use; 3 adds the directory bit.
  return Assemble(Sim.Geometry().BytesPerFileRecord, Number, Folder ? 3 : 1, -1, A);
}

// Lists the node's data attributes, a file's unnamed data first and then any named streams. When
// List is set, it splits their runs into pieces. With Decide, List is forced by options or chosen
// by trying the inline build; without it, List follows what Attach reserved.
TSimMftRecords::TLayout TSimMftRecords::LayoutOf(const TSimNode& Node, bool Decide) const {
  const std::uint32_t RecordSize = Sim.Geometry().BytesPerFileRecord;
  TLayout Layout;
  const auto Found = Extra.find(&Node);
  const TSimRecordOptions* Opt = Found != Extra.end() ? &Found->second : nullptr;
  if (!Node.IsFolder) {
    TDataAttribute Data{{}, Node.Size, &Node.Extents, false};
    // A file with no extents is resident up to half the record size; a larger one is non-resident
    // with an empty run list.
    Data.IsResident = Node.Extents.empty() && Node.Size <= RecordSize / 2;
    Layout.Data.push_back(Data);
  }
  if (Opt)
    for (const auto& Stream : Opt->Streams)
      Layout.Data.push_back({Utf8ToUtf16(Stream.Name), Stream.Size, &Stream.Extents,
                             Stream.Extents.empty() && Stream.Size <= RecordSize / 2});
  if (!Decide) {
    Layout.List = ExtensionNumbers.count(&Node) > 0;
  } else if (!(Layout.List = Opt && Opt->AttributeList)) {
    // Inline when everything fits the base record.
    try {
      // Assemble throws length_error when the inline record overflows.
      BuildNode(Node.RecordNumber, Node, &Layout);
    } catch (const std::length_error&) {
      Layout.List = true;
    }
  }
  if (!Layout.List) return Layout;
  // Split each attribute's runs over extension records, as many as fit in each.
  const std::size_t Room = AttributesRoom(RecordSize);
  for (std::size_t K = 0; K < Layout.Data.size(); ++K) {
    const TDataAttribute& D = Layout.Data[K];
    const std::size_t Header = Align8(64 + 2 * D.Name.size());
    // A resident or runless attribute still takes one piece with no runs, and so one extension
    // record.
    if (D.IsResident || D.Extents->empty()) {
      Layout.Pieces.push_back({K, 0, 0});
      continue;
    }
    const auto& Runs = *D.Extents;
    std::size_t First = 0;
    while (First < Runs.size()) {
      std::size_t Used = 1;  // the list's end
      // Offsets restart from 0 in each piece, since each attribute's run list is decoded on its
      // own. Encoding into the copy P keeps Previous unchanged when the run is rejected.
      std::int64_t Previous = 0;
      std::size_t Count = 0;
      for (std::size_t R = First; R < Runs.size(); ++R) {
        TBytes One;
        std::int64_t P = Previous;
        EncodeRun(One, Runs[R], P);
        if (Count > 0 && Align8(Header + Used + One.size()) > Room) break;
        Used += One.size();
        Previous = P;
        ++Count;
      }
      Layout.Pieces.push_back({K, First, Count});
      First += Count;
    }
  }
  return Layout;
}

namespace {

// The attribute of one data piece (all of a resident attribute, or some runs
// of a non-resident one).
TBytes DataAttribute(const TDataAttribute& D, std::size_t First, std::size_t Count, std::uint32_t ClusterSize,
                     std::uint16_t Id) {
  // A resident piece holds zeros of the attribute's size.
  if (D.IsResident) return Resident(AtData, D.Name, TBytes(D.Size, 0), Id, false);
  TNonResident N;
  N.Name = D.Name;
  const auto& Runs = *D.Extents;
  if (Count > 0) {
    N.StartVcn = Runs[First].Vcn;
    // The piece spans VCNs from its first run to the end of its last; with no runs it keeps
    // StartVcn 0, LastVcn -1 and just the end byte.
    N.LastVcn = Runs[First + Count - 1].Vcn + Runs[First + Count - 1].Length - 1;
    N.Runs = EncodeRuns(&Runs[First], Count);
  } else {
    N.Runs = {0};
  }
  // The sparse flag follows the whole attribute, so every piece gets it when any run is sparse.
  for (const auto& Run : Runs) N.Sparse = N.Sparse || Run.Lcn < 0;
  // Only the piece starting at VCN 0 carries the sizes; allocated bytes run to the end of the last
  // run, holes included.
  if (N.StartVcn == 0) {
    const std::int64_t Clusters = Runs.empty() ? 0 : Runs.back().Vcn + Runs.back().Length;
    N.Allocated = Clusters * ClusterSize;
    N.DataSize = N.Initialized = static_cast<std::int64_t>(D.Size);
  }
  return NonResident(N, Id);
}

}  // namespace

// Builds a node's base record. Ids follow placement: standard information 0, the list placeholder
// 1 when present, then the names, inline data and the folder's index attributes. With a list, data
// lives only in extension records, and the list names piece K by its extension number and id
// FirstPieceId + K.
std::vector<std::uint8_t> TSimMftRecords::BuildNode(std::int64_t Number, const TSimNode& Node,
                                                    const TLayout* Known) const {
  const std::uint32_t RecordSize = Sim.Geometry().BytesPerFileRecord;
  const std::uint32_t ClusterSize = Sim.BytesPerCluster();
  TLayout Fresh;
  if (!Known) Fresh = LayoutOf(Node, false);
  const TLayout& Layout = Known ? *Known : Fresh;
  const auto Found = Extra.find(&Node);
  const TSimRecordOptions Opt = Found != Extra.end() ? Found->second : TSimRecordOptions{};

  std::vector<TBytes> A;
  std::uint16_t Id = 0;
  A.push_back(Resident(AtStandardInformation, {}, StandardInformation(Node.IsFolder), Id++, false));
  if (Layout.List) {
    // Placeholder; the list is written once the other attributes have ids.
    A.emplace_back();
    ++Id;
  }
  // File names: the long name, and a DOS name before or after it.
  const bool Root = Node.RecordNumber == RootRecord;
  const std::int64_t Parent = Root || !Node.Parent ? RootRecord : Node.Parent->RecordNumber;
  const std::u16string LongName = Root ? u"." : Utf8ToUtf16(Node.Name);
  // Unless options set it, the long name takes namespace 3 with no short name and 1 beside one;
  // the short name always takes 2.
  const int LongSpace = Opt.LongNameSpace >= 0 ? Opt.LongNameSpace : (Opt.ShortName.empty() ? 3 : 1);
  auto Name = [&](const std::u16string& Text, int Space) {
    A.push_back(Resident(
        AtFileName, {},
        FileNameValue(Parent, Text, static_cast<std::uint8_t>(Space), Node.IsFolder, Node.Size), Id++, true));
  };
  const std::size_t NamesAt = A.size();
  if (!Opt.ShortName.empty() && Opt.ShortNameFirst) Name(Utf8ToUtf16(Opt.ShortName), 2);
  Name(LongName, LongSpace);
  if (!Opt.ShortName.empty() && !Opt.ShortNameFirst) Name(Utf8ToUtf16(Opt.ShortName), 2);
  const std::size_t NamesEnd = A.size();
  if (!Layout.List)
    for (const auto& D : Layout.Data) A.push_back(DataAttribute(D, 0, D.Extents->size(), ClusterSize, Id++));
  // A folder's file-name index: its root, and with clusters its allocation and bitmap.
  std::vector<std::pair<std::uint32_t, std::uint16_t>>
      Listed;  // type and id of base attributes after the names
  if (Node.IsFolder) {
    // A folder with extents gets a large index root, an index allocation over all its clusters,
    // and a bitmap whose first bit is set.
    const bool Large = !Node.Extents.empty();
    Listed.push_back({AtIndexRoot, Id});
    A.push_back(Resident(AtIndexRoot, I30, IndexRootValue(Large), Id++, false));
    if (Large) {
      TNonResident N;
      N.Type = AtIndexAllocation;
      N.Name = I30;
      N.LastVcn = Node.AllocatedClusters() - 1;
      N.Runs = EncodeRuns(Node.Extents.data(), Node.Extents.size());
      N.Allocated = N.DataSize = N.Initialized = Node.AllocatedClusters() * ClusterSize;
      Listed.push_back({AtIndexAllocation, Id});
      A.push_back(NonResident(N, Id++));
      Listed.push_back({AtBitmap, Id});
      A.push_back(Resident(AtBitmap, I30, TBytes{1, 0, 0, 0, 0, 0, 0, 0}, Id++, false));
    }
  }
  if (Layout.List) {
    const auto Numbers = ExtensionNumbers.find(&Node);
    const std::size_t Reserved = Numbers == ExtensionNumbers.end() ? 0 : Numbers->second.size();
    // Fewer pieces than reserved is allowed, and the extra extension records then build with no
    // attributes; more pieces throw length_error.
    if (Layout.Pieces.size() > Reserved)
      throw std::length_error("record layout changed since Attach: attach again");
    TBytes List;
    // Each entry holds type, length, name length, name offset 26, start VCN, the holding record's
    // reference with sequence 1, and attribute id, padded to 8.
    auto Entry = [&](std::uint32_t Type, const std::u16string& AttrName, std::int64_t StartVcn,
                     std::int64_t Holder, std::uint16_t AttrId) {
      const std::size_t At = List.size();
      const std::size_t Length = Align8(26 + 2 * AttrName.size());
      List.resize(At + Length, 0);
      Put(List, At, Type, 4);
      Put(List, At + 4, Length, 2);
      Put(List, At + 6, AttrName.size(), 1);
      Put(List, At + 7, 26, 1);
      Put(List, At + 8, static_cast<std::uint64_t>(StartVcn), 8);
      Put(List, At + 16, SequenceBits | static_cast<std::uint64_t>(Holder), 8);
      Put(List, At + 24, AttrId, 2);
      PutName(List, At + 26, AttrName);
    };
    Entry(AtStandardInformation, {}, 0, Number, 0);
    // A name's position in A equals its id, because each push increments Id, so the position
    // serves as the list's id.
    for (std::size_t K = NamesAt; K < NamesEnd; ++K)
      Entry(AtFileName, {}, 0, Number, static_cast<std::uint16_t>(K));
    for (std::size_t K = 0; K < Layout.Pieces.size(); ++K) {
      const TPiece& P = Layout.Pieces[K];
      const TDataAttribute& D = Layout.Data[P.Attribute];
      const std::int64_t StartVcn = P.Count ? (*D.Extents)[P.First].Vcn : 0;
      Entry(AtData, D.Name, StartVcn, Numbers->second[K], static_cast<std::uint16_t>(FirstPieceId + K));
    }
    for (const auto& [Type, AttrId] : Listed) Entry(Type, I30, 0, Number, AttrId);
    // The list fills the placeholder at position 1 with id 1 only now, when every other id is
    // known.
    A[1] = Resident(AtAttributeList, {}, List, 1, false);
  }
  // Flags from options win; otherwise 1 for a file and 3 for a folder.
  int Flags = Opt.Flags >= 0 ? Opt.Flags : (Node.IsFolder ? 3 : 1);
  return Assemble(RecordSize, Number, static_cast<std::uint16_t>(Flags), -1, A);
}

// Builds an extension record holding one data piece, with its base reference set to the node's
// record. The layout is read again, so the piece reflects the node's current runs.
std::vector<std::uint8_t> TSimMftRecords::BuildExtension(std::int64_t Number, std::uint32_t Index) const {
  const auto& [Node, Piece] = Extensions[Index];
  const TLayout Layout = LayoutOf(*Node, false);
  std::vector<TBytes> A;
  if (Piece < Layout.Pieces.size()) {
    const TPiece& P = Layout.Pieces[Piece];
    A.push_back(DataAttribute(Layout.Data[P.Attribute], P.First, P.Count, Sim.BytesPerCluster(),
                              static_cast<std::uint16_t>(FirstPieceId + Piece)));
  }
  return Assemble(Sim.Geometry().BytesPerFileRecord, Number, 1, Node->RecordNumber, A);
}
