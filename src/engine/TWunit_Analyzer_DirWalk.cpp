/*
 * Lists the volume's folder tree depth first through the global Volume's back end and hands each
 * listed entry to ProcessEntry, which counts it, adds its size to ScannedBytes, fetches its extent
 * chain, tests it with the walk's fragmentation rule and paints or records it. WalkFolder recurses
 * into every folder that opened, so call depth follows folder depth; Engine->StopFlag ends the
 * listing at every level.
 */
#include "engine/TWunit_Analyzer_DirWalk.h"

#include <memory>

#include "engine/TWunit_Analyzer.h"
#include "engine/TWunit_Analyzer_Extents.h"
#include "engine/TWunit_Analyzer_MftScanner.h"
#include "engine/TWunit_Kernel.h"
#include "engine/TWunit_Volume.h"
#include "map/TWunit_Painter.h"
#include "platform/TWThreads.h"

namespace {
constexpr std::uint32_t ProgressInterval = 250;

void ReportWalkProgress(TAnalyzer* Engine) {
  // Progress is the scanned share of used space: 500 scanned of 2000 used bytes gives 25; with no
  // volume or no used bytes the old value is fired again.
  const std::int64_t Used = Volume ? Volume->TotalBytes - Volume->FreeBytes : 0;
  if (Used > 0)
    Engine->Progress =
        static_cast<std::int32_t>(static_cast<std::int64_t>(Engine->ScannedBytes) * 100 / Used);
  Engine->FireProgress();
}
}  // namespace

std::int32_t WalkFolder(TAnalyzer* Engine, const std::string& Folder) {
  IVolumeControl* Control = Volume ? Volume->Control : nullptr;
  if (!Control) return WalkNotListable;
  TFindData Data;
  const THandle Find = Control->FindFirstFile(Folder + "*.*", Data);
  if (!IsValidHandle(Find)) return WalkNotListable;
  std::uint32_t LastReport = GetTickCount();
  do {
    if (Engine->StopFlag) break;
    std::string Name;
    try {
      Name = CutToUtf16(Data.FileName, MAX_PATH);
    } catch (...) {
      // Inside a do-while, continue jumps to the loop condition, so the listing still moves on to
      // the next entry.
      continue;  // a name that cannot be read skips its entry
    }
    if (Name == "." || Name == "..") continue;
    // Junctions, symbolic links and other reparse points are neither counted nor entered.
    if (Data.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
    const std::string Path = Folder + Name;
    const bool IsFolder = (Data.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // An entry that cannot be opened is neither reported nor descended into.
    if (ProcessEntry(Engine, Path, IsFolder) != EntryProcessed) continue;
    if (GetTickCount() - LastReport > ProgressInterval) {
      ReportWalkProgress(Engine);
      LastReport = GetTickCount();
    }
    // The subfolder's result is dropped, so a subfolder that cannot be listed is skipped silently.
    if (IsFolder) WalkFolder(Engine, Path + "\\");
  } while (!Engine->StopFlag && Control->FindNextFile(Find, Data));
  Control->FindClose(Find);
  Engine->FireProgress();
  return WalkListed;
}

std::int32_t ProcessEntry(TAnalyzer* Engine, const std::string& Path, bool IsFolder) {
  IVolumeControl* Control = Volume ? Volume->Control : nullptr;
  const THandle Handle = OpenForRetrieval(Control, Path);
  if (Handle == INVALID_HANDLE_VALUE) return EntryNotOpened;
  TFileEntry Entry;
  Entry.Path = Path;
  // Sizes are read as 32 bits; a failed size query adds nothing.
  std::uint32_t High = 0;
  std::uint32_t Size = Control->GetFileSize(Handle, &High);
  if (Size == INVALID_FILE_SIZE && High == 0) Size = 0;
  Engine->ScannedBytes += Size;
  // The handle is closed here because RetrieveExtents opens the entry again and keeps its own
  // handle until CloseCurrentFile.
  Control->CloseHandle(Handle);

  std::unique_ptr<TFileItem> Item;
  if (Engine->OptimizeMode) Item.reset(new TFileItem{Path, 0, Size, false});
  if (IsFolder) {
    ++Engine->FolderCount;
    Entry.Flags = efDirectory;
  } else {
    ++Engine->FileCount;
  }
  RetrieveExtents(Engine, &Entry);
  if (WalkChainIsFragmented(Engine, Entry.Extents)) {
    ++Engine->FragmentedCount;
    Entry.Flags |= efFragmented;
    if (Item)
      Item->Fragmented = true;
    else if (Engine->FragmentedPaths)
      Engine->FragmentedPaths->Add(Path);
  }
  // Folders are painted whenever they have a chain, files only when fragmented.
  if ((Entry.Flags & (efFragmented | efDirectory)) && Entry.Extents && Painter)
    Painter->PaintChain(Entry.Extents);
  FreeChain(Entry.Extents);
  Entry.Extents = nullptr;
  CloseCurrentFile(Engine);
  // Ownership of the item passes on only here; the unique_ptr frees it if anything earlier throws.
  if (Item) Engine->SyncAppendItem(Item.release());
  return EntryProcessed;
}
