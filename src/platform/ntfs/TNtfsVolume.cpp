/*
 * Presents an NTFS image or block device, read through libntfs-3g, as the Windows volume and file
 * calls: handles for the volume, files and listings, path lookup, MFT record and bitmap queries,
 * retrieval pointers and MoveFile. Every public request takes Lock. The library's device
 * operations are wrapped so that writes can be counted, refused or frozen, and MFT record reads
 * are served from a TNtfsRecordCache; the wrappers find their hooks through a global registry
 * keyed by device. MoveFile copies data at once and updates the in-memory runs and cluster bitmap.
 * The record and bitmap writes wait in a batch until CommitLocked writes them in a fixed order,
 * and a failed commit freezes the device and mounts the volume again for reading only.
 */
#include "platform/ntfs/TNtfsVolume.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>

#include "platform/TWStrings.h"
#include "platform/ntfs/TNtfsLib.h"
#include "platform/ntfs/TNtfsRecordCache.h"

// ------------------------------------------------------------ wrapped device

// The library's own Unix device, with three changes: block devices are opened
// exclusively (a mounted partition is refused by the kernel), every write is
// counted, and a test may refuse writes from some point on.
struct TNtfsVolume::TDeviceHooks {
  // Called with the offset and count before each write; returning false refuses that write with
  // EIO.
  std::function<bool(std::int64_t, std::int64_t)> BeforeWrite;
  // Counts only the writes that were let through.
  std::int64_t Writes = 0;
  // Set when a commit failed: nothing more is written, so the volume stays as
  // the failed commit left it.
  bool Frozen = false;
  // Serves the library's MFT record reads from memory once the volume is mounted.
  TNtfsRecordCache* Records = nullptr;
};

namespace {

// The library's callbacks receive only the ntfs_device, so the hooks are looked up by device here.
// The lock guards the map.
std::mutex DeviceRegistryLock;
std::map<const ntfs_device*, TNtfsVolume::TDeviceHooks*>* DeviceRegistry() {
  static std::map<const ntfs_device*, TNtfsVolume::TDeviceHooks*> Registry;
  return &Registry;
}

// Devices never registered, or already erased, get nullptr, and the wrappers then act exactly as
// the default operations.
TNtfsVolume::TDeviceHooks* HooksOf(const ntfs_device* Dev) {
  std::lock_guard<std::mutex> Guard(DeviceRegistryLock);
  auto It = DeviceRegistry()->find(Dev);
  return It == DeviceRegistry()->end() ? nullptr : It->second;
}

bool AllowWrite(ntfs_device* Dev, std::int64_t Offset, std::int64_t Count) {
  TNtfsVolume::TDeviceHooks* Hooks = HooksOf(Dev);
  if (!Hooks) return true;
  // A refused write reports EIO and makes the wrapper return -1 without touching the device.
  if (Hooks->Frozen || (Hooks->BeforeWrite && !Hooks->BeforeWrite(Offset, Count))) {
    errno = EIO;
    return false;
  }
  ++Hooks->Writes;
  return true;
}

int WrappedOpen(ntfs_device* Dev, int Flags) {
  struct stat St {};
  // O_EXCL on a block device makes the kernel refuse the open while the partition is mounted; an
  // image file is opened as asked.
  if (::stat(Dev->d_name, &St) == 0 && S_ISBLK(St.st_mode)) Flags |= O_EXCL;
  return ntfs_device_default_io_ops.open(Dev, Flags);
}
int WrappedClose(ntfs_device* Dev) {
  return ntfs_device_default_io_ops.close(Dev);
}
s64 WrappedSeek(ntfs_device* Dev, s64 Offset, int Whence) {
  return ntfs_device_default_io_ops.seek(Dev, Offset, Whence);
}
// Written bytes that the record cache holds take the new contents.
void NoteWrite(ntfs_device* Dev, s64 Offset, s64 Written, const void* Buf) {
  TNtfsVolume::TDeviceHooks* Hooks = HooksOf(Dev);
  if (Hooks && Hooks->Records && Written > 0) Hooks->Records->NoteWrite(Offset, Written, Buf);
}

s64 WrappedRead(ntfs_device* Dev, void* Buf, s64 Count) {
  return ntfs_device_default_io_ops.read(Dev, Buf, Count);
}
s64 WrappedWrite(ntfs_device* Dev, const void* Buf, s64 Count) {
  // write() has no offset argument, so the current position is read with a zero seek first; both
  // the hook and the cache need it.
  const s64 Here = ntfs_device_default_io_ops.seek(Dev, 0, SEEK_CUR);
  if (!AllowWrite(Dev, Here, Count)) return -1;
  const s64 Written = ntfs_device_default_io_ops.write(Dev, Buf, Count);
  // Written, not Count, goes to the cache, so a short write updates only the bytes that reached
  // the device; an error (-1) updates nothing.
  NoteWrite(Dev, Here, Written, Buf);
  return Written;
}
s64 WrappedPread(ntfs_device* Dev, void* Buf, s64 Count, s64 Offset) {
  TNtfsVolume::TDeviceHooks* Hooks = HooksOf(Dev);
  // A read the cache serves is reported as complete; anything else reads the device.
  if (Hooks && Hooks->Records && Hooks->Records->ServeDevice(Offset, Count, Buf)) return Count;
  return ntfs_device_default_io_ops.pread(Dev, Buf, Count, Offset);
}
s64 WrappedPwrite(ntfs_device* Dev, const void* Buf, s64 Count, s64 Offset) {
  if (!AllowWrite(Dev, Offset, Count)) return -1;
  const s64 Written = ntfs_device_default_io_ops.pwrite(Dev, Buf, Count, Offset);
  NoteWrite(Dev, Offset, Written, Buf);
  return Written;
}
int WrappedSync(ntfs_device* Dev) {
  return ntfs_device_default_io_ops.sync(Dev);
}
int WrappedStat(ntfs_device* Dev, struct stat* Buf) {
  return ntfs_device_default_io_ops.stat(Dev, Buf);
}
int WrappedIoctl(ntfs_device* Dev, unsigned long Request, void* Arg) {
  return ntfs_device_default_io_ops.ioctl(Dev, Request, Arg);
}

// The order follows the fields of ntfs_device_operations: open, close, seek, read, write, pread,
// pwrite, sync, stat, ioctl.
ntfs_device_operations WrappedOps = {WrappedOpen,  WrappedClose,  WrappedSeek, WrappedRead, WrappedWrite,
                                     WrappedPread, WrappedPwrite, WrappedSync, WrappedStat, WrappedIoctl};

// ------------------------------------------------------------ helpers

constexpr std::int64_t FirstUserRecord = 16;
constexpr std::int64_t RootRecord = 5;
// Size of CopyBuffer, the buffer through which Move copies clusters.
constexpr std::int64_t CopyChunkBytes = 1 << 20;

// Little-endian: bytes are taken from the highest down, each shifted in below the ones before.
std::int64_t ReadLe64(const std::uint8_t* P) {
  std::uint64_t V = 0;
  for (int K = 7; K >= 0; --K) V = (V << 8) | P[K];
  return static_cast<std::int64_t>(V);
}

// Closes an inode (and its attribute) when the scope ends.
struct TInode {
  ntfs_inode* Ni = nullptr;
  explicit TInode(ntfs_inode* N) : Ni(N) {}
  ~TInode() {
    if (Ni) ntfs_inode_close(Ni);
  }
  TInode(const TInode&) = delete;
  TInode& operator=(const TInode&) = delete;
};
struct TAttr {
  ntfs_attr* Na = nullptr;
  explicit TAttr(ntfs_attr* N) : Na(N) {}
  ~TAttr() {
    if (Na) ntfs_attr_close(Na);
  }
  TAttr(const TAttr&) = delete;
  TAttr& operator=(const TAttr&) = delete;
};
struct TSearch {
  ntfs_attr_search_ctx* Ctx = nullptr;
  explicit TSearch(ntfs_attr_search_ctx* C) : Ctx(C) {}
  ~TSearch() {
    if (Ctx) ntfs_attr_put_search_ctx(Ctx);
  }
  TSearch(const TSearch&) = delete;
  TSearch& operator=(const TSearch&) = delete;
};

// Folders move their index allocation stream, named by NTFS_INDEX_I30 and four UTF-16 units long;
// files move their unnamed data stream.
ATTR_TYPES StreamType(bool IsFolder) {
  return IsFolder ? AT_INDEX_ALLOCATION : AT_DATA;
}
ntfschar* StreamName(bool IsFolder) {
  return IsFolder ? NTFS_INDEX_I30 : AT_UNNAMED;
}
u32 StreamNameLength(bool IsFolder) {
  return IsFolder ? 4 : 0;
}

struct TListedName {
  std::u16string Name;
  std::uint64_t Ref = 0;
  unsigned Type = 0;
  bool DosName = false;  // the short name beside a long one: opens, never listed
};
struct TListing {
  std::vector<TListedName> Names;
};

// The callback of ntfs_readdir: every entry, DOS names included, is kept as raw UTF-16 with its
// reference and type. Returning 0 lets the walk go on.
int CollectEntry(void* Dirent, const ntfschar* Name, const int NameLength, const int NameType,
                 const s64 /*Pos*/, const MFT_REF Ref, const unsigned DtType) {
  auto* Listing = static_cast<TListing*>(Dirent);
  Listing->Names.push_back(
      {std::u16string(reinterpret_cast<const char16_t*>(Name), static_cast<std::size_t>(NameLength)), Ref,
       DtType, NameType == FILE_NAME_DOS});
  return 0;
}

// Reads the sysfs attribute of a block device; empty when absent.
std::string SysfsValue(dev_t Device, const std::string& Name) {
  std::ifstream In("/sys/dev/block/" + std::to_string(major(Device)) + ":" + std::to_string(minor(Device)) +
                   "/" + Name);
  std::string Value;
  std::getline(In, Value);
  return Value;
}

}  // namespace

