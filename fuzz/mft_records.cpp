// Crafted MFT records through the record walk (check, path, data size, record
// entry) and through data-run decoding. The input's first four bytes are the
// record length the request reports; the rest is the record, served for
// every record number asked.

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
#include "platform/sim/TSimVolume.h"

namespace {

struct TWorld {
  TWorld() {
    Sim.AddFile("a", 4096, {{100, 1}, {200, 1}});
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
  TSimVolume Sim;
  std::vector<std::uint8_t> Record;
  std::uint32_t Length = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  static TWorld* World = new TWorld();
  if (Size < 4) return 0;
  std::memcpy(&World->Length, Data, 4);
  const std::size_t Room = FileRecordBufferSize - NtfsFileRecordHeaderSize;
  World->Record.assign(Data + 4, Data + 4 + std::min(Size - 4, Room));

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
