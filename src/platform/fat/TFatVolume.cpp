/*
 * Serves Win32-style volume, file and find requests from a FAT12, FAT16 or FAT32 image file or
 * Linux block device, and moves a file's clusters for a defragmenting caller. Load parses the boot
 * sector, reads the first FAT into Fat (the table as the moves have changed it) and DiskFat (the
 * table as on disk), builds the used-cluster Bitmap and then the TFatNode tree. MoveLocked copies
 * data at once and edits only Fat, the tree and the Touched, MovedStarts, PendingFreed and
 * PendingBits records. Commit later writes those records to disk in three flushed steps, and on
 * failure CommitFailedAt reloads everything from disk. Public methods take Lock; the helpers they
 * call assume it is held.
 */
#include "platform/fat/TFatVolume.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/TWStrings.h"

namespace {

// Upper bound on one read and write while copying; with 4096-byte clusters a chunk holds 256
// clusters.
constexpr std::size_t CopyChunkBytes = 1 << 20;
// Both signatures must match at bytes 0 and 484 of the FSInfo sector before its free count (488)
// and next-free hint (492) are read or written.
constexpr std::uint32_t FsInfoLeadSignature = 0x41615252, FsInfoStructSignature = 0x61417272;

// FAT fields are little-endian, so byte 0 is the lowest.
std::uint32_t Le32(const std::uint8_t* P) {
  return static_cast<std::uint32_t>(P[0]) | (static_cast<std::uint32_t>(P[1]) << 8) |
         (static_cast<std::uint32_t>(P[2]) << 16) | (static_cast<std::uint32_t>(P[3]) << 24);
}
// Inverse of Le32: writes V low byte first.
void Put32(std::uint8_t* P, std::uint32_t V) {
  for (int K = 0; K < 4; ++K) P[K] = static_cast<std::uint8_t>(V >> (8 * K));
}

// Yields an empty string when the file cannot be opened; the sysfs readers below treat empty as 0.
std::string ReadLine(const std::string& File) {
  std::ifstream In(File);
  std::string Line;
  std::getline(In, Line);
  return Line;
}

// Upper-cased key of a name for the children index.
std::string FoldKey(const std::string& Name) {
  // Folding works on UTF-16 units, so names that differ only in case get one key and FindChild can
  // use equal_range on it.
  std::u16string Wide = Utf8ToUtf16(Name);
  for (auto& C : Wide) C = static_cast<char16_t>(FoldCase(C));
  return Utf16ToUtf8(Wide);
}

}  // namespace

// Only the first 512 bytes are read, and VolumeBytes is 0, so the BPB's sector counts are not
// bounded by a size here.
bool LooksLikeFat(const std::string& Path) {
  const int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return false;
  std::uint8_t Sector[FatBootSectorSize];
  // The read result is kept before close so the descriptor is closed on both paths.
  const bool Read = ::pread(Fd, Sector, sizeof Sector, 0) == static_cast<ssize_t>(sizeof Sector);
  ::close(Fd);
  TFatGeometry Geometry;
  std::string Why;
  return Read && ParseBootSector(Sector, sizeof Sector, 0, Geometry, Why);
}

// Delegates with default options.
TFatVolume::TFatVolume(char DriveLetter, std::string ImagePath)
    : TFatVolume(DriveLetter, std::move(ImagePath), TFatOptions{}) {}

// The Clock callback commits a batch once its age limit passes; it takes Lock itself, like every
// public method.
TFatVolume::TFatVolume(char DriveLetter, std::string ImagePath, TFatOptions Options)
    : Letter(DriveLetter),
      Path(std::move(ImagePath)),
      ReadOnly(Options.ReadOnly),
      BeforeWrite(std::move(Options.BeforeWrite)),
      Batch(Options.Limits),
      ReuseFreed(Options.ReuseFreed),
      Clock([this] {
        std::lock_guard<std::mutex> Guard(Lock);
        Commit();
      }) {
  // A failed Load that set no code is reported as corrupt; dropping Root makes Usable answer with
  // that error.
  if (!Load(Options.Roots)) {
    if (Error == ERROR_SUCCESS) Error = ERROR_FILE_CORRUPT;
    Root.reset();
  }
}

// A pending batch is written before the descriptor closes; Commit makes no writes when Fd is -1.
TFatVolume::~TFatVolume() {
  std::lock_guard<std::mutex> Guard(Lock);
  Commit();
  Clock.Disarm();
  if (Fd >= 0) ::close(Fd);
  Fd = -1;
}

// When false, Flush never calls fdatasync, so Commit's steps are not separated on disk.
void TFatVolume::SetFlushEachStep(bool Flush) {
  std::lock_guard<std::mutex> Guard(Lock);
  FlushEachStep = Flush;
}

// Tighter limits can make the current batch due at once, so it is committed here.
void TFatVolume::SetCommitLimits(const TCommitLimits& Limits) {
  std::lock_guard<std::mutex> Guard(Lock);
  Batch.SetLimits(Limits);
  if (Batch.Due(FreeCount)) Commit();
}

std::int64_t TFatVolume::PendingMoves() const {
  std::lock_guard<std::mutex> Guard(Lock);
  return Batch.PendingRequests();
}

// ---------------------------------------------------------------- reading

bool TFatVolume::ReadAt(std::uint64_t Offset, void* Buffer, std::size_t Length) const {
  // pread may return fewer bytes than asked, so the loop continues; 0 (end of the image) or an
  // error gives false, so reads past the end fail.
  auto* P = static_cast<std::uint8_t*>(Buffer);
  while (Length > 0) {
    const ssize_t Got = ::pread(Fd, P, Length, static_cast<off_t>(Offset));
    if (Got <= 0) return false;
    P += Got;
    Offset += static_cast<std::uint64_t>(Got);
    Length -= static_cast<std::size_t>(Got);
  }
  return true;
}

// A veto from BeforeWrite latches WritesStopped, after which every write fails without asking
// again; a failing pwrite does not latch it.
bool TFatVolume::WriteAt(std::uint64_t Offset, const void* Buffer, std::size_t Length) {
  if (WritesStopped || (BeforeWrite && !BeforeWrite(Offset, Length))) {
    WritesStopped = true;
    return false;
  }
  const auto* P = static_cast<const std::uint8_t*>(Buffer);
  while (Length > 0) {
    const ssize_t Put = ::pwrite(Fd, P, Length, static_cast<off_t>(Offset));
    if (Put <= 0) return false;
    P += Put;
    Offset += static_cast<std::uint64_t>(Put);
    Length -= static_cast<std::size_t>(Put);
  }
  return true;
}

// Returns true without syncing when FlushEachStep is off.
bool TFatVolume::Flush() {
  return !FlushEachStep || ::fdatasync(Fd) == 0;
}

