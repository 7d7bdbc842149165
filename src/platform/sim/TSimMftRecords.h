#pragma once
// MFT records for the simulated volume: real NTFS file-record bytes built on
// demand from the folder tree of a TSimVolume (header, standard information,
// file names in their name spaces, resident and non-resident data with encoded
// data runs, named streams, sparse runs, attribute lists with extension
// records, index root and index allocation of folders). A request for a record
// that is not in use is answered with the nearest lower record in use, as the
// file-system driver does. Records are given as after the update-sequence
// fix-ups.

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/sim/TSimVolume.h"

// A named data stream of a file.
struct TSimStream {
  std::string Name;
  std::uint64_t Size = 0;
  std::vector<TSimExtent> Extents;  // none: the stream is resident
};

// How the record of one node is written, beyond what the node itself says.
struct TSimRecordOptions {
  std::string ShortName;       // a DOS name (name space 2) beside the long name
  bool ShortNameFirst = true;  // the DOS name's attribute comes before the long name's
  int LongNameSpace = -1;      // -1: 1 (Win32) beside a short name, else 3 (Win32 and DOS)
  int Flags = -1;              // header flags; -1: 1 for a file, 3 for a folder
  bool AttributeList = false;  // data attributes in extension records, listed in the base
  std::vector<TSimStream> Streams;
};

class TSimMftRecords {
 public:
  // Records below FirstUserRecord that no node claims are the file system's
  // own (0 to 11) or free.
  explicit TSimMftRecords(TSimVolume& Volume, std::int64_t FirstUserRecord = 64);
  ~TSimMftRecords();
  TSimMftRecords(const TSimMftRecords&) = delete;
  TSimMftRecords& operator=(const TSimMftRecords&) = delete;

  TSimRecordOptions& Options(const TSimNode& Node) { return Extra[&Node]; }
  // A named stream; its clusters are marked used. Extents are (Lcn, Length).
  void AddStream(TSimNode& Node, const std::string& Name, std::uint64_t Size,
                 const std::vector<std::pair<std::int64_t, std::int64_t>>& Extents);
  // Record Number answers with exactly these bytes (and this record length,
  // 0: the byte count), whatever the tree says. Empty bytes make it free.
  void SetRaw(std::int64_t Number, std::vector<std::uint8_t> Bytes, std::uint32_t ReportedLength = 0);
  // The $MFT file's size in records; 0 (the default): one past the last record in use.
  void SetRecordCount(std::int64_t Count) { ForcedCount = Count; }

  // Numbers the nodes without a record number (tree order, parents first),
  // lays out the extension records, adds or resizes the root's "$MFT" file,
  // sets the geometry's MFT length and serves the volume's record requests.
  // Run again after the tree changed.
  void Attach();

  std::int64_t RecordCount() const;
  // The bytes of record Number as stored (BytesPerFileRecord long); empty
  // when the record is not in use.
  std::vector<std::uint8_t> Build(std::int64_t Number) const;
  // The record request: the nearest record in use at or below Number.
  std::uint32_t Serve(std::int64_t Number, void* Out, std::uint32_t OutSize) const;

 private:
  enum class TKind : std::uint8_t { Free, System, Node, Extension, Raw };
  struct TSlot {
    TKind Kind = TKind::Free;
    std::uint32_t Index = 0;
  };
  struct TPiece;  // one data attribute (or part of one) in an extension record
  struct TLayout;

  void NumberTree(TSimNode& Node, std::int64_t& Next);
  void SetSlot(std::int64_t Number, TKind Kind, std::uint32_t Index);
  std::int64_t InUseAtOrBelow(std::int64_t Number) const;
  // Decide: find out whether the node needs an attribute list (by trying the
  // base record inline); otherwise take the answer of the last Attach.
  TLayout LayoutOf(const TSimNode& Node, bool Decide) const;
  std::vector<std::uint8_t> BuildSystem(std::int64_t Number) const;
  std::vector<std::uint8_t> BuildNode(std::int64_t Number, const TSimNode& Node,
                                      const TLayout* Known = nullptr) const;
  std::vector<std::uint8_t> BuildExtension(std::int64_t Number, std::uint32_t Index) const;

  TSimVolume& Sim;
  std::int64_t FirstUser;
  std::int64_t ForcedCount = 0;
  std::vector<TSlot> Slots;
  std::vector<const TSimNode*> Nodes;
  std::vector<std::pair<const TSimNode*, std::uint32_t>> Extensions;  // node, piece index
  std::unordered_map<const TSimNode*, std::vector<std::int64_t>> ExtensionNumbers;
  std::unordered_map<const TSimNode*, TSimRecordOptions> Extra;
  std::map<std::int64_t, std::pair<std::vector<std::uint8_t>, std::uint32_t>> Raw;
};