bool LooksLikeNtfs(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::uint8_t Boot[512] = {};
  // A file shorter than 512 bytes fails the read and is not NTFS.
  if (!In.read(reinterpret_cast<char*>(Boot), sizeof Boot)) return false;
  // The OEM name at offset 3 and the two-byte boot signature at the end of the sector must both
  // match.
  return std::memcmp(Boot + 3, "NTFS    ", 8) == 0 && Boot[510] == 0x55 && Boot[511] == 0xAA;
}

// ------------------------------------------------------------ life

TNtfsVolume::TNtfsVolume(char DriveLetter, std::string ImagePath)
    : TNtfsVolume(DriveLetter, std::move(ImagePath), TNtfsOptions{}) {}

// All work happens in Mount. A mount that fails leaves Vol null with the reason in MountMessage,
// and every request checks Vol.
TNtfsVolume::TNtfsVolume(char DriveLetter, std::string ImagePath, TNtfsOptions Options)
    : Letter(DriveLetter), Path(std::move(ImagePath)), Batch(Options.Commit) {
  Mount(std::move(Options));
}

TNtfsVolume::~TNtfsVolume() {
  // Pending moves are committed before the volume is unmounted.
  std::lock_guard<std::mutex> Guard(Lock);
  Clock.Disarm();
  CommitLocked();
  if (!Vol) return;
  // The device pointer is saved first because ntfs_umount releases Vol. The registry entry goes
  // only after the unmount, whose device calls still look up the hooks.
  const ntfs_device* Dev = Vol->dev;
  ntfs_umount(Vol, FALSE);
  Vol = nullptr;
  std::lock_guard<std::mutex> RegistryGuard(DeviceRegistryLock);
  DeviceRegistry()->erase(Dev);
}

// The checks run in order: the path exists, the guard passes, nothing has it mounted, it holds
// NTFS. The hooks are made before MountDevice because it registers Hooks.get().
void TNtfsVolume::Mount(TNtfsOptions Options) {
  std::lock_guard<std::mutex> Guard(Lock);
  SyncSteps = Options.SyncSteps;
  struct stat St {};
  if (::stat(Path.c_str(), &St) != 0) {
    MountMessage = Path + ": " + std::strerror(errno);
    return;
  }
  IsBlockDevice = S_ISBLK(St.st_mode);
  if (const TMoveCheck Guard = GuardVolume(Path, !Options.ReadOnly, VolumeLock, Options.Roots); !Guard.Ok()) {
    Refused = Guard.Refusal;
    MountMessage = Guard.Message;
    return;
  }
  unsigned long MountFlags = 0;
  if (ntfs_check_if_mounted(Path.c_str(), &MountFlags) == 0 && (MountFlags & NTFS_MF_MOUNTED)) {
    MountMessage = Path + " is mounted";
    return;
  }
  if (!LooksLikeNtfs(Path)) {
    MountMessage = Path + " holds no NTFS volume";
    return;
  }
  Hooks = std::make_unique<TDeviceHooks>();
  Hooks->BeforeWrite = std::move(Options.BeforeWrite);
  MountDevice(Options.ReadOnly);
}

// The device is registered before mounting, so the mount's own writes already pass the hooks;
// Records is still null, so its reads go to the device.
bool TNtfsVolume::MountDevice(bool ReadOnly) {
  ntfs_device* Dev = ntfs_device_alloc(Path.c_str(), 0, &WrappedOps, nullptr);
  if (!Dev) {
    MountMessage = "cannot allocate the device";
    return false;
  }
  {
    std::lock_guard<std::mutex> RegistryGuard(DeviceRegistryLock);
    (*DeviceRegistry())[Dev] = Hooks.get();
  }
  Vol = ntfs_device_mount(Dev, ReadOnly ? NTFS_MNT_RDONLY : NTFS_MNT_NONE);
  if (!Vol && !ReadOnly) {
    // A target that cannot be written, or that Windows left in use, is still
    // read; the check before the first move refuses it with the reason.
    const int Why = errno;
    // For these four errors a read-only mount is tried. errno is set back if that also fails, so
    // the message names the first reason.
    if (Why == EACCES || Why == EROFS || Why == EPERM || Why == EOPNOTSUPP) {
      if (Why == EACCES || Why == EROFS)
        ReadOnlyTarget = true;
      else if (Why == EPERM)
        MountDamage = "Windows is hibernated on this volume (or fast start-up left it in use)";
      else
        MountDamage = "Windows did not close the volume cleanly: its journal holds unfinished changes";
      Vol = ntfs_device_mount(Dev, NTFS_MNT_RDONLY);
      if (!Vol) errno = Why;
    }
  }
  // The library falls back to reading by itself when the target cannot be written.
  if (Vol && !ReadOnly && NVolReadOnly(Vol) && MountDamage.empty()) ReadOnlyTarget = true;
  // The mount failed, so the device is unregistered and freed here.
  if (!Vol) {
    MountMessage = Path + ": " + std::strerror(errno);
    std::lock_guard<std::mutex> RegistryGuard(DeviceRegistryLock);
    DeviceRegistry()->erase(Dev);
    ntfs_device_free(Dev);
    return false;
  }
  std::uint8_t Boot[512] = {};
  bool Ok = ntfs_pread(Vol->dev, 0, sizeof Boot, Boot) == static_cast<s64>(sizeof Boot);
  // The volume serial number and the sector count sit at fixed offsets of the boot sector.
  SerialNumber = ReadLe64(Boot + 0x48);
  NumberSectors = ReadLe64(Boot + 0x28);
  // The cluster bitmap, bits past the volume's end cleared ($Bitmap is padded).
  ClusterBitmap.assign(static_cast<std::size_t>((Vol->nr_clusters + 7) / 8), 0);
  Ok = Ok && ntfs_attr_pread(Vol->lcnbmp_na, 0, static_cast<s64>(ClusterBitmap.size()),
                             ClusterBitmap.data()) == static_cast<s64>(ClusterBitmap.size());
  if (Vol->nr_clusters % 8) {
    const auto Inside = static_cast<std::uint8_t>((1u << (Vol->nr_clusters % 8)) - 1);
    BitmapPadding = static_cast<std::uint8_t>(ClusterBitmap.back() & ~Inside);
    ClusterBitmap.back() &= Inside;
  }
  // The shift divides the initialised MFT bytes by the record size, giving the number of records
  // the cache may serve.
  InitialisedRecords = Vol->mft_na->initialized_size >> Vol->mft_record_size_bits;
  RecordBitmap.assign(static_cast<std::size_t>(Vol->mftbmp_na->data_size), 0);
  Ok = Ok && ntfs_attr_pread(Vol->mftbmp_na, 0, static_cast<s64>(RecordBitmap.size()), RecordBitmap.data()) ==
                 static_cast<s64>(RecordBitmap.size());
  // Either bitmap unreadable: the mount is undone and the device unregistered.
  if (!Ok) {
    MountMessage = Path + ": cannot read the volume's bitmaps";
    ntfs_umount(Vol, FALSE);
    Vol = nullptr;
    std::lock_guard<std::mutex> RegistryGuard(DeviceRegistryLock);
    DeviceRegistry()->erase(Dev);
    return false;
  }
  std::int64_t Used = 0;
  for (std::uint8_t Byte : ClusterBitmap) Used += std::popcount(Byte);
  // FreeClusters comes from this copy of the bitmap; SetClusters keeps it current from now on.
  FreeClusters = Vol->nr_clusters - Used;
  StartRecordCache(Dev);
  return true;
}

// When the MFT runlist cannot be mapped, the cache has no runs: every Read fails and ServeDevice
// never serves.
void TNtfsVolume::StartRecordCache(ntfs_device* Dev) {
  std::vector<TNtfsRun> MftRuns;
  if (ntfs_attr_map_whole_runlist(Vol->mft_na) == 0)
    for (const runlist_element* Rl = Vol->mft_na->rl; Rl && Rl->length; ++Rl)
      MftRuns.push_back({Rl->vcn, Rl->lcn < 0 ? -1 : Rl->lcn, Rl->length});
  // Pieces are read past the hooks, straight from the device.
  auto ReadDevice = [Dev](std::int64_t Offset, std::int64_t Count, std::uint8_t* Out) {
    while (Count > 0) {
      const s64 Got = ntfs_device_default_io_ops.pread(Dev, Out, Count, Offset);
      if (Got <= 0) return false;
      Offset += Got;
      Out += Got;
      Count -= Got;
    }
    return true;
  };
  Records = std::make_unique<TNtfsRecordCache>(Vol->mft_record_size, InitialisedRecords, std::move(MftRuns),
                                               Vol->cluster_size, ReadDevice);
  // From here on the library's MFT record reads are served by the cache.
  Hooks->Records = Records.get();
}

int TNtfsVolume::OpenHandles() const {
  std::lock_guard<std::mutex> Guard(Lock);
  return static_cast<int>(Handles.size());
}

std::int64_t TNtfsVolume::DeviceWrites() const {
  std::lock_guard<std::mutex> Guard(Lock);
  return Hooks ? Hooks->Writes : 0;
}

// ------------------------------------------------------------ internals