// Order: stat, GuardVolume, open, size, boot sector, FAT, FSInfo, tree; each failure sets Error
// and ErrorText and stops.
bool TFatVolume::Load(const TUsageRoots& Roots) {
  struct stat St {};
  if (::stat(Path.c_str(), &St) != 0) {
    Error = ERROR_FILE_NOT_FOUND;
    ErrorText = "cannot find " + Path;
    return false;
  }
  // Only block devices and regular files are accepted; their size comes from BLKGETSIZE64 or
  // st_size below.
  BlockDevice = S_ISBLK(St.st_mode);
  if (!BlockDevice && !S_ISREG(St.st_mode)) {
    Error = ERROR_INVALID_PARAMETER;
    ErrorText = Path + " is neither an image file nor a block device";
    return false;
  }
  // A refusal from GuardVolume is reported as a sharing violation carrying its message and refusal
  // kind.
  if (const TMoveCheck Guard = GuardVolume(Path, !ReadOnly, VolumeLock, Roots); !Guard.Ok()) {
    Refused = Guard.Refusal;
    Error = ERROR_SHARING_VIOLATION;
    ErrorText = Guard.Message;
    return false;
  }
  // O_EXCL on a block device fails while the kernel or another program holds it.
  const int Exclusive = BlockDevice ? O_EXCL : 0;
  // In read-only mode no read-write open is tried; Fd stays -1 and the read-only open below runs.
  Fd = ReadOnly ? -1 : ::open(Path.c_str(), O_RDWR | O_CLOEXEC | Exclusive);
  // A permission or read-only-medium error on the read-write open falls back to read-only;
  // ReadOnlyTarget is set only when read-only was not asked for, telling a forced read-only volume
  // from a requested one.
  if (ReadOnly || (Fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))) {
    ReadOnlyTarget = !ReadOnly;
    ReadOnly = true;
    Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | Exclusive);
  }
  // errno here is from the last open attempted; EBUSY comes from O_EXCL on a device someone holds.
  if (Fd < 0) {
    Error = errno == EBUSY ? ERROR_SHARING_VIOLATION : ERROR_ACCESS_DENIED;
    if (errno == EBUSY) Refused = TMoveRefusal::InUse;
    ErrorText = errno == EBUSY ? Path + " is in use: the kernel or another program holds the device"
                               : "cannot open " + Path + ": " + std::strerror(errno);
    return false;
  }
  if (BlockDevice) {
    std::uint64_t Bytes = 0;
    // When the ioctl fails DeviceBytes is left as it was.
    if (::ioctl(Fd, BLKGETSIZE64, &Bytes) == 0) DeviceBytes = Bytes;
  } else {
    DeviceBytes = static_cast<std::uint64_t>(St.st_size);
  }
  std::uint8_t Boot[FatBootSectorSize];
  if (!ReadAt(0, Boot, sizeof Boot)) {
    Error = ERROR_FILE_CORRUPT;
    ErrorText = "cannot read the boot sector";
    return false;
  }
  // ParseBootSector writes its reason straight into ErrorText.
  if (!ParseBootSector(Boot, sizeof Boot, DeviceBytes, Geo, ErrorText)) {
    Error = ERROR_FILE_CORRUPT;
    return false;
  }
  if (!ReadTable()) {
    Error = ERROR_FILE_CORRUPT;
    ErrorText = "cannot read the FAT";
    return false;
  }
  // An FSInfo sector without both signatures is dropped by zeroing FsInfoSector, so WriteFsInfo
  // never writes there.
  if (Geo.Type == TFatType::Fat32 && Geo.FsInfoSector != 0) {
    std::vector<std::uint8_t> Info(Geo.BytesPerSector);
    // Sector number times sector size; sector 1 with 512-byte sectors is byte 512.
    const std::uint64_t At = static_cast<std::uint64_t>(Geo.FsInfoSector) * Geo.BytesPerSector;
    if (!ReadAt(At, Info.data(), Info.size()) || Le32(Info.data()) != FsInfoLeadSignature ||
        Le32(Info.data() + 484) != FsInfoStructSignature)
      Geo.FsInfoSector = 0;  // no usable FSInfo: leave it alone
    else
      NextFreeHint = Le32(Info.data() + 492);
  }
  // LoadTree cannot fail: damage is marked on the nodes it finds.
  LoadTree();
  return true;
}

// Only the first FAT copy is read; DiskFat starts equal to it and later changes only as writes go
// to disk.
bool TFatVolume::ReadTable() {
  Fat.assign(static_cast<std::size_t>(Geo.FatBytes), 0);
  if (!ReadAt(Geo.FatOffset, Fat.data(), Fat.size())) return false;
  DiskFat = Fat;
  Bitmap.assign((Geo.ClusterCount + 7) / 8, 0);
  PendingBits.assign(Bitmap.size(), 0);
  FreeCount = 0;
  // Bit K stands for cluster K + 2, and any nonzero entry, bad or end-of-chain included, counts as
  // used; ClusterCount 10 needs 2 bitmap bytes.
  for (std::uint32_t K = 0; K < Geo.ClusterCount; ++K) {
    if (GetFatEntry(Fat.data(), Fat.size(), Geo.Type, K + 2) != 0)
      Bitmap[K / 8] = static_cast<std::uint8_t>(Bitmap[K / 8] | (1u << (K % 8)));
    else
      ++FreeCount;
  }
  return true;
}

// Follows the in-memory table, so it sees moves not yet committed.
bool TFatVolume::WalkChain(std::uint32_t First, std::vector<std::uint32_t>& Out) const {
  return WalkChainIn(Fat, First, Out);
}

// Returns true only on a chain ending in an end-of-chain entry; a free, bad or invalid entry, an
// out-of-range cluster, or more than ClusterCount steps gives false. Example: 5 to 6 to end gives
// {5, 6}; a loop 5, 6, 5 runs out of steps and fails.
bool TFatVolume::WalkChainIn(const std::vector<std::uint8_t>& Table, std::uint32_t First,
                             std::vector<std::uint32_t>& Out) const {
  Out.clear();
  std::uint32_t Cluster = First;
  for (std::uint64_t Steps = 0; Steps < Geo.ClusterCount; ++Steps) {
    if (Cluster < 2 || Cluster >= Geo.ClusterCount + 2u) return false;
    Out.push_back(Cluster);
    const std::uint32_t Next = GetFatEntry(Table.data(), Table.size(), Geo.Type, Cluster);
    switch (ClassifyFatEntry(Geo.Type, Next, Geo.ClusterCount)) {
      case TFatLink::EndOfChain:
        return true;
      case TFatLink::Next:
        Cluster = Next;
        break;
      default:
        return false;
    }
  }
  return false;  // longer than the volume: it loops
}

// The FAT12/16 root is a fixed region before cluster 2; every other folder is read through its
// chain, one ReadAt per contiguous run: chain {10, 11, 12, 20} takes a 3-cluster read at 10 and a
// 1-cluster read at 20.
bool TFatVolume::ReadStream(const TFatNode& Folder, std::vector<std::uint8_t>& Out) const {
  Out.clear();
  if (Folder.Parent == nullptr && Geo.Type != TFatType::Fat32) {
    Out.resize(static_cast<std::size_t>(Geo.RootBytes));
    return ReadAt(Geo.RootOffset, Out.data(), Out.size());
  }
  std::vector<std::uint32_t> Chain;
  if (Folder.FirstCluster == 0 || !WalkChain(Folder.FirstCluster, Chain)) return false;
  Out.resize(Chain.size() * static_cast<std::size_t>(Geo.BytesPerCluster));
  for (std::size_t K = 0; K < Chain.size();) {
    std::size_t Run = 1;
    while (K + Run < Chain.size() && Chain[K + Run] == Chain[K] + Run) ++Run;
    if (!ReadAt(Geo.ClusterOffset(Chain[K]), Out.data() + K * Geo.BytesPerCluster, Run * Geo.BytesPerCluster))
      return false;
    K += Run;
  }
  return true;
}

// Maps an offset in a folder's stream to a volume byte offset through the current chain; 0 means
// it cannot be mapped, which is safe as a marker because offset 0 is the boot sector.
std::uint64_t TFatVolume::StreamOffset(const TFatNode& Folder, std::uint64_t Offset) const {
  std::vector<std::uint32_t> Chain;
  if ((Folder.Parent != nullptr || Geo.Type == TFatType::Fat32) &&
      (Folder.FirstCluster == 0 || !WalkChain(Folder.FirstCluster, Chain)))
    return 0;
  return ChainOffset(Folder, Chain, Offset);
}

// Example with 4096-byte clusters: stream offset 5000 is index 1, so it lands 904 bytes into
// Chain[1].
std::uint64_t TFatVolume::ChainOffset(const TFatNode& Folder, const std::vector<std::uint32_t>& Chain,
                                      std::uint64_t Offset) const {
  if (Folder.Parent == nullptr && Geo.Type != TFatType::Fat32)
    return Offset < Geo.RootBytes ? Geo.RootOffset + Offset : 0;
  const std::uint64_t Index = Offset / Geo.BytesPerCluster;
  if (Index >= Chain.size()) return 0;
  return Geo.ClusterOffset(Chain[Index]) + Offset % Geo.BytesPerCluster;
}

