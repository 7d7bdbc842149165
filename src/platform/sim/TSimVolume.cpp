/*
 * Simulates one volume as a folder tree of nodes with cluster extents, a bitmap with one bit per
 * cluster plus a running free count, and a table of open handles, and answers Windows-style
 * volume, file and directory requests from that state. Each request takes the recursive lock and
 * calls Enter, which counts it and may return an injected failure, before it checks handle kinds
 * and arguments. AddFolder, AddFile and MarkUsed build the tree and bitmap, while handles from
 * OpenVolume, CreateFile and FindFirstFile carry their node until CloseHandle or FindClose.
 * MoveFile rewrites a node's extents and the bitmap together, and GetNtfsFileRecord hands record
 * requests to RecordSource.
 */
#include "platform/sim/TSimVolume.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/TWStrings.h"

std::int64_t TSimNode::AllocatedClusters() const {
  // The end of the last extent is the count, so holes are included: extents at VCN 0 (length 4)
  // and VCN 4 (a hole of length 2) give 6.
  return Extents.empty() ? 0 : Extents.back().Vcn + Extents.back().Length;
}

// The bitmap is rounded up to whole bytes, so 10 clusters need 2 bytes, and every cluster starts
// free.
TSimVolume::TSimVolume(const TSimGeometry& Geometry)
    : Geo(Geometry),
      Bitmap((Geometry.TotalClusters + 7) / 8, 0),
      FreeCount(Geometry.TotalClusters),
      RootNode(std::make_unique<TSimNode>()) {
  RootNode->IsFolder = true;
  // The root keeps record 5, the NTFS root folder's record number.
  RootNode->RecordNumber = 5;
}

TSimVolume::~TSimVolume() = default;

// ---------------------------------------------------------------- model

TSimNode* TSimVolume::FindChild(TSimNode& Folder, const std::string& Name) {
  // The first child whose name matches under SameText is returned, so later duplicates are never
  // found.
  for (auto& Child : Folder.Children)
    if (SameText(Child->Name, Name)) return Child.get();
  return nullptr;
}

TSimNode& TSimVolume::AddFolder(const std::string& Path) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  TSimNode* Node = RootNode.get();
  // An empty path returns the root, and existing folders along the way are reused rather than
  // created again.
  for (const auto& Part : SplitPath(Path)) {
    TSimNode* Child = FindChild(*Node, Part);
    if (!Child) {
      auto Made = std::make_unique<TSimNode>();
      Made->Name = Part;
      Made->IsFolder = true;
      Made->Parent = Node;
      Child = Made.get();
      Node->Children.push_back(std::move(Made));
    }
    // Folders made for earlier parts stay in the tree when this throws.
    if (!Child->IsFolder) throw std::invalid_argument("not a folder: " + Part);
    Node = Child;
  }
  return *Node;
}

TSimNode& TSimVolume::AddFile(const std::string& Path, std::uint64_t Size,
                              const std::vector<std::pair<std::int64_t, std::int64_t>>& Extents) {
  // The lock is recursive because AddFolder takes it again below.
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  auto Parts = SplitPath(Path);
  if (Parts.empty()) throw std::invalid_argument("empty path");
  const std::string Name = Parts.back();
  Parts.pop_back();
  std::string FolderPath;
  // The folder part is joined back with a trailing backslash so AddFolder creates any missing
  // parent folders.
  for (const auto& Part : Parts) FolderPath += Part + "\\";
  TSimNode& Folder = AddFolder(FolderPath);
  if (FindChild(Folder, Name)) throw std::invalid_argument("exists: " + Path);
  auto Made = std::make_unique<TSimNode>();
  Made->Name = Name;
  Made->Size = Size;
  Made->Parent = &Folder;
  // Each extent gets the next VCN and a negative Lcn is a hole that marks nothing, so (100,3),
  // (-1,2), (200,1) start at VCN 0, 3 and 5.
  std::int64_t Vcn = 0;
  for (const auto& [Lcn, Length] : Extents) {
    Made->Extents.push_back({Vcn, Lcn, Length});
    if (Lcn >= 0) MarkUsed(Lcn, Length);
    Vcn += Length;
  }
  TSimNode& Node = *Made;
  Folder.Children.push_back(std::move(Made));
  return Node;
}