bool TNtfsVolume::RootMatches(const std::string& RootPath) const {
  return RootPathNames(RootPath, Letter);
}

TNtfsVolume::TOpen* TNtfsVolume::Lookup(THandle Handle, TKind Kind) {
  // Kind must match as well, so a volume handle cannot be used as a file handle and the other way
  // round.
  if (!Vol) return nullptr;  // a volume that could not be read again after a failed commit
  auto It = Handles.find(Handle);
  if (It == Handles.end() || It->second.Kind != Kind) return nullptr;
  return &It->second;
}

// Handles step by 4 from NextHandle and are never handed out twice by this code.
THandle TNtfsVolume::NewHandle(TOpen Open) {
  const THandle Handle = NextHandle;
  NextHandle += 4;
  Handles.emplace(Handle, std::move(Open));
  return Handle;
}

bool TNtfsVolume::LookupChild(ntfs_inode* Dir, const std::u16string& Name, std::uint64_t& Ref) {
  // Names longer than 255 UTF-16 units are refused without a lookup.
  if (Name.empty() || Name.size() > 255) return false;
  const auto* UName = reinterpret_cast<const ntfschar*>(Name.data());
  const u64 Exact = ntfs_inode_lookup_by_name(Dir, UName, static_cast<int>(Name.size()));
  // ntfs_inode_lookup_by_name returns -1 when there is no exact match.
  if (Exact != static_cast<u64>(-1)) {
    Ref = Exact;
    return true;
  }
  // Windows looks names up without regard to case: fall back to comparing
  // every entry through the volume's own upcase table.
  TListing Listing;
  s64 Pos = 0;
  if (ntfs_readdir(Dir, &Pos, &Listing, CollectEntry) != 0) return false;
  // The first entry that matches ignoring case wins, and DOS names are compared too.
  for (const TListedName& Entry : Listing.Names) {
    if (Entry.Name.size() != Name.size()) continue;
    if (ntfs_names_are_equal(reinterpret_cast<const ntfschar*>(Entry.Name.data()), Entry.Name.size(), UName,
                             Name.size(), IGNORE_CASE, Vol->upcase, Vol->upcase_len)) {
      Ref = Entry.Ref;
      return true;
    }
  }
  return false;
}

// A file opened by path is most often one whose record was just asked for: when
// one of those records is in use, a base record, and carries the name in the
// folder Parent, it is the folder's entry of that name, found without reading
// the folder's index.
bool TNtfsVolume::ChildFromRecent(std::uint64_t Parent, const std::u16string& Name, std::uint64_t& Ref,
                                  bool& IsFolder) {
  // RecentRecords holds the records most recently served by GetNtfsFileRecord, newest first.
  // Negative slots are empty.
  std::vector<std::uint8_t> Bytes(static_cast<std::size_t>(Vol->mft_record_size));
  for (const std::int64_t R : RecentRecords) {
    if (R < 0 || !RecordInUse(R) || ReadRecordRaw(R, Bytes.data()) != ERROR_SUCCESS) continue;
    auto* M = reinterpret_cast<MFT_RECORD*>(Bytes.data());
    // Fixups are applied to this copy only; only in-use base records are searched, since
    // base_mft_record must be zero.
    if (ntfs_mst_post_read_fixup(reinterpret_cast<NTFS_RECORD*>(M), Vol->mft_record_size) ||
        !ntfs_is_file_record(M->magic) || !(M->flags & MFT_RECORD_IN_USE) || MREF_LE(M->base_mft_record) != 0)
      continue;
    const std::size_t InUse = std::min<std::size_t>(le32_to_cpu(M->bytes_in_use), Bytes.size());
    // The walk is bounded by bytes_in_use, clamped to the record size. Each step needs at least
    // the 24-byte attribute header, and a zero or overrunning length stops the walk.
    for (std::size_t At = le16_to_cpu(M->attrs_offset); At + 24 <= InUse;) {
      const auto* A = reinterpret_cast<const ATTR_RECORD*>(Bytes.data() + At);
      const u32 Length = le32_to_cpu(A->length);
      if (A->type == AT_END || Length == 0 || At + Length > InUse) break;
      // The position moves on before the checks, so every continue goes to the next attribute.
      At += Length;
      if (A->type != AT_FILE_NAME || A->non_resident) continue;
      const std::size_t ValueAt = le16_to_cpu(A->value_offset);
      const u32 ValueLength = le32_to_cpu(A->value_length);
      // The value must lie inside the attribute and be at least a fixed FILE_NAME header.
      if (ValueAt + ValueLength > Length || ValueLength < sizeof(FILE_NAME_ATTR)) continue;
      const auto* F = reinterpret_cast<const FILE_NAME_ATTR*>(reinterpret_cast<const u8*>(A) + ValueAt);
      const u64 Folder = le64_to_cpu(F->parent_directory);
      // When Parent carries a sequence number, the full reference must match; otherwise the record
      // numbers alone are compared.
      const bool SameFolder = MSEQNO(Parent) ? Folder == Parent : MREF(Folder) == MREF(Parent);
      if (!SameFolder || F->file_name_length != Name.size() ||
          sizeof(FILE_NAME_ATTR) + 2 * Name.size() > ValueLength)
        continue;
      bool Same = true;
      // An exact, case-sensitive comparison. A name that differs only in case is not found here,
      // and Resolve falls back to reading the index.
      for (std::size_t K = 0; K < Name.size() && Same; ++K) Same = le16_to_cpu(F->file_name[K]) == Name[K];
      if (!Same) continue;
      // The reference takes the record's current sequence number.
      Ref = MK_MREF(R, le16_to_cpu(M->sequence_number));
      IsFolder = (M->flags & MFT_RECORD_IS_DIRECTORY) != 0;
      return true;
    }
  }
  return false;
}

bool TNtfsVolume::Resolve(const std::string& WindowsPath, std::uint64_t& Ref) {
  // The first three characters must name this volume's root; the rest is split into parts.
  if (WindowsPath.size() < 3 || !RootMatches(WindowsPath.substr(0, 3))) return false;
  const std::vector<std::string> Parts = SplitPath(WindowsPath.substr(3));
  std::uint64_t Current = MK_MREF(RootRecord, 0);
  bool KnownFolder = false;  // Current is known to be a folder
  std::size_t First = 0;
  std::string Key;  // the parts before the one in hand, joined: the folder's cache key
  // Start from the file's folder when it was met before.
  if (Parts.size() > 1) {
    for (std::size_t K = 0; K + 1 < Parts.size(); ++K) Key += (K ? "\\" : "") + Parts[K];
    if (auto It = FolderRefs.find(Key); It != FolderRefs.end()) {
      Current = It->second;
      KnownFolder = true;
      First = Parts.size() - 1;
    } else {
      // On a miss the loop rebuilds the key part by part from the root.
      Key.clear();
    }
  }
  for (std::size_t K = First; K < Parts.size(); ++K) {
    const std::string& Part = Parts[K];
    if (Part == "." || Part == "..") return false;
    const std::u16string Name = Utf8ToUtf16(Part);
    std::uint64_t Child = 0;
    bool ChildIsFolder = false;
    // Recent records are tried only when Current is known to be a folder, from the cache or from a
    // recent record. Otherwise the folder is opened and its index searched.
    if (!KnownFolder || !ChildFromRecent(Current, Name, Child, ChildIsFolder)) {
      TInode Dir(ntfs_inode_open(Vol, Current));
      if (!Dir.Ni || !(Dir.Ni->mrec->flags & MFT_RECORD_IS_DIRECTORY)) return false;
      // A folder opened here is cached under its key. K > First leaves out the folder the walk
      // started from, which is the root or already cached.
      if (K > 0 && K > First) FolderRefs.emplace(Key, Current);
      if (!LookupChild(Dir.Ni, Name, Child)) return false;
    }
    Key += (K ? "\\" : "") + Part;
    Current = Child;
    KnownFolder = ChildIsFolder;
    // ChildIsFolder can be true only when ChildFromRecent found the child, so only those children
    // are cached at this point; folders found through the index are cached when opened on the next
    // pass.
    if (KnownFolder) FolderRefs.emplace(Key, Current);
  }
  Ref = Current;
  return true;
}

// A missing stream (ENOENT) counts as resident: the file has no clusters. Packed, when given,
// reports compressed or encrypted data.
bool TNtfsVolume::ReadRuns(ntfs_inode* Inode, bool IsFolder, std::vector<TNtfsRun>& Runs, bool& Resident,
                           std::uint32_t& ErrorCode, bool* Packed) {
  Runs.clear();
  Resident = false;
  TAttr Na(ntfs_attr_open(Inode, StreamType(IsFolder), StreamName(IsFolder), StreamNameLength(IsFolder)));
  if (!Na.Na) {
    if (errno == ENOENT) {  // no such stream: nothing allocated
      Resident = true;
      return true;
    }
    ErrorCode = ERROR_FILE_CORRUPT;
    return false;
  }
  if (!NAttrNonResident(Na.Na)) {
    Resident = true;
    return true;
  }
  if (Packed) *Packed = NAttrCompressed(Na.Na) || NAttrEncrypted(Na.Na);
  if (ntfs_attr_map_whole_runlist(Na.Na) != 0) {
    ErrorCode = ERROR_FILE_CORRUPT;
    return false;
  }
  for (const runlist_element* Rl = Na.Na->rl; Rl && Rl->length; ++Rl) {
    // Holes become -1. Any other negative Lcn, below LCN_HOLE, means the runlist could not be read
    // as a plain mapping.
    if (Rl->lcn < LCN_HOLE) {
      ErrorCode = ERROR_FILE_CORRUPT;
      return false;
    }
    Runs.push_back({Rl->vcn, Rl->lcn < 0 ? -1 : Rl->lcn, Rl->length});
  }
  return true;
}