// Builds the tree depth-first with an explicit stack, folders popped from the back.
void TFatVolume::LoadTree() {
  Root = std::make_unique<TFatNode>();
  Root->IsFolder = true;
  Root->Attributes = FatAttrDirectory;
  // Every cluster may belong to one chain only; a chain that meets a claimed
  // cluster loops or crosses another and is not trusted.
  std::vector<std::uint8_t> Claimed(Bitmap.size(), 0);
  auto Claim = [&](std::uint32_t First) {
    std::uint32_t Cluster = First;
    // The Claimed bits already stop a chain at its first repeated cluster, so the step bound is
    // only a backstop.
    for (std::uint64_t Steps = 0; Steps <= Geo.ClusterCount; ++Steps) {
      if (Cluster < 2 || Cluster >= Geo.ClusterCount + 2u) return false;
      const std::uint32_t K = Cluster - 2;
      if ((Claimed[K / 8] >> (K % 8)) & 1) return false;
      Claimed[K / 8] = static_cast<std::uint8_t>(Claimed[K / 8] | (1u << (K % 8)));
      const std::uint32_t Next = GetFatEntry(Fat.data(), Fat.size(), Geo.Type, Cluster);
      const TFatLink Link = ClassifyFatEntry(Geo.Type, Next, Geo.ClusterCount);
      if (Link == TFatLink::EndOfChain) return true;
      if (Link != TFatLink::Next) return false;
      Cluster = Next;
    }
    return false;
  };
  // FAT12/16 roots have no cluster and keep FirstCluster 0, which ReadStream and ChainOffset take
  // to mean the fixed root region.
  if (Geo.Type == TFatType::Fat32) {
    Root->FirstCluster = Geo.RootCluster;
    Root->Corrupt = !Claim(Geo.RootCluster);
  }
  std::vector<TFatNode*> Pending{Root.get()};
  std::vector<std::uint8_t> Stream;
  bool RootListed = false;
  while (!Pending.empty()) {
    TFatNode* Folder = Pending.back();
    Pending.pop_back();
    // A corrupt folder keeps its node but gets no children.
    if (Folder->Corrupt || !ReadStream(*Folder, Stream)) {
      Folder->Corrupt = true;
      continue;
    }
    TFatDirListing Listing;
    ParseDirectory(Stream.data(), Stream.size(), Geo.Type == TFatType::Fat32, Listing);
    // The root is popped first, so the first listing is the root's: its volume-label entry wins
    // over the boot record label.
    if (!RootListed) {
      RootListed = true;
      Label = Listing.HasLabel ? Listing.Label : Geo.BootLabel;
      if (Label == "NO NAME") Label.clear();
    }
    for (auto& Entry : Listing.Entries) {
      if (Entry.IsDot || Entry.IsDotDot) continue;
      auto Node = std::make_unique<TFatNode>();
      Node->Name = std::move(Entry.Name);
      Node->ShortName = std::move(Entry.ShortName);
      Node->Attributes = Entry.Attributes;
      Node->IsFolder = (Entry.Attributes & FatAttrDirectory) != 0;
      Node->Size = Node->IsFolder ? 0 : Entry.Size;
      Node->FirstCluster = Entry.FirstCluster;
      Node->EntryOffset = Entry.Offset;
      Node->Parent = Folder;
      // A file with cluster 0 is empty and valid; a cluster shared with an earlier chain or
      // ancestor marks the node corrupt, which also keeps a folder that names an ancestor from
      // being walked again.
      if (Node->FirstCluster != 0)
        Node->Corrupt = !Claim(Node->FirstCluster);
      else if (Node->IsFolder)
        Node->Corrupt = true;  // a folder always has a cluster
      // The raw pointer stays valid after the move into Children, because the node is owned by its
      // unique_ptr.
      if (Node->IsFolder && !Node->Corrupt) Pending.push_back(Node.get());
      Folder->Children.push_back(std::move(Node));
    }
  }
}

// ---------------------------------------------------------------- writing

void TFatVolume::SetUsed(std::uint32_t Lcn, bool Used) {
  // Lcn is zero-based, i.e. cluster number minus 2.
  auto& Byte = Bitmap[Lcn / 8];
  const auto Bit = static_cast<std::uint8_t>(1u << (Lcn % 8));
  Byte = Used ? static_cast<std::uint8_t>(Byte | Bit) : static_cast<std::uint8_t>(Byte & ~Bit);
}

// Sets each entry in both tables and writes them out at once, without the staged order of Commit.
bool TFatVolume::WriteFatEntries(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& Entries) {
  std::vector<std::uint32_t> Clusters;
  for (const auto& [Cluster, Value] : Entries) {
    SetFatEntry(Fat.data(), Fat.size(), Geo.Type, Cluster, Value);
    SetFatEntry(DiskFat.data(), DiskFat.size(), Geo.Type, Cluster, Value);
    Clusters.push_back(Cluster);
  }
  return WriteDiskFat(Clusters);
}

// Writes DiskFat's bytes, not Fat's, so callers must copy the new values into DiskFat first, as
// Commit's Apply does.
bool TFatVolume::WriteDiskFat(const std::vector<std::uint32_t>& Clusters) {
  std::vector<std::pair<std::size_t, std::size_t>> Ranges;  // [first, end)
  for (std::uint32_t Cluster : Clusters) {
    std::size_t First = 0, Length = 0;
    FatEntryBytes(Geo.Type, Cluster, First, Length);
    Ranges.emplace_back(First, First + Length);
  }
  std::sort(Ranges.begin(), Ranges.end());
  // Entries less than a sector apart go in one write: the bytes between are
  // as on disk already (every copy equals DiskFat outside what a commit writes).
  std::vector<std::pair<std::size_t, std::size_t>> Merged;
  for (const auto& R : Ranges) {
    // Example with 512-byte sectors: ranges [40, 44) and [500, 504) merge into [40, 504) because
    // 500 <= 44 + 512.
    if (!Merged.empty() && R.first <= Merged.back().second + Geo.BytesPerSector)
      Merged.back().second = std::max(Merged.back().second, R.second);
    else
      Merged.push_back(R);
  }
  // Every FAT copy gets every range, copy 0 first; the first failing write stops the rest.
  for (std::uint32_t Copy = 0; Copy < Geo.NumberOfFats; ++Copy)
    for (const auto& [First, End] : Merged)
      if (!WriteAt(Geo.FatOffset + Copy * Geo.FatBytes + First, DiskFat.data() + First, End - First))
        return false;
  return true;
}

// Free count and next-free hint are adjacent, at 488 and 492, so one 8-byte write covers both.
bool TFatVolume::WriteFsInfo() {
  if (Geo.Type != TFatType::Fat32 || Geo.FsInfoSector == 0) return true;
  std::uint8_t Fields[8];
  Put32(Fields, FreeCount);
  Put32(Fields + 4, NextFreeHint);
  return WriteAt(static_cast<std::uint64_t>(Geo.FsInfoSector) * Geo.BytesPerSector + 488, Fields,
                 sizeof Fields);
}

// Only one node's chain is cached at a time; the previous holder's vector is swapped with an empty
// one to free its memory. MoveLocked edits the cached vector in place so it keeps matching Fat.
const std::vector<std::uint32_t>* TFatVolume::ChainFor(TFatNode& Node) {
  if (Node.Corrupt || Node.FirstCluster == 0) return nullptr;
  if (ChainCached != &Node) {
    if (ChainCached) std::vector<std::uint32_t>().swap(ChainCached->Chain);
    ChainCached = nullptr;
    if (!WalkChain(Node.FirstCluster, Node.Chain)) {
      Node.Chain.clear();
      return nullptr;
    }
    ChainCached = &Node;
  }
  return &Node.Chain;
}