TSimNode* TSimVolume::Find(const std::string& Path) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  TSimNode* Node = RootNode.get();
  for (const auto& Part : SplitPath(Path)) {
    // A path that goes on past a file finds nothing.
    if (!Node->IsFolder) return nullptr;
    Node = FindChild(*Node, Part);
    if (!Node) return nullptr;
  }
  return Node;
}

void TSimVolume::MarkUsed(std::int64_t Lcn, std::int64_t Count, bool Used) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  for (std::int64_t K = Lcn; K < Lcn + Count; ++K) {
    // The check runs per cluster, so clusters before the first one outside the volume are already
    // changed when this throws.
    if (K < 0 || K >= Geo.TotalClusters) throw std::out_of_range("cluster outside the volume");
    auto& Byte = Bitmap[static_cast<std::size_t>(K / 8)];
    const auto Bit = static_cast<std::uint8_t>(1u << (K % 8));
    // Bits already in the wanted state are skipped, which keeps FreeCount exact when a range is
    // marked twice.
    if (((Byte & Bit) != 0) == Used) continue;
    Byte = Used ? static_cast<std::uint8_t>(Byte | Bit) : static_cast<std::uint8_t>(Byte & ~Bit);
    FreeCount += Used ? -1 : 1;
  }
}

bool TSimVolume::IsUsed(std::int64_t Lcn) const {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  // Clusters outside the volume read as used, so nobody scanning for free space takes one.
  if (Lcn < 0 || Lcn >= Geo.TotalClusters) return true;
  return (Bitmap[static_cast<std::size_t>(Lcn / 8)] >> (Lcn % 8)) & 1;
}

std::uint32_t TSimVolume::CountFree() const {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  return static_cast<std::uint32_t>(FreeCount);
}

void TSimVolume::Fail(TSimOp Op, std::uint32_t Error, int Times) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  // Times counts down in Enter: 0 turns the failure off, and a negative count never reaches 0, so
  // it fails every time.
  Failures[static_cast<std::size_t>(Op)] = {Error, Times};
}

void TSimVolume::FailPath(TSimOp Op, const std::string& Path, std::uint32_t Error) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  TSimNode* Node = Find(Path);
  if (!Node) throw std::invalid_argument("no such path: " + Path);
  // The key uses PathOf of the found node, so a later request naming the same node matches however
  // the given path was spelled.
  PathFailures[{static_cast<int>(Op), PathOf(Node)}] = Error;
}

void TSimVolume::ClearFailures() {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  Failures.fill({});
  PathFailures.clear();
}

int TSimVolume::OpenHandles() const {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  return static_cast<int>(Handles.size());
}

std::string TSimVolume::PathOf(const TSimNode* Node) const {
  std::string Path;
  // Names are prefixed while walking up to the root, which has no parent: a\b becomes "\a\b", and
  // the root itself gives an empty string.
  for (; Node && Node->Parent; Node = Node->Parent) Path = "\\" + Node->Name + Path;
  return Path;
}

// Every request is counted, even ones that then fail. A per-operation failure wins over a per-path
// one, and path failures never expire. Callers hold the lock.
std::uint32_t TSimVolume::Enter(TSimOp Op, const TSimNode* Node) {
  ++RequestCount[static_cast<std::size_t>(Op)];
  auto& Failure = Failures[static_cast<std::size_t>(Op)];
  if (Failure.Times != 0) {
    if (Failure.Times > 0) --Failure.Times;
    return Failure.Error;
  }
  if (Node) {
    auto It = PathFailures.find({static_cast<int>(Op), PathOf(Node)});
    if (It != PathFailures.end()) return It->second;
  }
  return ERROR_SUCCESS;
}