bool TNtfsVolume::RecordInUse(std::int64_t Record) const {
  const auto Byte = static_cast<std::size_t>(Record / 8);
  // A record past the record bitmap counts as not in use.
  return Byte < RecordBitmap.size() && ((RecordBitmap[Byte] >> (Record % 8)) & 1);
}

bool TNtfsVolume::ClusterUsed(std::int64_t Lcn) const {
  // Clusters outside the volume count as used, so Move never takes them as a target.
  if (Lcn < 0 || Lcn >= Vol->nr_clusters) return true;
  return (ClusterBitmap[static_cast<std::size_t>(Lcn / 8)] >> (Lcn % 8)) & 1;
}

// Only bits that change adjust FreeClusters, so marking a cluster that is already used is not
// counted twice. The range is not checked: callers keep it inside the volume.
void TNtfsVolume::SetClusters(std::int64_t Lcn, std::int64_t Count, bool Used) {
  for (std::int64_t K = Lcn; K < Lcn + Count; ++K) {
    auto& Byte = ClusterBitmap[static_cast<std::size_t>(K / 8)];
    const auto Bit = static_cast<std::uint8_t>(1u << (K % 8));
    const bool Was = Byte & Bit;
    if (Was == Used) continue;
    Byte = Used ? static_cast<std::uint8_t>(Byte | Bit) : static_cast<std::uint8_t>(Byte & ~Bit);
    FreeClusters += Used ? -1 : 1;
  }
}

// Record bytes as stored, from the record cache (which device writes keep current).
std::uint32_t TNtfsVolume::ReadRecordRaw(std::int64_t Record, std::uint8_t* Out) {
  return Records && Records->Read(Record, Out) ? ERROR_SUCCESS : ERROR_FILE_CORRUPT;
}

bool TNtfsVolume::Sync() {
  // With SyncSteps off every flush is skipped and counts as done.
  return !SyncSteps || ntfs_device_sync(Vol->dev) == 0;
}

// ------------------------------------------------------------ requests

THandle TNtfsVolume::OpenVolume(const std::string& DevicePath) {
  std::lock_guard<std::mutex> Guard(Lock);
  if (!Vol || !DevicePathNames(DevicePath, Letter)) return INVALID_HANDLE_VALUE;
  TOpen Open;
  Open.Kind = TKind::Volume;
  return NewHandle(std::move(Open));
}

std::uint32_t TNtfsVolume::CheckVerify(THandle Volume) {
  std::lock_guard<std::mutex> Guard(Lock);
  if (!Lookup(Volume, TKind::Volume)) return ERROR_INVALID_HANDLE;
  // The medium is present as long as the image or device still reads.
  std::uint8_t Sector[512];
  // The sector is read through WrappedPread, so a failure means the image or device itself no
  // longer reads.
  return ntfs_pread(Vol->dev, 0, sizeof Sector, Sector) == static_cast<s64>(sizeof Sector) ? ERROR_SUCCESS
                                                                                           : ERROR_NOT_READY;
}

std::uint32_t TNtfsVolume::GetVolumeInformation(const std::string& RootPath, std::string& VolumeName,
                                                std::string& FileSystemName) {
  std::lock_guard<std::mutex> Guard(Lock);
  if (!Vol) return ERROR_NOT_READY;
  if (!RootMatches(RootPath)) return ERROR_PATH_NOT_FOUND;
  // A volume with no name gives an empty string.
  VolumeName = Vol->vol_name ? Vol->vol_name : "";
  FileSystemName = "NTFS";
  return ERROR_SUCCESS;
}

std::uint32_t TNtfsVolume::GetDiskFreeSpaceEx(const std::string& RootPath, std::uint64_t& FreeBytesAvailable,
                                              std::uint64_t& TotalBytes, std::uint64_t& TotalFreeBytes) {
  std::lock_guard<std::mutex> Guard(Lock);
  if (!Vol) return ERROR_NOT_READY;
  if (!RootMatches(RootPath)) return ERROR_PATH_NOT_FOUND;
  TotalBytes = static_cast<std::uint64_t>(Vol->nr_clusters) * Vol->cluster_size;
  TotalFreeBytes = static_cast<std::uint64_t>(FreeClusters) * Vol->cluster_size;
  // No quotas apply: the bytes available are all the free bytes.
  FreeBytesAvailable = TotalFreeBytes;
  return ERROR_SUCCESS;
}

std::uint32_t TNtfsVolume::GetDiskFreeSpace(const std::string& RootPath, std::uint32_t& SectorsPerCluster,
                                            std::uint32_t& BytesPerSector,
                                            std::uint32_t& NumberOfFreeClusters,
                                            std::uint32_t& TotalNumberOfClusters) {
  std::lock_guard<std::mutex> Guard(Lock);
  if (!Vol) return ERROR_NOT_READY;
  if (!RootMatches(RootPath)) return ERROR_PATH_NOT_FOUND;
  SectorsPerCluster = Vol->cluster_size / Vol->sector_size;
  BytesPerSector = Vol->sector_size;
  // These outputs are 32-bit, so counts above UINT32_MAX are clamped.
  NumberOfFreeClusters = static_cast<std::uint32_t>(std::min<std::int64_t>(FreeClusters, UINT32_MAX));
  TotalNumberOfClusters = static_cast<std::uint32_t>(std::min<std::int64_t>(Vol->nr_clusters, UINT32_MAX));
  return ERROR_SUCCESS;
}

std::uint32_t TNtfsVolume::GetDeviceNumber(THandle Volume, STORAGE_DEVICE_NUMBER& Out) {
  std::lock_guard<std::mutex> Guard(Lock);
  if (!Lookup(Volume, TKind::Volume)) return ERROR_INVALID_HANDLE;
  Out = {};
  // An image file is no disk: a zeroed answer is returned as success.
  if (!IsBlockDevice) return ERROR_SUCCESS;
  struct stat St {};
  if (::stat(Path.c_str(), &St) != 0) return ERROR_NOT_READY;
  constexpr std::uint32_t FileDeviceDisk = 7;
  Out.DeviceType = FileDeviceDisk;
  const std::string Partition = SysfsValue(St.st_rdev, "partition");
  Out.PartitionNumber = Partition.empty() ? 0 : static_cast<std::uint32_t>(std::stoul(Partition));
  // The disk that holds a partition: its parent in sysfs.
  dev_t Disk = St.st_rdev;
  if (!Partition.empty()) {
    // From the partition's sysfs folder, "../dev" holds the parent disk's number as major:minor.
    const std::string Parent = SysfsValue(St.st_rdev, "../dev");
    unsigned Major = 0, Minor = 0;
    if (std::sscanf(Parent.c_str(), "%u:%u", &Major, &Minor) == 2) Disk = makedev(Major, Minor);
  }
  Out.DeviceNumber = minor(Disk);
  return ERROR_SUCCESS;
}

std::uint32_t TNtfsVolume::GetDriveGeometry(THandle Volume, DISK_GEOMETRY& Out) {
  std::lock_guard<std::mutex> Guard(Lock);
  if (!Lookup(Volume, TKind::Volume)) return ERROR_INVALID_HANDLE;
  Out = {};
  if (!IsBlockDevice) return ERROR_SUCCESS;
  // d_private of the library's default Unix device holds its file descriptor.
  const int Fd = *static_cast<int*>(Vol->dev->d_private);
  hd_geometry Geo{};
  int SectorSize = 512;
  // A failed ioctl leaves the 512-byte sector size and a size of 0.
  std::uint64_t Bytes = 0;
  ::ioctl(Fd, BLKSSZGET, &SectorSize);
  ::ioctl(Fd, BLKGETSIZE64, &Bytes);
  constexpr std::uint32_t FixedMedia = 12;
  Out.MediaType = FixedMedia;
  Out.BytesPerSector = static_cast<std::uint32_t>(SectorSize);
  if (::ioctl(Fd, HDIO_GETGEO, &Geo) == 0 && Geo.heads && Geo.sectors) {
    Out.TracksPerCylinder = Geo.heads;
    Out.SectorsPerTrack = Geo.sectors;
  } else {
    // When the geometry cannot be read, or reads as zero, 255 heads and 63 sectors per track are
    // assumed.
    Out.TracksPerCylinder = 255;
    Out.SectorsPerTrack = 63;
  }
  // Cylinders is the size divided by one cylinder's bytes. With 512-byte sectors and 255 by 63,
  // one cylinder is 8225280 bytes, so 8225280000 bytes give 1000 cylinders.
  Out.Cylinders = static_cast<std::int64_t>(
      Bytes / (static_cast<std::uint64_t>(SectorSize) * Out.TracksPerCylinder * Out.SectorsPerTrack));
  return ERROR_SUCCESS;
}