// A request copies the data to the target at once, without a flush, and
// changes the FAT and the tree in memory; Commit puts it on disk. The old
// clusters stay in use until then, so no later request writes into what the
// chains on disk still name.
std::uint32_t TFatVolume::MoveLocked(TFatNode& Node, const MOVE_FILE_DATA& Data) {
  if (Node.Corrupt) return ERROR_FILE_CORRUPT;
  if (ReadOnly) return ERROR_ACCESS_DENIED;
  // LCNs are zero-based data clusters: with ClusterCount 1000, StartingLcn 995 and Count 5 covers
  // 995 to 999 and passes; Count 6 is refused.
  const std::int64_t Count = Data.ClusterCount;
  if (Count <= 0 || Data.StartingVcn < 0 || Data.StartingLcn < 0 ||
      Data.StartingLcn + Count > static_cast<std::int64_t>(Geo.ClusterCount))
    return ERROR_INVALID_PARAMETER;
  if (Node.FirstCluster == 0) return ERROR_INVALID_PARAMETER;
  const std::vector<std::uint32_t>* Known = ChainFor(Node);
  if (!Known) return ERROR_FILE_CORRUPT;
  std::vector<std::uint32_t>& Chain = Node.Chain;
  // The moved range must lie within the chain, so StartingVcn + Count may equal but not exceed its
  // length.
  if (Data.StartingVcn + Count > static_cast<std::int64_t>(Chain.size())) return ERROR_INVALID_PARAMETER;
  const auto Vcn = static_cast<std::size_t>(Data.StartingVcn);
  const auto N = static_cast<std::size_t>(Count);
  const auto Target = static_cast<std::uint32_t>(Data.StartingLcn) + 2;  // cluster number
  // The root folder's first cluster is named by the boot sector and its backup: not moved.
  if (Vcn == 0 && Node.Parent == nullptr) return ERROR_ACCESS_DENIED;
  for (std::size_t K = 0; K < N; ++K) {
    const std::uint32_t Lcn = Target - 2 + static_cast<std::uint32_t>(K);
    // Clusters that the pending batch frees are written only once it is on disk.
    if (ReuseFreed && ((PendingBits[Lcn / 8] >> (Lcn % 8)) & 1) && !Commit()) return ERROR_FILE_CORRUPT;
    if (IsUsed(Lcn)) return ERROR_ACCESS_DENIED;
  }
  // The entry that names the first cluster must be where the commit will write it.
  if (Vcn == 0 && StreamOffset(*Node.Parent, Node.EntryOffset) == 0) return ERROR_FILE_CORRUPT;

  // Copy the data to the target.
  const bool Fat32 = Geo.Type == TFatType::Fat32;
  // At least one cluster per chunk even when a cluster exceeds 1 MiB; 4096-byte clusters give 256.
  const std::size_t ChunkClusters = std::max<std::size_t>(1, CopyChunkBytes / Geo.BytesPerCluster);
  std::vector<std::uint8_t> Buffer;
  for (std::size_t K = 0; K < N;) {
    std::size_t Run = 1;
    while (K + Run < N && Run < ChunkClusters && Chain[Vcn + K + Run] == Chain[Vcn + K] + Run) ++Run;
    Buffer.resize(Run * Geo.BytesPerCluster);
    if (!ReadAt(Geo.ClusterOffset(Chain[Vcn + K]), Buffer.data(), Buffer.size())) return ERROR_FILE_CORRUPT;
    // The copy of a folder's first cluster names itself in its "." entry.
    if (K == 0 && Vcn == 0 && Node.IsFolder && std::memcmp(Buffer.data(), ".          ", 11) == 0)
      SetDirEntryCluster(Buffer.data(), Fat32, Target);
    // A failed copy leaves Fat and the tree untouched, since nothing is recorded until the loops
    // below.
    if (!WriteAt(Geo.ClusterOffset(Target + static_cast<std::uint32_t>(K)), Buffer.data(), Buffer.size()))
      return ERROR_DISK_FULL;
    K += Run;
  }

  // Record it in memory: the copy linked in, the old clusters unlinked but in use.
  for (std::size_t K = 0; K < N; ++K) {
    const std::uint32_t Cluster = Target + static_cast<std::uint32_t>(K);
    // Example: chain {7, 8, 9, 30}, Vcn 1, N 2, Target 100 gives 100 to 101 and 101 to 30; the
    // last moved cluster links to the cluster after the range, or ends the chain.
    const std::uint32_t Next = K + 1 < N                ? Cluster + 1
                               : Vcn + N < Chain.size() ? Chain[Vcn + N]
                                                        : FatEndOfChain(Geo.Type);
    SetFatEntry(Fat.data(), Fat.size(), Geo.Type, Cluster, Next);
    Touched.push_back(Cluster);
    SetUsed(Cluster - 2, true);
  }
  // The new clusters count as used now; the old ones are added back only when Commit frees them.
  FreeCount -= static_cast<std::uint32_t>(N);
  // For a range past the start, the predecessor (7 in the example) is relinked to Target; for the
  // start, try_emplace keeps the first cluster that is still on disk even after several moves in
  // one batch.
  if (Vcn > 0) {
    SetFatEntry(Fat.data(), Fat.size(), Geo.Type, Chain[Vcn - 1], Target);
    Touched.push_back(Chain[Vcn - 1]);
  } else {
    MovedStarts.try_emplace(&Node, Node.FirstCluster);
    Node.FirstCluster = Target;
  }
  // Old clusters get 0 in Fat but stay set in Bitmap and are marked in PendingBits, so no later
  // request writes into clusters the on-disk chains still name.
  for (std::size_t K = 0; K < N; ++K) {
    const std::uint32_t Old = Chain[Vcn + K];
    SetFatEntry(Fat.data(), Fat.size(), Geo.Type, Old, 0);
    Touched.push_back(Old);
    PendingFreed.push_back(Old);
    PendingBits[(Old - 2) / 8] =
        static_cast<std::uint8_t>(PendingBits[(Old - 2) / 8] | (1u << ((Old - 2) % 8)));
    // The cached chain follows the move: the example becomes {7, 100, 101, 30}.
    Chain[Vcn + K] = Target + static_cast<std::uint32_t>(K);
  }
  // A due batch commits now; otherwise the timer is set to fire when the oldest pending request
  // reaches MaxAge.
  Batch.Add(static_cast<std::int64_t>(N) * Geo.BytesPerCluster, static_cast<std::int64_t>(N));
  if (Batch.Due(FreeCount)) return Commit() ? ERROR_SUCCESS : ERROR_FILE_CORRUPT;
  Clock.Arm(Batch.Oldest() + Batch.Settings().MaxAge);
  return ERROR_SUCCESS;
}