bool TSimVolume::RootMatches(const std::string& RootPath) const {
  return RootPathNames(RootPath, Geo.Letter);
}

// "X:\a\b" -> node, or nullptr when the letter differs or the path is unknown.
TSimNode* TSimVolume::Resolve(const std::string& WindowsPath) {
  // The first three characters, such as "C:\", must name this volume, and the rest is looked up
  // from the root.
  if (WindowsPath.size() < 3 || !RootMatches(WindowsPath.substr(0, 3))) return nullptr;
  return Find(WindowsPath.substr(3));
}

// The kind must match, so a find handle is refused where a file or volume handle is wanted.
TSimVolume::TOpen* TSimVolume::Lookup(THandle Handle, TKind Kind) {
  auto It = Handles.find(Handle);
  if (It == Handles.end() || It->second.Kind != Kind) return nullptr;
  return &It->second;
}

THandle TSimVolume::NewHandle(TOpen Open) {
  const THandle Handle = NextHandle;
  // Handle values only grow, so a closed handle's value is never handed out again.
  NextHandle += 4;
  Handles.emplace(Handle, Open);
  return Handle;
}

// ---------------------------------------------------------------- requests

THandle TSimVolume::OpenVolume(const std::string& DevicePath) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  // An injected failure takes effect even for a device path that would not match.
  if (Enter(TSimOp::OpenVolume)) return INVALID_HANDLE_VALUE;
  if (!DevicePathNames(DevicePath, Geo.Letter)) return INVALID_HANDLE_VALUE;
  return NewHandle({TKind::Volume});
}

std::uint32_t TSimVolume::CheckVerify(THandle Volume) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  if (auto Error = Enter(TSimOp::CheckVerify)) return Error;
  if (!Lookup(Volume, TKind::Volume)) return ERROR_INVALID_HANDLE;
  return Geo.MediaPresent ? ERROR_SUCCESS : ERROR_NOT_READY;
}

std::uint32_t TSimVolume::GetVolumeInformation(const std::string& RootPath, std::string& VolumeName,
                                               std::string& FileSystemName) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  if (auto Error = Enter(TSimOp::VolumeInformation)) return Error;
  if (!RootMatches(RootPath)) return ERROR_PATH_NOT_FOUND;
  VolumeName = Geo.Label;
  FileSystemName = Geo.FileSystemName;
  return ERROR_SUCCESS;
}

std::uint32_t TSimVolume::GetDiskFreeSpaceEx(const std::string& RootPath, std::uint64_t& FreeBytesAvailable,
                                             std::uint64_t& TotalBytes, std::uint64_t& TotalFreeBytes) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  if (auto Error = Enter(TSimOp::DiskFreeSpaceEx)) return Error;
  if (!RootMatches(RootPath)) return ERROR_PATH_NOT_FOUND;
  TotalBytes = static_cast<std::uint64_t>(Geo.TotalClusters) * BytesPerCluster();
  // A negative ReportedFreeBytes means the free space comes from the bitmap.
  TotalFreeBytes = Geo.ReportedFreeBytes >= 0 ? static_cast<std::uint64_t>(Geo.ReportedFreeBytes)
                                              : static_cast<std::uint64_t>(CountFree()) * BytesPerCluster();
  FreeBytesAvailable = TotalFreeBytes;
  return ERROR_SUCCESS;
}

std::uint32_t TSimVolume::GetDiskFreeSpace(const std::string& RootPath, std::uint32_t& SectorsPerCluster,
                                           std::uint32_t& BytesPerSector, std::uint32_t& NumberOfFreeClusters,
                                           std::uint32_t& TotalNumberOfClusters) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  if (auto Error = Enter(TSimOp::DiskFreeSpace)) return Error;
  if (!RootMatches(RootPath)) return ERROR_PATH_NOT_FOUND;
  SectorsPerCluster = Geo.SectorsPerCluster;
  BytesPerSector = Geo.BytesPerSector;
  NumberOfFreeClusters = CountFree();
  TotalNumberOfClusters = Geo.TotalClusters;
  return ERROR_SUCCESS;
}