std::uint32_t TNtfsVolume::GetPartitionInfo(THandle Volume, PARTITION_INFORMATION& Out) {
  std::lock_guard<std::mutex> Guard(Lock);
  if (!Lookup(Volume, TKind::Volume)) return ERROR_INVALID_HANDLE;
  Out = {};
  if (!IsBlockDevice) return ERROR_SUCCESS;
  struct stat St {};
  if (::stat(Path.c_str(), &St) != 0) return ERROR_NOT_READY;
  const int Fd = *static_cast<int*>(Vol->dev->d_private);
  std::uint64_t Bytes = 0;
  ::ioctl(Fd, BLKGETSIZE64, &Bytes);
  // Start counts 512-byte units, so the byte offset is Start times 512 and HiddenSectors takes the
  // count itself.
  const std::string Start = SysfsValue(St.st_rdev, "start");  // in 512-byte units
  const std::string Partition = SysfsValue(St.st_rdev, "partition");
  Out.StartingOffset = Start.empty() ? 0 : std::stoll(Start) * 512;
  Out.PartitionLength = static_cast<std::int64_t>(Bytes);
  Out.HiddenSectors = static_cast<std::uint32_t>(Start.empty() ? 0 : std::stoll(Start));
  Out.PartitionNumber = Partition.empty() ? 0 : static_cast<std::uint32_t>(std::stoul(Partition));
  Out.PartitionType = 0x07;
  Out.RecognizedPartition = true;
  return ERROR_SUCCESS;
}

std::uint32_t TNtfsVolume::GetNtfsVolumeData(THandle Volume, NTFS_VOLUME_DATA_BUFFER& Out) {
  std::lock_guard<std::mutex> Guard(Lock);
  if (!Lookup(Volume, TKind::Volume)) return ERROR_INVALID_HANDLE;
  Out = {};
  Out.VolumeSerialNumber = SerialNumber;
  Out.NumberSectors = NumberSectors;
  Out.TotalClusters = Vol->nr_clusters;
  Out.FreeClusters = FreeClusters;
  Out.BytesPerSector = Vol->sector_size;
  Out.BytesPerCluster = Vol->cluster_size;
  Out.BytesPerFileRecordSegment = Vol->mft_record_size;
  // Integer division: 1024-byte records in 4096-byte clusters give 0.
  Out.ClustersPerFileRecordSegment = Vol->mft_record_size / Vol->cluster_size;
  Out.MftValidDataLength = Vol->mft_na->initialized_size;
  Out.MftStartLcn = Vol->mft_lcn;
  Out.Mft2StartLcn = Vol->mftmirr_lcn;
  Out.MftZoneStart = Vol->mft_zone_start;
  Out.MftZoneEnd = Vol->mft_zone_end;
  return ERROR_SUCCESS;
}

std::uint32_t TNtfsVolume::GetNtfsFileRecord(THandle Volume, std::int64_t FileReferenceNumber, void* Out,
                                             std::uint32_t OutSize) {
  std::lock_guard<std::mutex> Guard(Lock);
  if (!Lookup(Volume, TKind::Volume)) return ERROR_INVALID_HANDLE;
  if (FileReferenceNumber < 0) return ERROR_INVALID_PARAMETER;
  // The buffer must hold the output header and one whole record.
  if (!Out || OutSize < NtfsFileRecordHeaderSize + Vol->mft_record_size) return ERROR_INSUFFICIENT_BUFFER;
  // Past the initialised records, and for a record not in use: the nearest
  // lower record in use, as the file system answers.
  std::int64_t Record =
      std::min<std::int64_t>(FileReferenceNumber & 0x0000FFFFFFFFFFFFll, InitialisedRecords - 1);
  while (Record >= 0 && !RecordInUse(Record)) --Record;
  if (Record < 0) return ERROR_FILE_NOT_FOUND;
  // A record that pending moves change is served as it stands on disk once they are committed.
  if (PendingRecords.count(Record)) CommitLocked();
  if (!Vol) return ERROR_NOT_READY;
  auto* Buffer = static_cast<NTFS_FILE_RECORD_OUTPUT_BUFFER*>(Out);
  if (auto Error = ReadRecordRaw(Record, Buffer->FileRecordBuffer)) return Error;
  // Fixups are applied in the caller's buffer, so the caller gets the record with its sectors
  // restored.
  if (ntfs_mst_post_read_fixup(reinterpret_cast<NTFS_RECORD*>(Buffer->FileRecordBuffer),
                               Vol->mft_record_size))
    return ERROR_FILE_CORRUPT;
  Buffer->FileReferenceNumber = Record;
  Buffer->FileRecordLength = Vol->mft_record_size;
  // The record goes to the front and the oldest entry drops out; asking for the front record again
  // changes nothing.
  if (RecentRecords.front() != Record) {
    std::copy_backward(RecentRecords.begin(), RecentRecords.end() - 1, RecentRecords.end());
    RecentRecords.front() = Record;
  }
  return ERROR_SUCCESS;
}

THandle TNtfsVolume::CreateFile(const std::string& FilePath, std::uint32_t /*Access*/,
                                std::uint32_t /*Share*/, std::uint32_t Disposition, std::uint32_t Flags) {
  std::lock_guard<std::mutex> Guard(Lock);
  // Only existing files can be opened, and only by paths shorter than MAX_PATH in UTF-16 units.
  if (!Vol || Utf16Length(FilePath) >= MAX_PATH || Disposition != OPEN_EXISTING) return INVALID_HANDLE_VALUE;
  std::uint64_t Ref = 0;
  if (!Resolve(FilePath, Ref)) return INVALID_HANDLE_VALUE;
  TInode Ni(ntfs_inode_open(Vol, Ref));
  if (!Ni.Ni) return INVALID_HANDLE_VALUE;
  TOpen Open;
  Open.Kind = TKind::File;
  // The reference is rebuilt from the opened record, so it carries the current sequence number
  // whatever Resolve returned.
  Open.Ref = MK_MREF(Ni.Ni->mft_no, le16_to_cpu(Ni.Ni->mrec->sequence_number));
  Open.IsFolder = (Ni.Ni->mrec->flags & MFT_RECORD_IS_DIRECTORY) != 0;
  // Folders open only with backup semantics, as on the file system's own driver.
  if (Open.IsFolder && !(Flags & FILE_FLAG_BACKUP_SEMANTICS)) return INVALID_HANDLE_VALUE;
  Open.Size = Open.IsFolder ? 0 : static_cast<std::uint64_t>(Ni.Ni->data_size);
  return NewHandle(std::move(Open));
}

std::uint32_t TNtfsVolume::GetFileSize(THandle File, std::uint32_t* High) {
  std::lock_guard<std::mutex> Guard(Lock);
  TOpen* Open = Lookup(File, TKind::File);
  if (!Open) return INVALID_FILE_SIZE;
  // The size's high 32 bits go to High when given; the low 32 bits are returned.
  if (High) *High = static_cast<std::uint32_t>(Open->Size >> 32);
  return static_cast<std::uint32_t>(Open->Size);
}

std::uint32_t TNtfsVolume::GetRetrievalPointers(THandle File, std::int64_t StartingVcn, void* Out,
                                                std::uint32_t OutSize) {
  std::lock_guard<std::mutex> Guard(Lock);
  TOpen* Open = Lookup(File, TKind::File);
  if (!Open) return ERROR_INVALID_HANDLE;
  if (!Out || OutSize < RetrievalPointersHeaderSize) return ERROR_INSUFFICIENT_BUFFER;
  std::uint32_t Error = ERROR_SUCCESS;
  // The state holds the runs as pending moves left them, so the answer shows every accepted move.
  const TFileState* State = StateOf(*Open, Error);
  if (!State) return Error;
  const std::vector<TNtfsRun>& Runs = State->Runs;
  // Resident or empty data has no extents.
  const std::int64_t End = Runs.empty() ? 0 : Runs.back().Vcn + Runs.back().Length;
  if (StartingVcn < 0 || StartingVcn >= End) return ERROR_HANDLE_EOF;
  std::size_t First = 0;
  while (First < Runs.size() && Runs[First].Vcn + Runs[First].Length <= StartingVcn) ++First;
  const std::size_t Room = (OutSize - RetrievalPointersHeaderSize) / sizeof(RETRIEVAL_POINTERS_EXTENT);
  if (Room == 0) return ERROR_INSUFFICIENT_BUFFER;
  auto* Buffer = static_cast<RETRIEVAL_POINTERS_BUFFER*>(Out);
  const std::size_t Wanted = Runs.size() - First;
  const std::size_t Count = std::min(Room, Wanted);
  Buffer->ExtentCount = static_cast<std::uint32_t>(Count);
  Buffer->StartingVcn = Runs[First].Vcn;
  for (std::size_t K = 0; K < Count; ++K) {
    Buffer->Extents[K].NextVcn = Runs[First + K].Vcn + Runs[First + K].Length;
    Buffer->Extents[K].Lcn = Runs[First + K].Lcn;
  }
  // A buffer too small for every extent gets what fits and ERROR_MORE_DATA.
  return Count < Wanted ? ERROR_MORE_DATA : ERROR_SUCCESS;
}