// The order on disk, each step flushed before the next:
// 1. the copied data and the FAT entries of the new clusters (free on disk, so
//    nothing on disk names them yet);
// 2. every link into a moved range: the FAT entries that lead into it, the
//    directory entries of moved first clusters and the ".." of the moved
//    folders' subfolders. Until the next step every old cluster still holds
//    its data and links on, so a stop between these writes leaves each file on
//    a chain whose every cluster holds its data: old ones, new ones, or both
//    mixed;
// 3. the old clusters freed.
// FAT copies are written in a fixed order, the first first. A stop leaves at
// worst clusters in use that nothing owns, FAT copies that differ by a step,
// or a ".." naming the other place of its parent: the check before the next
// run's first move repairs these.
bool TFatVolume::Commit() {
  // A failed commit latches CommitBroken, after which every call returns false; with no descriptor
  // there is nothing to write.
  if (CommitBroken || Fd < 0) return !CommitBroken;
  if (Batch.Empty() && Touched.empty() && MovedStarts.empty()) return true;
  // The timer is disarmed so it cannot fire for a batch this call is writing.
  Clock.Disarm();
  const bool Fat32 = Geo.Type == TFatType::Fat32;

  // Directory entries to rewrite. An entry is written where the parent's
  // chain on disk holds it and where the chain in memory holds it (a copy of
  // a moved folder cluster), so that whichever chain a stop leaves in force names the file.
  struct TPatch {
    // Volume byte offset of the 32-byte entry.
    std::uint64_t Offset;
    // The whole entry, read from disk and with its first cluster replaced.
    std::uint8_t Entry[FatDirEntrySize];
  };
  std::vector<TPatch> Patches;
  // Parent folders' chains as DiskFat holds them, each walked at most once per commit.
  std::unordered_map<const TFatNode*, std::vector<std::uint32_t>> DiskChains;
  // The first cluster as on disk: the one MovedStarts recorded, else the current one.
  auto DiskFirst = [&](const TFatNode& Node) {
    auto It = MovedStarts.find(const_cast<TFatNode*>(&Node));
    return It == MovedStarts.end() ? Node.FirstCluster : It->second;
  };
  auto DiskChain = [&](const TFatNode& Folder) -> const std::vector<std::uint32_t>& {
    auto [It, New] = DiskChains.try_emplace(&Folder);
    // A FAT12/16 root gets an empty chain, which ChainOffset does not use; a failed walk also
    // leaves it empty, so ChainOffset returns 0 and AddPatch fails.
    if (New && (Folder.Parent != nullptr || Fat32) && !WalkChainIn(DiskFat, DiskFirst(Folder), It->second))
      It->second.clear();
    return It->second;
  };
  // Reads the entry at its on-disk place and rewrites it only if it still names the old cluster. A
  // file entry that does not is a failure; a subfolder's second entry that is not "..", or names
  // another cluster, is skipped.
  auto AddPatch = [&](std::uint64_t DiskAt, std::uint64_t MemoryAt, std::uint32_t Names, std::uint32_t Now,
                      bool DotDot) {
    TPatch Patch{DiskAt, {}};
    if (DiskAt == 0 || MemoryAt == 0 || !ReadAt(DiskAt, Patch.Entry, sizeof Patch.Entry)) return false;
    if (DotDot && std::memcmp(Patch.Entry, "..         ", 11) != 0) return true;
    if (DirEntryCluster(Patch.Entry, Fat32) != Names) return DotDot;
    SetDirEntryCluster(Patch.Entry, Fat32, Now);
    Patches.push_back(Patch);
    if (MemoryAt != DiskAt) {
      Patch.Offset = MemoryAt;
      Patches.push_back(Patch);
    }
    return true;
  };
  for (const auto& [Node, OldFirst] : MovedStarts) {
    // A start moved away and back needs no patch.
    if (Node->FirstCluster == OldFirst) continue;
    const TFatNode& Parent = *Node->Parent;
    // The disk offset uses the parent's on-disk chain, the memory offset its current chain; they
    // differ when the parent's own clusters were moved in this batch.
    if (!AddPatch(ChainOffset(Parent, DiskChain(Parent), Node->EntryOffset),
                  StreamOffset(Parent, Node->EntryOffset), OldFirst, Node->FirstCluster, false))
      return CommitFailedAt("the directory entry of " + NodePath(*Node) +
                            " no longer names its first cluster");
    if (!Node->IsFolder) continue;
    // Each intact subfolder's ".." is the second entry (offset 32) of its first cluster, patched
    // in both its on-disk and current first cluster.
    for (const auto& Child : Node->Children)
      if (Child->IsFolder && !Child->Corrupt &&
          !AddPatch(Geo.ClusterOffset(DiskFirst(*Child)) + FatDirEntrySize,
                    Geo.ClusterOffset(Child->FirstCluster) + FatDirEntrySize, OldFirst, Node->FirstCluster,
                    true))
        return CommitFailedAt("the '..' entry of " + NodePath(*Child) + " cannot be read");
  }

  // A cluster may be touched by several requests; each is classified once.
  std::sort(Touched.begin(), Touched.end());
  Touched.erase(std::unique(Touched.begin(), Touched.end()), Touched.end());
  std::vector<std::uint32_t> Marks, Links, Frees;
  for (std::uint32_t Cluster : Touched) {
    const std::uint32_t OnDisk = GetFatEntry(DiskFat.data(), DiskFat.size(), Geo.Type, Cluster);
    const std::uint32_t Now = GetFatEntry(Fat.data(), Fat.size(), Geo.Type, Cluster);
    // Disk 0 means newly used (Marks), now 0 means freed (Frees), anything else a relink (Links);
    // equal values are skipped. In the move example 100 and 101 are marks, 7 a link, 8 and 9
    // frees.
    if (OnDisk != Now) (OnDisk == 0 ? Marks : Now == 0 ? Frees : Links).push_back(Cluster);
  }
  // Copies the current values into DiskFat for these clusters only, so WriteDiskFat sends them.
  auto Apply = [&](const std::vector<std::uint32_t>& Clusters) {
    for (std::uint32_t Cluster : Clusters)
      SetFatEntry(DiskFat.data(), DiskFat.size(), Geo.Type, Cluster,
                  GetFatEntry(Fat.data(), Fat.size(), Geo.Type, Cluster));
  };

  // Step 1: new clusters' entries; the flush also covers the data MoveLocked copied without one.
  Apply(Marks);
  if (!WriteDiskFat(Marks) || !Flush())
    return CommitFailedAt("a write failed while the copied clusters were put on disk");
  // Step 2: relinks, then the directory patches, all flushed together.
  Apply(Links);
  bool Written = WriteDiskFat(Links);
  for (std::size_t K = 0; Written && K < Patches.size(); ++K)
    Written = WriteAt(Patches[K].Offset, Patches[K].Entry, sizeof Patches[K].Entry);
  // The flush is skipped when step 2 had nothing to write.
  if (!Written || ((!Links.empty() || !Patches.empty()) && !Flush()))
    return CommitFailedAt("a write failed while the files were switched to their new clusters");
  // Step 3. Each pending cluster is released from Bitmap only if still marked used with entry 0,
  // so it is counted into FreeCount once.
  Apply(Frees);
  std::uint32_t LowestFreed = UINT32_MAX;
  for (std::uint32_t Cluster : PendingFreed) {
    PendingBits[(Cluster - 2) / 8] &= static_cast<std::uint8_t>(~(1u << ((Cluster - 2) % 8)));
    if (!IsUsed(Cluster - 2) || GetFatEntry(Fat.data(), Fat.size(), Geo.Type, Cluster) != 0) continue;
    SetUsed(Cluster - 2, false);
    ++FreeCount;
    LowestFreed = std::min(LowestFreed, Cluster);
  }
  // The hint moves to the lowest freed cluster only when it is out of range or points at a used
  // cluster.
  if (LowestFreed != UINT32_MAX &&
      (NextFreeHint < 2 || NextFreeHint >= Geo.ClusterCount + 2u || IsUsed(NextFreeHint - 2)))
    NextFreeHint = LowestFreed;
  // The FSInfo free count is written after the freeing entries, then flushed.
  if (!WriteDiskFat(Frees) || !WriteFsInfo() || !Flush())
    return CommitFailedAt("a write failed while the old clusters were freed");
  // Records are cleared only after all three steps succeed; on failure Reload drops them instead.
  Touched.clear();
  PendingFreed.clear();
  MovedStarts.clear();
  Batch.Clear();
  return true;
}

// CommitBroken stays set, so MoveFile refuses further moves and Commit keeps returning false.
bool TFatVolume::CommitFailedAt(const std::string& What) {
  CommitBroken = true;
  CommitFailure = "moves stopped: " + What + " (" + Path +
                  "); the volume stays as its last good commit left it, and the moves after that commit "
                  "were not made";
  Reload();
  return false;
}