std::uint32_t TSimVolume::GetDeviceNumber(THandle Volume, STORAGE_DEVICE_NUMBER& Out) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  if (auto Error = Enter(TSimOp::DeviceNumber)) return Error;
  if (!Lookup(Volume, TKind::Volume)) return ERROR_INVALID_HANDLE;
  Out = Geo.DeviceNumber;
  return ERROR_SUCCESS;
}

std::uint32_t TSimVolume::GetDriveGeometry(THandle Volume, DISK_GEOMETRY& Out) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  if (auto Error = Enter(TSimOp::DriveGeometry)) return Error;
  if (!Lookup(Volume, TKind::Volume)) return ERROR_INVALID_HANDLE;
  Out = Geo.Geometry;
  return ERROR_SUCCESS;
}

std::uint32_t TSimVolume::GetPartitionInfo(THandle Volume, PARTITION_INFORMATION& Out) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  if (auto Error = Enter(TSimOp::PartitionInfo)) return Error;
  if (!Lookup(Volume, TKind::Volume)) return ERROR_INVALID_HANDLE;
  Out = {};
  Out.StartingOffset = Geo.PartitionStartingOffset;
  Out.PartitionLength = static_cast<std::int64_t>(Geo.TotalClusters) * BytesPerCluster();
  Out.PartitionNumber = Geo.DeviceNumber.PartitionNumber;
  Out.PartitionType = Geo.Ntfs ? 0x07 : 0x0C;
  Out.RecognizedPartition = true;
  return ERROR_SUCCESS;
}

std::uint32_t TSimVolume::GetNtfsVolumeData(THandle Volume, NTFS_VOLUME_DATA_BUFFER& Out) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  if (auto Error = Enter(TSimOp::NtfsVolumeData)) return Error;
  if (!Lookup(Volume, TKind::Volume)) return ERROR_INVALID_HANDLE;
  if (!Geo.Ntfs) return ERROR_INVALID_FUNCTION;
  Out = {};
  Out.VolumeSerialNumber = Geo.SerialNumber;
  Out.NumberSectors = static_cast<std::int64_t>(Geo.TotalClusters) * Geo.SectorsPerCluster;
  Out.TotalClusters = Geo.TotalClusters;
  Out.FreeClusters = CountFree();
  Out.BytesPerSector = Geo.BytesPerSector;
  Out.BytesPerCluster = BytesPerCluster();
  Out.BytesPerFileRecordSegment = Geo.BytesPerFileRecord;
  // This is integer division, so records smaller than a cluster give 0.
  Out.ClustersPerFileRecordSegment = Geo.BytesPerFileRecord / BytesPerCluster();
  Out.MftValidDataLength = Geo.MftValidDataLength;
  Out.MftStartLcn = Geo.MftStartLcn;
  Out.Mft2StartLcn = Geo.Mft2StartLcn;
  Out.MftZoneStart = Geo.MftZoneStart;
  Out.MftZoneEnd = Geo.MftZoneEnd;
  return ERROR_SUCCESS;
}

std::uint32_t TSimVolume::GetNtfsFileRecord(THandle Volume, std::int64_t FileReferenceNumber, void* Out,
                                            std::uint32_t OutSize) {
  std::function<std::uint32_t(std::int64_t, void*, std::uint32_t)> Source;
  {
    std::lock_guard<std::recursive_mutex> Guard(Lock);
    if (auto Error = Enter(TSimOp::FileRecord)) return Error;
    if (!Lookup(Volume, TKind::Volume)) return ERROR_INVALID_HANDLE;
    if (!Geo.Ntfs || !RecordSource) return ERROR_INVALID_FUNCTION;
    // The callback is copied under the lock and called after the lock is released, so it runs
    // without the volume lock held.
    Source = RecordSource;
  }
  return Source(FileReferenceNumber, Out, OutSize);
}

