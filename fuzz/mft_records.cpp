// Crafted MFT records through the record walk (check, path, data size, record
// entry) and through data-run decoding. The input's first four bytes are the
// record length the request reports. With the low bit of the first byte
// clear, the rest is the record; with it set, the second byte picks a real
// record of the simulated volume (names in several name spaces, data runs,
// a named stream, an attribute list, a folder index) and the rest are
// patches of it, three bytes each (offset, then value). The record is served
// for every record number asked.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "engine/TWunit_Analyzer.h"
#include "engine/TWunit_Analyzer_MftScanner.h"
#include "engine/TWunit_Kernel.h"
#include "engine/TWunit_Volume.h"
#include "platform/sim/TSimMftRecords.h"
#include "platform/sim/TSimVolume.h"

namespace {

struct TWorld {
  TWorld() {
    Sim.AddFile("a", 4096, {{100, 1}, {200, 1}});
    MakeTemplates();
    Sim.RecordSource = [this](std::int64_t R, void* Out, std::uint32_t OutSize) {
      if (OutSize < NtfsFileRecordHeaderSize + Record.size()) return ERROR_INSUFFICIENT_BUFFER;
      auto* Bytes = static_cast<std::uint8_t*>(Out);
      std::memcpy(Bytes, &R, 8);
      std::memcpy(Bytes + 8, &Length, 4);
      if (!Record.empty()) std::memcpy(Bytes + NtfsFileRecordHeaderSize, Record.data(), Record.size());
      return ERROR_SUCCESS;
    };
    CreateSingletons(&Sim, nullptr);
    Volume->Open(u'S');
  }
  // Real records of a small tree, as the simulated volume builds them.
  void MakeTemplates() {
    TSimMftRecords Built(Sim);
    TSimNode& Folder = Sim.AddFolder("Folder with a long name");
    Folder.Extents = {{0, 300, 2}, {2, 400, 1}};
    Built.Options(Folder).ShortName = "FOLDER~1";
    TSimNode& Sparse =
        Sim.AddFile("Folder with a long name\\sparse.bin", 1 << 20, {{-1, 16}, {500, 4}, {-1, 8}, {40, 2}});
    Built.AddStream(Sparse, "stream", 9000, {{600, 1}, {610, 2}});
    TSimNode& Listed = Sim.AddFile("listed", 8192, {{700, 1}, {720, 1}});
    Built.Options(Listed).AttributeList = true;
    Built.Options(Listed).ShortName = "LISTED~1";
    Built.Options(Listed).ShortNameFirst = false;
    Sim.AddFile("small.txt", 100, {});
    Built.Attach();
    for (std::int64_t R = 0; R < Built.RecordCount(); ++R)
      if (auto Bytes = Built.Build(R); !Bytes.empty()) Templates.push_back(std::move(Bytes));
  }

  TSimVolume Sim;
  std::vector<std::vector<std::uint8_t>> Templates;
  std::vector<std::uint8_t> Record;
  std::uint32_t Length = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  static TWorld* World = new TWorld();
  if (Size < 4) return 0;
  std::memcpy(&World->Length, Data, 4);
  const std::size_t Room = FileRecordBufferSize - NtfsFileRecordHeaderSize;
  if ((Data[0] & 1) && Size >= 5) {
    World->Record = World->Templates[Data[4] % World->Templates.size()];
    for (std::size_t At = 5; At + 3 <= Size; At += 3) {
      const std::size_t Offset = (Data[At] | (Data[At + 1] << 8)) % World->Record.size();
      World->Record[Offset] = Data[At + 2];
    }
  } else {
    World->Record.assign(Data + 4, Data + 4 + std::min(Size - 4, Room));
  }

  TAnalyzer* Engine = Analyzer;
  Engine->StopFlag = false;
  Engine->ResetCounters();
  TFileEntry Entry;
  CheckRecord(Engine, &Entry, 30);
  FreeChain(Entry.Extents);
  Entry.Clear();
  RecordPath(Engine, 30);
  RecordDataSize(Engine, 30);
  ReadRecordEntry(Engine, &Entry, 30);
  FreeChain(Entry.Extents);

  // The same bytes as one attribute.
  const std::span<const std::uint8_t> Attribute(Data, Size);
  DecodeRuns(Engine, Attribute);
  FreeChain(BuildChainFromRuns(Engine, Attribute));
  return 0;
}