// The old tree is kept in OldTrees, so nodes that open handles point at stay allocated; handles
// are then re-pointed by path into the new tree.
void TFatVolume::Reload() {
  // Open handles find their file again by path in the tree read anew.
  std::map<THandle, std::string> Names;
  for (const auto& [Handle, Open] : Handles)
    if (Open.Node) Names[Handle] = NodePath(*Open.Node);
  Touched.clear();
  PendingFreed.clear();
  MovedStarts.clear();
  Batch.Clear();
  Clock.Disarm();
  // The cached chain belongs to a node of the old tree.
  if (ChainCached) ChainCached->Chain.clear();
  ChainCached = nullptr;
  OldTrees.push_back(std::move(Root));
  // Root has been moved out, so if the FAT cannot be read Usable reports the error.
  if (!ReadTable()) {
    Error = ERROR_FILE_CORRUPT;
    ErrorText = CommitFailure + "; the FAT cannot be read again";
    return;
  }
  LoadTree();
  // A path not found in the new tree leaves that handle on its old node.
  for (const auto& [Handle, Name] : Names)
    if (TFatNode* Node = Resolve(Name)) Handles[Handle].Node = Node;
}

// Commits on demand; a failure reports WriteFailed with the text CommitFailedAt built.
TMoveCheck TFatVolume::CommitMoves() {
  std::lock_guard<std::mutex> Guard(Lock);
  if (!Commit()) return {TMoveRefusal::WriteFailed, CommitFailure};
  return {};
}

// ---------------------------------------------------------------- look-ups

std::uint32_t TFatVolume::Usable() const {
  // A load error wins over a missing tree.
  if (Error != ERROR_SUCCESS) return Error;
  return Root ? ERROR_SUCCESS : ERROR_NOT_READY;
}

std::uint32_t TFatVolume::FreeClusters() const {
  std::lock_guard<std::mutex> Guard(Lock);
  return FreeAnswer();
}

// With ReuseFreed, clusters waiting to be freed count as free, since a move onto them commits the
// batch first.
std::uint32_t TFatVolume::FreeAnswer() const {
  return FreeCount + (ReuseFreed ? static_cast<std::uint32_t>(PendingFreed.size()) : 0);
}

bool TFatVolume::RootMatches(const std::string& RootPath) const {
  return RootPathNames(RootPath, Letter);
}

// Up to 16 children are scanned; larger folders get a case-folded index built on first use,
// holding the short name too when it differs from the long one.
TFatNode* TFatVolume::FindChild(TFatNode& Folder, const std::string& Name) {
  if (Folder.Children.size() <= 16) {
    for (auto& Child : Folder.Children)
      if (SameText(Child->Name, Name) || SameText(Child->ShortName, Name)) return Child.get();
    return nullptr;
  }
  if (Folder.Index.empty()) {
    for (auto& Child : Folder.Children) {
      Folder.Index.emplace(FoldKey(Child->Name), Child.get());
      if (!SameText(Child->ShortName, Child->Name))
        Folder.Index.emplace(FoldKey(Child->ShortName), Child.get());
    }
  }
  auto [First, Last] = Folder.Index.equal_range(FoldKey(Name));
  // Long names take precedence over another entry's equal short name.
  TFatNode* Found = nullptr;
  // An exact long-name match returns at once; a short-name match is kept only as a fallback.
  for (auto It = First; It != Last; ++It) {
    if (SameText(It->second->Name, Name)) return It->second;
    if (!Found && SameText(It->second->ShortName, Name)) Found = It->second;
  }
  return Found;
}

// The first 3 characters must name this volume's root; empty components from doubled or trailing
// separators are skipped, so "D:\A\\B\" walks A then B. Passing through a file or corrupt folder
// fails.
TFatNode* TFatVolume::Resolve(const std::string& WindowsPath) {
  if (!Root || WindowsPath.size() < 3 || !RootMatches(WindowsPath.substr(0, 3))) return nullptr;
  TFatNode* Node = Root.get();
  std::size_t Start = 3;
  while (Start < WindowsPath.size()) {
    std::size_t End = WindowsPath.find_first_of("\\/", Start);
    if (End == std::string::npos) End = WindowsPath.size();
    if (End > Start) {
      if (!Node->IsFolder || Node->Corrupt) return nullptr;
      Node = FindChild(*Node, WindowsPath.substr(Start, End - Start));
      if (!Node) return nullptr;
    }
    Start = End + 1;
  }
  return Node;
}

// Returns a copy, empty when the path is unknown, corrupt or has no clusters.
std::vector<std::uint32_t> TFatVolume::ChainOf(const std::string& RelativePath) {
  std::lock_guard<std::mutex> Guard(Lock);
  std::vector<std::uint32_t> Chain;
  const std::string Prefix = std::string(1, Letter) + ":\\";
  TFatNode* Node = Resolve(Prefix + RelativePath);
  const std::vector<std::uint32_t>* Known = Node ? ChainFor(*Node) : nullptr;
  if (Known) Chain = *Known;
  return Chain;
}

// The kind must match, so a find handle cannot be used as a file handle.
TFatVolume::TOpen* TFatVolume::Lookup(THandle Handle, TKind Kind) {
  auto It = Handles.find(Handle);
  if (It == Handles.end() || It->second.Kind != Kind) return nullptr;
  return &It->second;
}

// Handles start at NextHandle and step by 4; this code never reuses one.
THandle TFatVolume::NewHandle(TOpen Open) {
  const THandle Handle = NextHandle;
  NextHandle += 4;
  Handles.emplace(Handle, Open);
  return Handle;
}

// ---------------------------------------------------------------- requests

THandle TFatVolume::OpenVolume(const std::string& DevicePath) {
  // Every request below takes Lock first and checks the volume before answering.
  std::lock_guard<std::mutex> Guard(Lock);
  if (Usable() != ERROR_SUCCESS) return INVALID_HANDLE_VALUE;
  if (!DevicePathNames(DevicePath, Letter)) return INVALID_HANDLE_VALUE;
  return NewHandle({TKind::Volume});
}

// A valid handle on a volume that failed to load answers not ready.
std::uint32_t TFatVolume::CheckVerify(THandle Volume) {
  std::lock_guard<std::mutex> Guard(Lock);
  if (!Lookup(Volume, TKind::Volume)) return ERROR_INVALID_HANDLE;
  return Usable() == ERROR_SUCCESS ? ERROR_SUCCESS : ERROR_NOT_READY;
}

// The label comes from LoadTree, with "NO NAME" already blanked.
std::uint32_t TFatVolume::GetVolumeInformation(const std::string& RootPath, std::string& VolumeName,
                                               std::string& FileSystemName) {
  std::lock_guard<std::mutex> Guard(Lock);
  if (auto E = Usable()) return E;
  if (!RootMatches(RootPath)) return ERROR_PATH_NOT_FOUND;
  VolumeName = Label;
  FileSystemName = Geo.FileSystemName();
  return ERROR_SUCCESS;
}

// Example: 1000 free clusters of 4096 bytes give 4096000 free bytes; all free space is reported as
// available.
std::uint32_t TFatVolume::GetDiskFreeSpaceEx(const std::string& RootPath, std::uint64_t& FreeBytesAvailable,
                                             std::uint64_t& TotalBytes, std::uint64_t& TotalFreeBytes) {
  std::lock_guard<std::mutex> Guard(Lock);
  if (auto E = Usable()) return E;
  if (!RootMatches(RootPath)) return ERROR_PATH_NOT_FOUND;
  TotalBytes = static_cast<std::uint64_t>(Geo.ClusterCount) * Geo.BytesPerCluster;
  TotalFreeBytes = static_cast<std::uint64_t>(FreeAnswer()) * Geo.BytesPerCluster;
  FreeBytesAvailable = TotalFreeBytes;
  return ERROR_SUCCESS;
}