THandle TSimVolume::CreateFile(const std::string& Path, std::uint32_t /*Access*/, std::uint32_t /*Share*/,
                               std::uint32_t Disposition, std::uint32_t Flags) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  TSimNode* Node = Resolve(Path);
  // Enter runs before the checks, so an injected path failure applies only when the node was
  // resolved.
  if (Enter(TSimOp::CreateFile, Node)) return INVALID_HANDLE_VALUE;
  // Only OPEN_EXISTING is supported, and the path must be shorter than MAX_PATH in UTF-16 units.
  if (Utf16Length(Path) >= MAX_PATH || Disposition != OPEN_EXISTING) return INVALID_HANDLE_VALUE;
  if (!Node || Node->Unopenable) return INVALID_HANDLE_VALUE;
  // Folders and files in exclusive use open only with backup semantics.
  const bool Backup = (Flags & FILE_FLAG_BACKUP_SEMANTICS) != 0;
  if ((Node->IsFolder || Node->NeedsBackupSemantics) && !Backup) return INVALID_HANDLE_VALUE;
  return NewHandle({TKind::File, Node});
}

std::uint32_t TSimVolume::GetFileSize(THandle File, std::uint32_t* High) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  TOpen* Open = Lookup(File, TKind::File);
  // An injected failure or a wrong handle both give INVALID_FILE_SIZE, and High is left untouched.
  if (Enter(TSimOp::FileSize, Open ? Open->Node : nullptr) || !Open) return INVALID_FILE_SIZE;
  if (High) *High = static_cast<std::uint32_t>(Open->Node->Size >> 32);
  return static_cast<std::uint32_t>(Open->Node->Size);
}

std::uint32_t TSimVolume::GetRetrievalPointers(THandle File, std::int64_t StartingVcn, void* Out,
                                               std::uint32_t OutSize) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  TOpen* Open = Lookup(File, TKind::File);
  if (auto Error = Enter(TSimOp::RetrievalPointers, Open ? Open->Node : nullptr)) return Error;
  if (!Open) return ERROR_INVALID_HANDLE;
  if (!Out || OutSize < RetrievalPointersHeaderSize) return ERROR_INSUFFICIENT_BUFFER;
  const auto& Extents = Open->Node->Extents;
  // Resident or empty data has no extents.
  if (StartingVcn < 0 || StartingVcn >= Open->Node->AllocatedClusters()) return ERROR_HANDLE_EOF;
  std::size_t First = 0;
  while (First < Extents.size() && Extents[First].Vcn + Extents[First].Length <= StartingVcn) ++First;
  // Room is how many extents fit after the header. When fewer fit than remain, ERROR_MORE_DATA
  // tells the caller to ask again from the last NextVcn.
  const std::size_t Room = (OutSize - RetrievalPointersHeaderSize) / sizeof(RETRIEVAL_POINTERS_EXTENT);
  if (Room == 0) return ERROR_INSUFFICIENT_BUFFER;
  auto* Buffer = static_cast<RETRIEVAL_POINTERS_BUFFER*>(Out);
  const std::size_t Wanted = Extents.size() - First;
  const std::size_t Count = std::min(Room, Wanted);
  Buffer->ExtentCount = static_cast<std::uint32_t>(Count);
  Buffer->StartingVcn = Extents[First].Vcn;
  for (std::size_t K = 0; K < Count; ++K) {
    const TSimExtent& E = Extents[First + K];
    Buffer->Extents[K].NextVcn = E.Vcn + E.Length;
    Buffer->Extents[K].Lcn = E.Lcn;
  }
  return Count < Wanted ? ERROR_MORE_DATA : ERROR_SUCCESS;
}