THandle TNtfsVolume::FindFirstFile(const std::string& Pattern, TFindData& Data) {
  std::lock_guard<std::mutex> Guard(Lock);
  if (!Vol) return INVALID_HANDLE_VALUE;
  // Only patterns ending in "*.*" are listed. The rest, such as "C:\A\", is resolved as the
  // folder.
  const std::string Suffix = "*.*";
  if (Pattern.size() < Suffix.size() ||
      Pattern.compare(Pattern.size() - Suffix.size(), Suffix.size(), Suffix) != 0)
    return INVALID_HANDLE_VALUE;
  std::uint64_t Ref = 0;
  if (!Resolve(Pattern.substr(0, Pattern.size() - Suffix.size()), Ref)) return INVALID_HANDLE_VALUE;
  TListing Listing;
  {
    TInode Dir(ntfs_inode_open(Vol, Ref));
    if (!Dir.Ni || !(Dir.Ni->mrec->flags & MFT_RECORD_IS_DIRECTORY)) return INVALID_HANDLE_VALUE;
    s64 Pos = 0;
    // The whole listing is read at once, and FindNextFile only steps through Entries.
    if (ntfs_readdir(Dir.Ni, &Pos, &Listing, CollectEntry) != 0) return INVALID_HANDLE_VALUE;
  }
  TOpen Find;
  Find.Kind = TKind::Find;
  Find.Ref = Ref;
  // "." and ".." are always the first two entries, whatever the folder holds.
  Find.Entries.push_back({FILE_ATTRIBUTE_DIRECTORY, 0, "."});
  Find.Entries.push_back({FILE_ATTRIBUTE_DIRECTORY, 0, ".."});
  for (const TListedName& Entry : Listing.Names) {
    const std::string Name = Utf16ToUtf8(Entry.Name);
    // The file system's own files are not listed, as on the native driver.
    if (Entry.DosName || Name == "." || Name == ".." ||
        static_cast<std::int64_t>(MREF(Entry.Ref)) < FirstUserRecord)
      continue;
    TFindData Item;
    Item.FileName = Name;
    TInode Ni(ntfs_inode_open(Vol, Entry.Ref));
    if (Ni.Ni) {
      // The low 16 bits of the file's flags become the attributes. The directory bit comes only
      // from the record's own flag.
      Item.FileAttributes = le32_to_cpu(Ni.Ni->flags) & 0xFFFFu & ~FILE_ATTRIBUTE_DIRECTORY;
      if (Ni.Ni->mrec->flags & MFT_RECORD_IS_DIRECTORY)
        Item.FileAttributes |= FILE_ATTRIBUTE_DIRECTORY;
      else
        Item.FileSize = static_cast<std::uint64_t>(Ni.Ni->data_size);
    } else if (Entry.Type == NTFS_DT_DIR) {
      Item.FileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    }
    // FILE_ATTRIBUTE_NORMAL stays only when no other attribute is set, and an entry with none gets
    // it.
    if (Item.FileAttributes != FILE_ATTRIBUTE_NORMAL) Item.FileAttributes &= ~FILE_ATTRIBUTE_NORMAL;
    if (Item.FileAttributes == 0) Item.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    Find.Entries.push_back(std::move(Item));
  }
  // The first answer is "." and the next call starts at index 1.
  Data = Find.Entries[0];
  Find.Next = 1;
  return NewHandle(std::move(Find));
}

bool TNtfsVolume::FindNextFile(THandle Handle, TFindData& Data) {
  std::lock_guard<std::mutex> Guard(Lock);
  TOpen* Find = Lookup(Handle, TKind::Find);
  // Past the last entry the answer is false, and the handle stays open.
  if (!Find || Find->Next >= Find->Entries.size()) return false;
  Data = Find->Entries[Find->Next++];
  return true;
}

void TNtfsVolume::FindClose(THandle Handle) {
  std::lock_guard<std::mutex> Guard(Lock);
  // Only listing handles are closed here; a handle of another kind stays open.
  if (Lookup(Handle, TKind::Find)) Handles.erase(Handle);
}

std::uint32_t TNtfsVolume::GetVolumeBitmap(THandle Volume, std::int64_t StartingLcn, void* Out,
                                           std::uint32_t OutSize) {
  std::lock_guard<std::mutex> Guard(Lock);
  if (!Lookup(Volume, TKind::Volume)) return ERROR_INVALID_HANDLE;
  if (!Out || OutSize <= VolumeBitmapHeaderSize) return ERROR_INSUFFICIENT_BUFFER;
  if (StartingLcn < 0 || StartingLcn >= Vol->nr_clusters) return ERROR_INVALID_PARAMETER;
  auto* Buffer = static_cast<VOLUME_BITMAP_BUFFER*>(Out);
  // The start is rounded down to a multiple of 8 so that whole bitmap bytes can be copied:
  // StartingLcn 13 starts at 8.
  const std::int64_t Start = StartingLcn & ~std::int64_t{7};
  const std::int64_t Remaining = Vol->nr_clusters - Start;
  // Room counts bits. A buffer 16 bytes longer than the header takes 128 clusters; fewer than
  // remain gives ERROR_MORE_DATA.
  const std::int64_t Room = static_cast<std::int64_t>(OutSize - VolumeBitmapHeaderSize) * 8;
  const std::int64_t Count = std::min(Room, Remaining);
  Buffer->StartingLcn = Start;
  Buffer->BitmapSize = Remaining;
  // The bits come from the in-memory bitmap, so the targets of pending moves show as used and
  // their old places too, until the commit frees them.
  std::memcpy(Buffer->Buffer, &ClusterBitmap[static_cast<std::size_t>(Start / 8)],
              static_cast<std::size_t>((Count + 7) / 8));
  return Count < Remaining ? ERROR_MORE_DATA : ERROR_SUCCESS;
}

std::uint32_t TNtfsVolume::MoveFile(THandle Volume, const MOVE_FILE_DATA& Data) {
  std::lock_guard<std::mutex> Guard(Lock);
  TOpen* File = Lookup(Data.FileHandle, TKind::File);
  if (!Lookup(Volume, TKind::Volume) || !File) return ERROR_INVALID_HANDLE;
  if (const TMoveCheck Check = CheckLocked(); !Check.Ok())
    return Check.Refusal == TMoveRefusal::Damaged ? ERROR_FILE_CORRUPT : ERROR_ACCESS_DENIED;
  // After a failed commit no move is accepted again.
  if (!WriteFailure.empty()) return ERROR_NOT_READY;
  if (NVolReadOnly(Vol) || Broken) return ERROR_ACCESS_DENIED;
  const std::int64_t Count = Data.ClusterCount;
  if (Count <= 0 || Data.StartingVcn < 0 || Data.StartingLcn < 0 ||
      Data.StartingLcn + Count > Vol->nr_clusters)
    return ERROR_INVALID_PARAMETER;
  // The file system's own files stay where they are; the root folder may move.
  const auto Record = static_cast<std::int64_t>(MREF(File->Ref));
  if (Record < FirstUserRecord && Record != RootRecord) return ERROR_ACCESS_DENIED;
  if (const std::uint32_t Error = Move(*File, Data.StartingVcn, Data.StartingLcn, Count)) return Error;
  // When the batch is due, it is committed now and the result decides the answer. Otherwise the
  // clock is set to commit once the oldest pending move reaches the batch's age limit.
  if (Batch.Due(FreeClusters)) return CommitLocked() ? ERROR_SUCCESS : ERROR_NOT_READY;
  Clock.Arm(Batch.Oldest() + Batch.Settings().MaxAge);
  return ERROR_SUCCESS;
}

namespace {

// StateOf drops every non-pending state at once when this many are held.
constexpr std::size_t MaxHeldFiles = 4096;  // files held for answers only, before they are dropped

// The runlist ends in an element at EndVcn with LCN_ENOENT and length 0, as the library's runlists
// do.
std::vector<runlist_element> ToRunlist(const std::vector<TNtfsRun>& Runs, std::int64_t EndVcn) {
  std::vector<runlist_element> Rl;
  for (const TNtfsRun& R : Runs)
    Rl.push_back({R.Vcn, R.Lcn < 0 ? static_cast<LCN>(LCN_HOLE) : R.Lcn, R.Length});
  Rl.push_back({EndVcn, static_cast<LCN>(LCN_ENOENT), 0});
  return Rl;
}

// The runlist an attribute record maps: Runs inside [Lowest, End).
std::vector<runlist_element> ExtentRunlist(const std::vector<TNtfsRun>& Runs, std::int64_t Lowest,
                                           std::int64_t End) {
  return ToRunlist(ClipRuns(Runs, Lowest, End - 1), End);
}

std::int64_t EndOf(const std::vector<TNtfsRun>& Runs) {
  return Runs.empty() ? 0 : Runs.back().Vcn + Runs.back().Length;
}

}  // namespace

// The record is found by a linear search; a record not yet listed is added with 0 free bytes.
std::int64_t& TNtfsVolume::FreeBytesOf(TFileState& State, std::int64_t Record) {
  for (auto& [R, Free] : State.RecordFree)
    if (R == Record) return Free;
  State.RecordFree.emplace_back(Record, 0);
  return State.RecordFree.back().second;
}