std::uint32_t TFatVolume::GetDiskFreeSpace(const std::string& RootPath, std::uint32_t& SectorsPerCluster,
                                           std::uint32_t& BytesPerSector, std::uint32_t& NumberOfFreeClusters,
                                           std::uint32_t& TotalNumberOfClusters) {
  std::lock_guard<std::mutex> Guard(Lock);
  if (auto E = Usable()) return E;
  if (!RootMatches(RootPath)) return ERROR_PATH_NOT_FOUND;
  SectorsPerCluster = Geo.SectorsPerCluster;
  BytesPerSector = Geo.BytesPerSector;
  NumberOfFreeClusters = FreeAnswer();
  TotalNumberOfClusters = Geo.ClusterCount;
  return ERROR_SUCCESS;
}

// Image files succeed with a zeroed result. The device number is the minor number less the
// partition number: minor 3, partition 3 gives 0.
std::uint32_t TFatVolume::GetDeviceNumber(THandle Volume, STORAGE_DEVICE_NUMBER& Out) {
  std::lock_guard<std::mutex> Guard(Lock);
  if (!Lookup(Volume, TKind::Volume)) return ERROR_INVALID_HANDLE;
  Out = {};
  if (!BlockDevice) return ERROR_SUCCESS;
  struct stat St {};
  if (::fstat(Fd, &St) != 0) return ERROR_INVALID_FUNCTION;
  const std::string Sys = "/sys/dev/block/" + std::to_string(major(St.st_rdev)) + ":" +
                          std::to_string(minor(St.st_rdev)) + "/partition";
  const std::string Partition = ReadLine(Sys);
  Out.DeviceType = 7;  // a disk
  Out.PartitionNumber =
      Partition.empty() ? 0 : static_cast<std::uint32_t>(std::strtoul(Partition.c_str(), nullptr, 10));
  Out.DeviceNumber = minor(St.st_rdev) - Out.PartitionNumber;
  return ERROR_SUCCESS;
}

// A failed BLKSSZGET leaves 512. Cylinders divide the device size by heads times sectors times
// sector size: 255 heads, 63 sectors, 512 bytes make 8225280 bytes per cylinder.
std::uint32_t TFatVolume::GetDriveGeometry(THandle Volume, DISK_GEOMETRY& Out) {
  std::lock_guard<std::mutex> Guard(Lock);
  if (!Lookup(Volume, TKind::Volume)) return ERROR_INVALID_HANDLE;
  Out = {};
  if (!BlockDevice) return ERROR_SUCCESS;
  hd_geometry Hd{};
  int SectorSize = 512;
  ::ioctl(Fd, BLKSSZGET, &SectorSize);
  Out.BytesPerSector = static_cast<std::uint32_t>(SectorSize);
  Out.MediaType = 12;  // fixed media
  if (::ioctl(Fd, HDIO_GETGEO, &Hd) == 0 && Hd.heads && Hd.sectors) {
    Out.TracksPerCylinder = Hd.heads;
    Out.SectorsPerTrack = Hd.sectors;
    Out.Cylinders =
        static_cast<std::int64_t>(DeviceBytes / (static_cast<std::uint64_t>(Hd.heads) * Hd.sectors *
                                                 static_cast<std::uint64_t>(SectorSize)));
  }
  return ERROR_SUCCESS;
}

// The sysfs start is counted in 512-byte units, hence the multiplication; the partition type is
// chosen from the FAT type, not read from a partition table.
std::uint32_t TFatVolume::GetPartitionInfo(THandle Volume, PARTITION_INFORMATION& Out) {
  std::lock_guard<std::mutex> Guard(Lock);
  if (!Lookup(Volume, TKind::Volume)) return ERROR_INVALID_HANDLE;
  Out = {};
  if (!BlockDevice) return ERROR_SUCCESS;
  struct stat St {};
  if (::fstat(Fd, &St) != 0) return ERROR_INVALID_FUNCTION;
  const std::string Sys =
      "/sys/dev/block/" + std::to_string(major(St.st_rdev)) + ":" + std::to_string(minor(St.st_rdev));
  const std::string Start = ReadLine(Sys + "/start");
  const std::string Partition = ReadLine(Sys + "/partition");
  Out.StartingOffset = Start.empty() ? 0 : std::strtoll(Start.c_str(), nullptr, 10) * 512;
  Out.PartitionLength = static_cast<std::int64_t>(DeviceBytes);
  Out.HiddenSectors = Geo.HiddenSectors;
  Out.PartitionNumber =
      Partition.empty() ? 0 : static_cast<std::uint32_t>(std::strtoul(Partition.c_str(), nullptr, 10));
  Out.PartitionType = Geo.Type == TFatType::Fat32 ? 0x0C : Geo.Type == TFatType::Fat16 ? 0x0E : 0x01;
  Out.RecognizedPartition = true;
  return ERROR_SUCCESS;
}

// Checks the handle, then reports the NTFS query as unsupported.
std::uint32_t TFatVolume::GetNtfsVolumeData(THandle Volume, NTFS_VOLUME_DATA_BUFFER& /*Out*/) {
  std::lock_guard<std::mutex> Guard(Lock);
  if (!Lookup(Volume, TKind::Volume)) return ERROR_INVALID_HANDLE;
  return ERROR_INVALID_FUNCTION;
}

// Same as GetNtfsVolumeData: the handle is checked, then the query is refused.
std::uint32_t TFatVolume::GetNtfsFileRecord(THandle Volume, std::int64_t /*FileReferenceNumber*/,
                                            void* /*Out*/, std::uint32_t /*OutSize*/) {
  std::lock_guard<std::mutex> Guard(Lock);
  if (!Lookup(Volume, TKind::Volume)) return ERROR_INVALID_HANDLE;
  return ERROR_INVALID_FUNCTION;
}

// Only existing items open; the path length is measured in UTF-16 units, and folders need
// FILE_FLAG_BACKUP_SEMANTICS.
THandle TFatVolume::CreateFile(const std::string& FilePath, std::uint32_t /*Access*/, std::uint32_t /*Share*/,
                               std::uint32_t Disposition, std::uint32_t Flags) {
  std::lock_guard<std::mutex> Guard(Lock);
  if (Utf16Length(FilePath) >= MAX_PATH || Disposition != OPEN_EXISTING) return INVALID_HANDLE_VALUE;
  TFatNode* Node = Resolve(FilePath);
  if (!Node) return INVALID_HANDLE_VALUE;
  if (Node->IsFolder && (Flags & FILE_FLAG_BACKUP_SEMANTICS) == 0) return INVALID_HANDLE_VALUE;
  return NewHandle({TKind::File, Node});
}

// Sizes are 32-bit on FAT, so the high part is 0; folders report 0.
std::uint32_t TFatVolume::GetFileSize(THandle File, std::uint32_t* High) {
  std::lock_guard<std::mutex> Guard(Lock);
  TOpen* Open = Lookup(File, TKind::File);
  if (!Open) return INVALID_FILE_SIZE;
  if (High) *High = 0;
  return Open->Node->Size;
}