bool TSimVolume::FillEntry(TOpen& Find, TFindData& Data) {
  // The index advances even past the end, so every call after the last entry returns false.
  const std::size_t Index = Find.NextEntry++;
  Data = {};
  // Entries 0 and 1 are "." and "..", and children follow from index 2 in insertion order.
  if (Index < 2) {
    Data.FileName = Index == 0 ? "." : "..";
    Data.FileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    return true;
  }
  if (Index - 2 >= Find.Node->Children.size()) return false;
  const TSimNode& Child = *Find.Node->Children[Index - 2];
  Data.FileName = Child.Name;
  Data.FileSize = Child.Size;
  Data.FileAttributes = Child.Attributes | (Child.IsFolder ? FILE_ATTRIBUTE_DIRECTORY : 0);
  // A child with no attributes is reported as FILE_ATTRIBUTE_NORMAL.
  if (Data.FileAttributes == 0) Data.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return true;
}

THandle TSimVolume::FindFirstFile(const std::string& Pattern, TFindData& Data) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  const std::string Suffix = "*.*";
  TSimNode* Folder = nullptr;
  // Only patterns ending in "*.*" are listed, and what comes before the suffix is resolved as the
  // folder.
  if (Pattern.size() >= Suffix.size() &&
      Pattern.compare(Pattern.size() - Suffix.size(), Suffix.size(), Suffix) == 0)
    Folder = Resolve(Pattern.substr(0, Pattern.size() - Suffix.size()));
  if (Enter(TSimOp::FindFirstFile, Folder)) return INVALID_HANDLE_VALUE;
  if (!Folder || !Folder->IsFolder || Folder->Unlistable) return INVALID_HANDLE_VALUE;
  TOpen Find{TKind::Find, Folder};
  // The first entry is always ".", so the result needs no check.
  FillEntry(Find, Data);
  return NewHandle(Find);
}

bool TSimVolume::FindNextFile(THandle Handle, TFindData& Data) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  TOpen* Find = Lookup(Handle, TKind::Find);
  if (Enter(TSimOp::FindNextFile, Find ? Find->Node : nullptr) || !Find) return false;
  return FillEntry(*Find, Data);
}

void TSimVolume::FindClose(THandle Handle) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  // Only find handles are closed here; CloseHandle erases a handle of any kind.
  if (Lookup(Handle, TKind::Find)) Handles.erase(Handle);
}

std::uint32_t TSimVolume::GetVolumeBitmap(THandle Volume, std::int64_t StartingLcn, void* Out,
                                          std::uint32_t OutSize) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  if (auto Error = Enter(TSimOp::VolumeBitmap)) return Error;
  if (!Lookup(Volume, TKind::Volume)) return ERROR_INVALID_HANDLE;
  if (!Out || OutSize <= VolumeBitmapHeaderSize) return ERROR_INSUFFICIENT_BUFFER;
  if (StartingLcn < 0 || StartingLcn >= Geo.TotalClusters) return ERROR_INVALID_PARAMETER;
  auto* Buffer = static_cast<VOLUME_BITMAP_BUFFER*>(Out);
  // The start is rounded down to a byte boundary. With 100 clusters, StartingLcn 13 and 4 bytes of
  // room, Start is 8, Remaining 92 and Count 32, so 4 bytes are copied and ERROR_MORE_DATA is
  // returned.
  const std::int64_t Start = StartingLcn & ~std::int64_t{7};
  const std::int64_t Remaining = Geo.TotalClusters - Start;
  const std::int64_t Room = static_cast<std::int64_t>(OutSize - VolumeBitmapHeaderSize) * 8;
  const std::int64_t Count = std::min(Room, Remaining);
  Buffer->StartingLcn = Start;
  Buffer->BitmapSize = Remaining;
  const std::size_t Bytes = static_cast<std::size_t>((Count + 7) / 8);
  std::memcpy(Buffer->Buffer, &Bitmap[static_cast<std::size_t>(Start / 8)], Bytes);
  return Count < Remaining ? ERROR_MORE_DATA : ERROR_SUCCESS;
}