TNtfsVolume::TFileState* TNtfsVolume::StateOf(const TOpen& File, std::uint32_t& Error) {
  const auto Record = static_cast<std::int64_t>(MREF(File.Ref));
  // A held state is used only when the whole reference matches. A record reused by another file,
  // with a new sequence number, is read afresh and replaces the old state.
  if (auto It = Files.find(Record); It != Files.end() && It->second.Ref == File.Ref) return &It->second;
  TInode Ni(ntfs_inode_open(Vol, File.Ref));
  if (!Ni.Ni) {
    Error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  TFileState State;
  State.Ref = File.Ref;
  State.IsFolder = File.IsFolder;
  // Encrypted or compressed files are refused, whether the inode flags say so or the stream's
  // attribute does.
  if (Ni.Ni->flags & (FILE_ATTR_ENCRYPTED | FILE_ATTR_COMPRESSED)) State.Refusal = ERROR_ACCESS_DENIED;
  bool Packed = false;
  if (!ReadRuns(Ni.Ni, File.IsFolder, State.Runs, State.Resident, Error, &Packed)) return nullptr;
  if (Packed) State.Refusal = ERROR_ACCESS_DENIED;
  // Where the mapping pairs lie, in the order the commit walks them.
  if (!State.Resident) {
    TSearch Ctx(ntfs_attr_get_search_ctx(Ni.Ni, nullptr));
    if (!Ctx.Ctx) {
      Error = ERROR_NOT_READY;
      return nullptr;
    }
    // Every attribute record of the stream is visited, in the order RewritePointers walks them
    // later. Each record's free bytes are noted once, as allocated minus in use.
    while (ntfs_attr_lookup(StreamType(File.IsFolder), StreamName(File.IsFolder),
                            StreamNameLength(File.IsFolder), CASE_SENSITIVE, 0, nullptr, 0, Ctx.Ctx) == 0) {
      const ATTR_RECORD* A = Ctx.Ctx->attr;
      // A resident piece of a non-resident stream cannot be remapped: the file is refused.
      if (!A->non_resident) {
        State.Refusal = ERROR_INVALID_PARAMETER;
        break;
      }
      TExtent E;
      E.Record = static_cast<std::int64_t>(Ctx.Ctx->ntfs_ino->mft_no);
      E.LowestVcn = sle64_to_cpu(A->lowest_vcn);
      E.HighestVcn = sle64_to_cpu(A->highest_vcn);
      E.PairsOffset = le16_to_cpu(A->mapping_pairs_offset);
      E.DiskLength = E.Length = le32_to_cpu(A->length);
      const MFT_RECORD* M = Ctx.Ctx->mrec;
      if (std::none_of(State.RecordFree.begin(), State.RecordFree.end(),
                       [&](const auto& F) { return F.first == E.Record; }))
        State.RecordFree.emplace_back(E.Record, static_cast<std::int64_t>(le32_to_cpu(M->bytes_allocated)) -
                                                    static_cast<std::int64_t>(le32_to_cpu(M->bytes_in_use)));
      State.Extents.push_back(E);
    }
    // A non-resident stream with no extent found is treated as corrupt.
    if (State.Extents.empty() && !State.Refusal) State.Refusal = ERROR_FILE_CORRUPT;
  }
  // Files held for answers only are dropped in a lump when many gather.
  if (Files.size() >= MaxHeldFiles) std::erase_if(Files, [](const auto& F) { return !F.second.Pending; });
  auto [It, Added] = Files.insert_or_assign(Record, std::move(State));
  return &It->second;
}

std::uint32_t TNtfsVolume::Move(const TOpen& File, std::int64_t Vcn, std::int64_t Lcn, std::int64_t Count) {
  std::uint32_t Error = ERROR_SUCCESS;
  TFileState* State = StateOf(File, Error);
  if (!State) return Error;
  if (State->Resident) return ERROR_INVALID_PARAMETER;
  if (State->Refusal) return State->Refusal;
  // Every cluster of the range allocated, every cluster of the target free
  // (clusters that pending requests free still count as used).
  std::vector<TNtfsRun> Pieces;
  // The range must be allocated throughout, with no hole and not past the runs; Pieces then lists
  // its clusters in Vcn order.
  if (!AllocatedPieces(State->Runs, Vcn, Count, Pieces)) return ERROR_INVALID_PARAMETER;
  // Targets are checked against the in-memory bitmap. Move marks targets used at once and old
  // places stay used until the commit, so no move of the batch can copy over clusters another
  // pending move holds.
  for (std::int64_t K = Lcn; K < Lcn + Count; ++K)
    if (ClusterUsed(K)) return ERROR_ACCESS_DENIED;
  std::vector<TNtfsRun> NewRuns = RemapRuns(State->Runs, Vcn, Count, Lcn);
  const std::int64_t EndVcn = EndOf(State->Runs);

  // Every attribute record the range touches must take its new mapping pairs
  // in place when the batch is committed: each record's attributes resized in
  // the order the commit walks them, within the record's free bytes. Anything
  // else would need the library's attribute-list path, which a crash can
  // leave half done: refused now.
  std::vector<std::uint32_t> Lengths(State->Extents.size());
  bool Touched = false;
  for (std::size_t K = 0; K < State->Extents.size(); ++K) {
    const TExtent& E = State->Extents[K];
    Lengths[K] = E.Length;
    // Only extents whose Vcn range overlaps the moved range are resized.
    if (E.HighestVcn < Vcn || E.LowestVcn > Vcn + Count - 1) continue;
    Touched = true;
    const auto Rl = ExtentRunlist(NewRuns, E.LowestVcn, std::min(E.HighestVcn + 1, EndVcn));
    const int PairsSize = ntfs_get_size_for_mapping_pairs(Vol, Rl.data(), E.LowestVcn, INT_MAX);
    if (PairsSize < 0) return ERROR_FILE_CORRUPT;
    // The new length is the mapping pairs' offset plus their size, rounded up to 8: offset 64 and
    // 13 bytes of pairs give 80.
    Lengths[K] = (E.PairsOffset + static_cast<u32>(PairsSize) + 7) & ~7u;
  }
  // A range that no extent covers means the runs and the extents disagree.
  if (!Touched) return ERROR_FILE_CORRUPT;
  // Growth is checked against a copy of the records' free bytes, extent by extent. An extent that
  // shrinks gives room back to later ones in the same record.
  std::vector<std::pair<std::int64_t, std::int64_t>> Free = State->RecordFree;
  for (std::size_t K = 0; K < State->Extents.size(); ++K) {
    const TExtent& E = State->Extents[K];
    auto Room = std::find_if(Free.begin(), Free.end(), [&](const auto& F) { return F.first == E.Record; });
    const std::int64_t Grows = static_cast<std::int64_t>(Lengths[K]) - E.DiskLength;
    if (Room == Free.end() || Grows > Room->second) return ERROR_DISK_FULL;
    Room->second -= Grows;
  }

  // The data copied to the free target; flushed by the commit.
  const std::int64_t ClusterSize = Vol->cluster_size;
  // The buffer holds 1 MiB, or one cluster when clusters are larger; with 4096-byte clusters a
  // chunk is 256 clusters.
  if (CopyBuffer.empty()) CopyBuffer.resize(static_cast<std::size_t>(std::max(CopyChunkBytes, ClusterSize)));
  const std::int64_t ChunkClusters = static_cast<std::int64_t>(CopyBuffer.size()) / ClusterSize;
  std::int64_t Target = Lcn;
  for (const TNtfsRun& Piece : Pieces) {
    for (std::int64_t Done = 0; Done < Piece.Length; Done += ChunkClusters) {
      const std::int64_t N = std::min(ChunkClusters, Piece.Length - Done);
      // No state has changed yet when a copy fails, so the move is simply not made.
      if (ntfs_cluster_read(Vol, Piece.Lcn + Done, N, CopyBuffer.data()) != N ||
          ntfs_cluster_write(Vol, Target, N, CopyBuffer.data()) != N)
        return ERROR_NOT_READY;  // only clusters free on disk and in the batch were written
      Target += N;
    }
  }

  // From here on every answer shows the file at its new place.
  SetClusters(Lcn, Count, true);
  State->Runs = std::move(NewRuns);
  for (std::size_t K = 0; K < State->Extents.size(); ++K) {
    TExtent& E = State->Extents[K];
    // Untouched extents of unchanged length keep their record as it is; touched ones are marked
    // Changed even when their length stays the same.
    if (Lengths[K] == E.Length && (E.HighestVcn < Vcn || E.LowestVcn > Vcn + Count - 1)) continue;
    E.Length = Lengths[K];
    E.Changed = true;
  }
  // A file joins the batch once, together with every record that holds one of its extents, so
  // GetNtfsFileRecord commits before serving any of them.
  if (!State->Pending) {
    State->Pending = true;
    PendingFiles.push_back(static_cast<std::int64_t>(MREF(File.Ref)));
    PendingRecords.insert(static_cast<std::int64_t>(MREF(File.Ref)));
    for (const TExtent& E : State->Extents) PendingRecords.insert(E.Record);
  }
  // Only Lcn and Length of these runs count; CommitLocked sets them against each other.
  BatchTargets.push_back({0, Lcn, Count});
  BatchFreed.insert(BatchFreed.end(), Pieces.begin(), Pieces.end());
  Batch.Add(Count * ClusterSize, Count);
  return ERROR_SUCCESS;
}

// Walks the stream's attribute records in the same order as StateOf. Each record must still match
// the extent as read, or the device is frozen and nothing is written. Changed extents are resized
// and their mapping pairs built from State.Runs, and each record that holds one is synced once.
bool TNtfsVolume::RewritePointers(TFileState& State) {
  TInode Ni(ntfs_inode_open(Vol, State.Ref));
  if (!Ni.Ni) return false;
  const std::int64_t EndVcn = EndOf(State.Runs);
  std::vector<ntfs_inode*> Holders;  // records changed in memory, each written once
  // A failure leaves nothing for the inode's close to write.
  auto Fail = [&] {
    Hooks->Frozen = true;
    for (ntfs_inode* Holder : Holders) NInoClearDirty(Holder);
    return false;
  };
  std::size_t Seen = 0;
  {
    TSearch Ctx(ntfs_attr_get_search_ctx(Ni.Ni, nullptr));
    if (!Ctx.Ctx) return false;
    while (Seen < State.Extents.size() &&
           ntfs_attr_lookup(StreamType(State.IsFolder), StreamName(State.IsFolder),
                            StreamNameLength(State.IsFolder), CASE_SENSITIVE, 0, nullptr, 0, Ctx.Ctx) == 0) {
      const TExtent& E = State.Extents[Seen++];
      ATTR_RECORD* A = Ctx.Ctx->attr;
      // The records must still be as they were read.
      if (!A->non_resident || sle64_to_cpu(A->lowest_vcn) != E.LowestVcn ||
          sle64_to_cpu(A->highest_vcn) != E.HighestVcn || le32_to_cpu(A->length) != E.DiskLength ||
          le16_to_cpu(A->mapping_pairs_offset) != E.PairsOffset ||
          static_cast<std::int64_t>(Ctx.Ctx->ntfs_ino->mft_no) != E.Record)
        return Fail();
      if (!E.Changed) continue;
      ntfs_inode* Holder = Ctx.Ctx->ntfs_ino;
      if (std::find(Holders.begin(), Holders.end(), Holder) == Holders.end()) Holders.push_back(Holder);
      const auto Rl = ExtentRunlist(State.Runs, E.LowestVcn, std::min(E.HighestVcn + 1, EndVcn));
      // A resize is needed only when the length changes; the pairs are always rebuilt over the new
      // length.
      if ((E.Length != E.DiskLength && ntfs_attr_record_resize(Ctx.Ctx->mrec, A, E.Length) != 0) ||
          ntfs_mapping_pairs_build(Vol, reinterpret_cast<u8*>(A) + E.PairsOffset,
                                   static_cast<int>(E.Length - E.PairsOffset), Rl.data(), E.LowestVcn,
                                   nullptr) != 0)
        return Fail();
      NInoSetDirty(Holder);
    }
  }
  // Fewer attribute records than extents means the file changed on disk since it was read.
  if (Seen != State.Extents.size()) return Fail();
  for (ntfs_inode* Holder : Holders)
    if (ntfs_inode_sync(Holder) != 0) return Fail();
  // Once on disk, each record's free bytes take the growth, and the new lengths become the on-disk
  // lengths.
  for (TExtent& E : State.Extents) {
    if (!E.Changed) continue;
    FreeBytesOf(State, E.Record) -= static_cast<std::int64_t>(E.Length) - E.DiskLength;
    E.DiskLength = E.Length;
    E.Changed = false;
  }
  State.Pending = false;
  return true;
}

bool TNtfsVolume::CommitLocked() {
  // An empty batch has nothing to write; the answer then says whether an earlier commit failed.
  if (Batch.Empty()) return WriteFailure.empty();
  Clock.Disarm();
  // Clusters that a request of the batch copied to and a later one moved away
  // from again: free on disk before and after, never named by a record on disk.
  const std::vector<TNtfsRun> Passing = CommonClusters(BatchTargets, BatchFreed);
  const std::vector<TNtfsRun> Mark = SubtractClusters(BatchTargets, BatchFreed);
  const std::vector<TNtfsRun> Release = SubtractClusters(BatchFreed, BatchTargets);
  // Passing clusters stay free on disk, so they are only cleared in memory.
  for (const TNtfsRun& R : Passing) SetClusters(R.Lcn, R.Length, false);

  // 1. The data on disk; 2. the targets marked used.
  if (!Sync()) return FailCommit("flushing the copied data");
  if (!WriteBitmapRuns(Mark)) return FailCommit("marking the new places used");
  // The library's own free-cluster count is kept in step with the bitmap written.
  for (const TNtfsRun& R : Mark) Vol->free_clusters -= R.Length;
  if (!Sync()) return FailCommit("flushing the cluster bitmap");
  // 3. Each touched record rewritten once.
  for (const std::int64_t Record : PendingFiles)
    if (!RewritePointers(Files.at(Record))) return FailCommit("rewriting the files' records");
  if (!Sync()) return FailCommit("flushing the files' records");
  // 4. The old places freed last.
  if (!FreeRuns(Release) || !Sync()) return FailCommit("freeing the old places");

  PendingFiles.clear();
  PendingRecords.clear();
  BatchTargets.clear();
  BatchFreed.clear();
  Batch.Clear();
  return true;
}

bool TNtfsVolume::FailCommit(const std::string& Step) {
  // Nothing more is written: the volume stays as this commit left it, every
  // step before the failed one complete, so at worst clusters stay marked used
  // that nothing owns.
  Hooks->Frozen = true;
  // Broken and WriteFailure make every later move fail.
  Broken = true;
  WriteFailure = "a write to " + Path + " failed while " + Step +
                 ": moving stopped, and the volume holds what the last complete commit left";
  // Held states may not match what reached the disk, so all of them are dropped.
  Files.clear();
  PendingFiles.clear();
  PendingRecords.clear();
  BatchTargets.clear();
  BatchFreed.clear();
  Batch.Clear();
  Clock.Disarm();
  // Read the volume again, for reading only, so that every answer shows what
  // is on disk and none a move that is not.
  const ntfs_device* Dev = Vol->dev;
  // The cache is detached before the unmount so that the unmount's reads go to the device, and it
  // is freed once Vol is gone.
  Hooks->Records = nullptr;
  ntfs_umount(Vol, TRUE);
  Vol = nullptr;
  Records.reset();
  {
    std::lock_guard<std::mutex> RegistryGuard(DeviceRegistryLock);
    DeviceRegistry()->erase(Dev);
  }
  // The new mount registers a new device with the same hooks, which stay frozen.
  if (!MountDevice(true)) WriteFailure += "; it cannot be read again: " + MountMessage;
  return false;
}

bool TNtfsVolume::WriteBitmapRuns(std::vector<TNtfsRun> Runs) {
  // Our copy of the bitmap written back over the runs, in as few writes as lie close together.
  std::sort(Runs.begin(), Runs.end(), [](const TNtfsRun& A, const TNtfsRun& B) { return A.Lcn < B.Lcn; });
  for (std::size_t First = 0; First < Runs.size();) {
    std::size_t Last = First;
    // Runs are grouped while the gap between the last bitmap byte of one and the first byte of the
    // next is under 4096 bytes. Runs at Lcn 0 and Lcn 16000 fall in bytes 0 and 2000, so one write
    // of 2001 bytes covers both.
    while (Last + 1 < Runs.size() &&
           Runs[Last + 1].Lcn / 8 - (Runs[Last].Lcn + Runs[Last].Length - 1) / 8 < 4096)
      ++Last;
    const std::int64_t FromByte = Runs[First].Lcn / 8;
    const std::int64_t ToByte = (Runs[Last].Lcn + Runs[Last].Length - 1) / 8;
    // The whole byte span is copied from the in-memory bitmap, bytes between the runs included.
    std::vector<std::uint8_t> Bytes(ClusterBitmap.begin() + FromByte, ClusterBitmap.begin() + ToByte + 1);
    // The padding bits cleared at mount are put back into the last byte, so the bytes past the
    // volume's end are written as they were read.
    if (ToByte == static_cast<std::int64_t>(ClusterBitmap.size()) - 1) Bytes.back() |= BitmapPadding;
    if (ntfs_attr_pwrite(Vol->lcnbmp_na, FromByte, static_cast<s64>(Bytes.size()), Bytes.data()) !=
        static_cast<s64>(Bytes.size()))
      return false;
    First = Last + 1;
  }
  return true;
}

// The clusters are cleared in memory before the write; on a failure the bits stay cleared in
// memory and the library's count is left unchanged.
bool TNtfsVolume::FreeRuns(std::vector<TNtfsRun> Old) {
  std::int64_t Freed = 0;
  for (const TNtfsRun& R : Old) {
    SetClusters(R.Lcn, R.Length, false);
    Freed += R.Length;
  }
  if (!WriteBitmapRuns(std::move(Old))) return false;
  Vol->free_clusters += Freed;
  return true;
}

TMoveCheck TNtfsVolume::CommitMoves() {
  std::lock_guard<std::mutex> Guard(Lock);
  CommitLocked();
  // Once a commit has failed, every later answer reports it, even when nothing was pending.
  if (!WriteFailure.empty()) return {TMoveRefusal::WriteFailed, WriteFailure};
  return {};
}

void TNtfsVolume::SetCommitLimits(const TCommitLimits& Limits) {
  std::lock_guard<std::mutex> Guard(Lock);
  Batch.SetLimits(Limits);
}

std::int64_t TNtfsVolume::PendingMoves() const {
  std::lock_guard<std::mutex> Guard(Lock);
  return Batch.PendingRequests();
}

std::vector<TNtfsRun> TNtfsVolume::RunsOf(const std::string& FilePath) {
  std::lock_guard<std::mutex> Guard(Lock);
  std::vector<TNtfsRun> Runs;
  std::uint64_t Ref = 0;
  if (!Vol || !Resolve(FilePath, Ref)) return Runs;
  // A held state gives the runs as pending moves left them; otherwise they are read from the disk.
  // Any failure gives an empty list.
  if (auto It = Files.find(static_cast<std::int64_t>(MREF(Ref))); It != Files.end()) return It->second.Runs;
  TInode Ni(ntfs_inode_open(Vol, Ref));
  if (!Ni.Ni) return Runs;
  bool Resident = false;
  std::uint32_t Error = 0;
  ReadRuns(Ni.Ni, (Ni.Ni->mrec->flags & MFT_RECORD_IS_DIRECTORY) != 0, Runs, Resident, Error);
  return Runs;
}

void TNtfsVolume::CloseHandle(THandle Handle) {
  std::lock_guard<std::mutex> Guard(Lock);
  // Closing an unknown handle does nothing.
  if (!Handles.erase(Handle)) return;
  // The last volume handle gone: the job is over, its moves go to disk.
  if (std::none_of(Handles.begin(), Handles.end(),
                   [](const auto& H) { return H.second.Kind == TKind::Volume; }))
    CommitLocked();
}