// Example: chain {10, 11, 12, 20, 21}, StartingVcn 3 gives one extent starting at VCN 3 with
// NextVcn 5 and Lcn 18; StartingVcn 1 gives two extents, the first starting at VCN 0 because it
// holds VCN 1.
std::uint32_t TFatVolume::GetRetrievalPointers(THandle File, std::int64_t StartingVcn, void* Out,
                                               std::uint32_t OutSize) {
  std::lock_guard<std::mutex> Guard(Lock);
  TOpen* Open = Lookup(File, TKind::File);
  if (!Open) return ERROR_INVALID_HANDLE;
  if (!Out || OutSize < RetrievalPointersHeaderSize) return ERROR_INSUFFICIENT_BUFFER;
  TFatNode& Node = *Open->Node;
  if (Node.Corrupt) return ERROR_FILE_CORRUPT;
  if (Node.FirstCluster == 0) return ERROR_HANDLE_EOF;
  const std::vector<std::uint32_t>* Known = ChainFor(Node);
  if (!Known) return ERROR_FILE_CORRUPT;
  const std::vector<std::uint32_t>& Chain = *Known;
  if (StartingVcn < 0 || StartingVcn >= static_cast<std::int64_t>(Chain.size())) return ERROR_HANDLE_EOF;
  // Extents as (first Vcn, cluster number), from the one holding StartingVcn.
  std::vector<std::pair<std::int64_t, std::uint32_t>> Extents;
  for (std::size_t K = 0; K < Chain.size(); ++K) {
    const bool Continues = K > 0 && Chain[K] == Chain[K - 1] + 1;
    if (Continues) continue;
    // Extents before the one holding StartingVcn are discarded when the next extent starts at or
    // before it.
    if (!Extents.empty() && static_cast<std::int64_t>(K) <= StartingVcn) Extents.clear();
    Extents.emplace_back(static_cast<std::int64_t>(K), Chain[K]);
  }
  // Extents that do not fit are left out and ERROR_MORE_DATA says so.
  const std::size_t Room = (OutSize - RetrievalPointersHeaderSize) / sizeof(RETRIEVAL_POINTERS_EXTENT);
  if (Room == 0) return ERROR_INSUFFICIENT_BUFFER;
  auto* Buffer = static_cast<RETRIEVAL_POINTERS_BUFFER*>(Out);
  const std::size_t Count = std::min(Room, Extents.size());
  Buffer->ExtentCount = static_cast<std::uint32_t>(Count);
  Buffer->StartingVcn = Extents[0].first;
  for (std::size_t K = 0; K < Count; ++K) {
    const std::int64_t Next =
        K + 1 < Extents.size() ? Extents[K + 1].first : static_cast<std::int64_t>(Chain.size());
    Buffer->Extents[K].NextVcn = Next;
    Buffer->Extents[K].Lcn = static_cast<std::int64_t>(Extents[K].second) - 2;
  }
  return Count < Extents.size() ? ERROR_MORE_DATA : ERROR_SUCCESS;
}

// Index 0 and 1 are always "." and "..", the root included; children start at index 2, and false
// means the listing is done.
bool TFatVolume::FillEntry(TOpen& Find, TFindData& Data) {
  const std::size_t Index = Find.NextEntry++;
  Data = {};
  if (Index < 2) {
    Data.FileName = Index == 0 ? "." : "..";
    Data.FileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    return true;
  }
  if (Index - 2 >= Find.Node->Children.size()) return false;
  const TFatNode& Child = *Find.Node->Children[Index - 2];
  Data.FileName = Child.Name;
  Data.FileSize = Child.Size;
  // The volume-label bit is masked out; an entry left with no bits reports FILE_ATTRIBUTE_NORMAL.
  Data.FileAttributes =
      Child.Attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                          FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE);
  if (Data.FileAttributes == 0) Data.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return true;
}

// Only patterns ending in "*.*" are served; the rest names the folder, so "D:\Docs\*.*" resolves
// "D:\Docs\".
THandle TFatVolume::FindFirstFile(const std::string& Pattern, TFindData& Data) {
  std::lock_guard<std::mutex> Guard(Lock);
  const std::string Suffix = "*.*";
  if (Pattern.size() < Suffix.size() ||
      Pattern.compare(Pattern.size() - Suffix.size(), Suffix.size(), Suffix) != 0)
    return INVALID_HANDLE_VALUE;
  TFatNode* Folder = Resolve(Pattern.substr(0, Pattern.size() - Suffix.size()));
  if (!Folder || !Folder->IsFolder || Folder->Corrupt) return INVALID_HANDLE_VALUE;
  TOpen Find{TKind::Find, Folder};
  // The first entry is always ".", so its result is not checked.
  FillEntry(Find, Data);
  return NewHandle(Find);
}

bool TFatVolume::FindNextFile(THandle Handle, TFindData& Data) {
  std::lock_guard<std::mutex> Guard(Lock);
  TOpen* Find = Lookup(Handle, TKind::Find);
  return Find && FillEntry(*Find, Data);
}

void TFatVolume::FindClose(THandle Handle) {
  std::lock_guard<std::mutex> Guard(Lock);
  if (!Lookup(Handle, TKind::Find)) return;
  Handles.erase(Handle);
  // Closing the last handle commits the batch.
  if (Handles.empty()) Commit();
}

// Example: 1000 clusters, StartingLcn 13 gives Start 8 and 992 remaining; 64 bytes of room hold
// 512 bits, so the answer is partial with ERROR_MORE_DATA.
std::uint32_t TFatVolume::GetVolumeBitmap(THandle Volume, std::int64_t StartingLcn, void* Out,
                                          std::uint32_t OutSize) {
  std::lock_guard<std::mutex> Guard(Lock);
  if (!Lookup(Volume, TKind::Volume)) return ERROR_INVALID_HANDLE;
  if (auto E = Usable()) return E;
  if (!Out || OutSize <= VolumeBitmapHeaderSize) return ERROR_INSUFFICIENT_BUFFER;
  const auto Total = static_cast<std::int64_t>(Geo.ClusterCount);
  if (StartingLcn < 0 || StartingLcn >= Total) return ERROR_INVALID_PARAMETER;
  auto* Buffer = static_cast<VOLUME_BITMAP_BUFFER*>(Out);
  // Start is a multiple of 8, so the copy begins on a bitmap byte and never reads past
  // ceil(ClusterCount / 8) bytes.
  const std::int64_t Start = StartingLcn & ~std::int64_t{7};
  const std::int64_t Remaining = Total - Start;
  const std::int64_t Room = static_cast<std::int64_t>(OutSize - VolumeBitmapHeaderSize) * 8;
  const std::int64_t Count = std::min(Room, Remaining);
  Buffer->StartingLcn = Start;
  Buffer->BitmapSize = Remaining;
  const auto First = static_cast<std::size_t>(Start / 8), Bytes = static_cast<std::size_t>((Count + 7) / 8);
  std::uint8_t* Bits = Buffer->Buffer;
  std::memcpy(Bits, &Bitmap[First], Bytes);
  // Pending frees show as free only with ReuseFreed, matching FreeAnswer.
  if (ReuseFreed && !PendingFreed.empty())
    for (std::size_t K = 0; K < Bytes; ++K) Bits[K] &= static_cast<std::uint8_t>(~PendingBits[First + K]);
  return Count < Remaining ? ERROR_MORE_DATA : ERROR_SUCCESS;
}

// Both handles, the volume state and CheckLocked must pass; a damaged refusal maps to corrupt, any
// other to access denied.
std::uint32_t TFatVolume::MoveFile(THandle Volume, const MOVE_FILE_DATA& Data) {
  std::lock_guard<std::mutex> Guard(Lock);
  TOpen* File = Lookup(Data.FileHandle, TKind::File);
  if (!Lookup(Volume, TKind::Volume) || !File) return ERROR_INVALID_HANDLE;
  if (auto E = Usable()) return E;
  if (const TMoveCheck Check = CheckLocked(); !Check.Ok())
    return Check.Refusal == TMoveRefusal::Damaged ? ERROR_FILE_CORRUPT : ERROR_ACCESS_DENIED;
  // After a failed commit no further moves are accepted.
  if (CommitBroken) return ERROR_FILE_CORRUPT;
  return MoveLocked(*File->Node, Data);
}

// The job's end closes the volume handle; a caller that keeps no handle at
// all has no later moment to commit at.
void TFatVolume::CloseHandle(THandle Handle) {
  std::lock_guard<std::mutex> Guard(Lock);
  auto It = Handles.find(Handle);
  if (It == Handles.end()) return;
  const bool Volume = It->second.Kind == TKind::Volume;
  Handles.erase(It);
  // Closing the volume handle, or the last handle of any kind, commits the batch.
  if (Volume || Handles.empty()) Commit();
}