void TSimVolume::NormaliseExtents(TSimNode& Node) {
  std::vector<TSimExtent> Merged;
  for (const auto& E : Node.Extents) {
    // Empty extents are dropped, and neighbouring holes or physically adjacent runs are merged:
    // (0,100,2) and (2,102,3) become (0,100,5).
    if (E.Length <= 0) continue;
    if (!Merged.empty()) {
      TSimExtent& Last = Merged.back();
      const bool BothHoles = Last.Lcn < 0 && E.Lcn < 0;
      const bool Adjacent = Last.Lcn >= 0 && E.Lcn == Last.Lcn + Last.Length;
      if (BothHoles || Adjacent) {
        Last.Length += E.Length;
        continue;
      }
    }
    Merged.push_back(E);
  }
  Node.Extents = std::move(Merged);
}

std::uint32_t TSimVolume::MoveFile(THandle Volume, const MOVE_FILE_DATA& Data) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  TOpen* File = Lookup(Data.FileHandle, TKind::File);
  if (auto Error = Enter(TSimOp::MoveFile, File ? File->Node : nullptr)) return Error;
  if (!Lookup(Volume, TKind::Volume) || !File) return ERROR_INVALID_HANDLE;
  TSimNode& Node = *File->Node;
  const std::int64_t Count = Data.ClusterCount;
  // Checks run in order: an immovable node, then the range bounds, then every target cluster free,
  // then no hole in the source range.
  if (Node.Immovable) return ERROR_ACCESS_DENIED;
  if (Count <= 0 || Data.StartingVcn < 0 || Data.StartingLcn < 0 ||
      Data.StartingLcn + Count > static_cast<std::int64_t>(Geo.TotalClusters) ||
      Data.StartingVcn + Count > Node.AllocatedClusters())
    return ERROR_INVALID_PARAMETER;
  for (std::int64_t K = Data.StartingLcn; K < Data.StartingLcn + Count; ++K)
    if (IsUsed(K)) return ERROR_ACCESS_DENIED;
  // Every cluster of the range must be allocated.
  const std::int64_t From = Data.StartingVcn, To = Data.StartingVcn + Count;
  for (const auto& E : Node.Extents)
    if (E.Lcn < 0 && E.Vcn < To && E.Vcn + E.Length > From) return ERROR_INVALID_PARAMETER;

  // Split the extents at the range's ends, retarget the middle, free the old clusters.
  std::vector<TSimExtent> Result;
  // With one extent (0,100,10) and VCNs 3 to 5 moved to LCN 500, the result is (0,100,3),
  // (3,500,3) and (6,106,4), and clusters 103 to 105 are freed.
  for (const auto& E : Node.Extents) {
    const std::int64_t EStart = E.Vcn, EEnd = E.Vcn + E.Length;
    if (EEnd <= From || EStart >= To) {
      Result.push_back(E);
      continue;
    }
    if (EStart < From) Result.push_back({EStart, E.Lcn, From - EStart});
    const std::int64_t MidStart = std::max(EStart, From), MidEnd = std::min(EEnd, To);
    MarkUsed(E.Lcn + (MidStart - EStart), MidEnd - MidStart, false);
    Result.push_back({MidStart, Data.StartingLcn + (MidStart - From), MidEnd - MidStart});
    if (EEnd > To) Result.push_back({To, E.Lcn + (To - EStart), EEnd - To});
  }
  // The targets were checked free and the source clusters are in use, so the two ranges never
  // overlap and marking last is exact.
  MarkUsed(Data.StartingLcn, Count, true);
  Node.Extents = std::move(Result);
  NormaliseExtents(Node);
  // Every successful move is kept in Moves in request order.
  Moves.push_back(Data);
  return ERROR_SUCCESS;
}

void TSimVolume::CloseHandle(THandle Handle) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  // Unknown handles are ignored.
  Handles.erase(Handle);
}
