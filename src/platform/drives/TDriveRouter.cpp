/*
 * Routes volume-control and drive-system calls by drive letter to an NTFS or FAT back end, which
 * Open creates on the first request for a letter and keeps in Opened, along with the reason and
 * refusal when the open fails. Path-based calls find the letter with LetterOf. Calls that return a
 * back end's handle pass it through Wrap, which hands out a router handle and records the back end
 * and inner handle in Routes. Handle-based calls go through Unwrap to reach that back end with its
 * inner handle. FindClose and CloseHandle drop the route once the back end has closed its handle.
 * Lock guards Opened, Routes, NextHandle and CommitLimits.
 */
#include "platform/drives/TDriveRouter.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cctype>
#include <cstdint>
#include <fstream>

#include "platform/fat/TFatVolume.h"
#include "platform/ntfs/TNtfsVolume.h"

namespace {

// Whether the block device (or the disk it is a partition of) is removable.
bool RemovableDevice(const struct stat& Info) {
  // Builds the sysfs folder of the device number, e.g. /sys/dev/block/8:1 for major 8, minor 1.
  const std::string Base =
      "/sys/dev/block/" + std::to_string(major(Info.st_rdev)) + ":" + std::to_string(minor(Info.st_rdev));
  // The device's own removable flag is tried first, then the parent folder's. The first file that
  // yields a number decides, and when neither does the device counts as not removable.
  for (const std::string& File : {Base + "/removable", Base + "/../removable"}) {
    std::ifstream In(File);
    int Value = 0;
    if (In >> Value) return Value == 1;
  }
  return false;
}

std::uint64_t LittleEndian(const unsigned char* Bytes, int Width) {
  std::uint64_t Value = 0;
  // Bytes[0] is the least significant: the loop starts at the top byte and shifts left, so {0x00,
  // 0x02} gives 0x0200, that is 512.
  for (int K = Width - 1; K >= 0; --K) Value = (Value << 8) | Bytes[K];
  return Value;
}

// For an image file shorter than the file system its boot sector describes, a
// reason that says so; empty otherwise (and for devices).
std::string TruncatedImage(const std::string& Target, const struct stat& Info, bool Ntfs) {
  // Devices are not checked, and a file shorter than one 512-byte boot sector gives no reason
  // either.
  if (!S_ISREG(Info.st_mode)) return "";
  unsigned char Boot[512] = {};
  std::ifstream In(Target, std::ios::binary);
  if (!In.read(reinterpret_cast<char*>(Boot), sizeof Boot)) return "";
  // Boot-sector parameter block fields: bytes per sector are at 0x0B. Total sectors are at 0x28
  // (64 bits) for NTFS. For FAT they are a 16-bit count at 0x13, or a 32-bit count at 0x20 when
  // the 16-bit one is 0.
  const std::uint64_t BytesPerSector = LittleEndian(Boot + 0x0B, 2);
  std::uint64_t Sectors = 0;
  if (Ntfs) {
    Sectors = LittleEndian(Boot + 0x28, 8);
  } else {
    Sectors = LittleEndian(Boot + 0x13, 2);
    if (Sectors == 0) Sectors = LittleEndian(Boot + 0x20, 4);
  }
  // A zero sector size, or a product that would not fit in 64 bits, cannot be checked, so no
  // reason is given.
  if (BytesPerSector == 0 || Sectors > UINT64_MAX / BytesPerSector) return "";
  const std::uint64_t Needed = BytesPerSector * Sectors;
  const auto Holds = static_cast<std::uint64_t>(Info.st_size);
  // Example: 512 bytes per sector and 2048 sectors need 1048576 bytes, so an image of 1000000
  // bytes yields the reason.
  if (Holds >= Needed) return "";
  return "the image is truncated: its file system needs " + std::to_string(Needed) + " bytes, " + Target +
         " holds " + std::to_string(Holds);
}

// The back ends commit their moves in batches; the limits set replace their own.
template <typename TBackEnd>
void ApplyCommitLimits(TBackEnd& Control, const std::optional<TCommitLimits>& Limits) {
  if (Limits) Control.SetCommitLimits(*Limits);
}

}  // namespace

TDriveRouter::TDriveRouter(TDriveTable Table, bool ReadOnly) : Drives(std::move(Table)), ReadOnly(ReadOnly) {}

TDriveRouter::~TDriveRouter() = default;

char TDriveRouter::LetterOf(const std::string& Path) {
  std::size_t Pos = Path.rfind("\\\\.\\", 0) == 0 ? 4 : 0;
  if (Path.size() < Pos + 2 || Path[Pos + 1] != ':' || !std::isalpha(static_cast<unsigned char>(Path[Pos])))
    return 0;
  return static_cast<char>(std::toupper(static_cast<unsigned char>(Path[Pos])));
}

IVolumeControl* TDriveRouter::Open(char Letter) {
  // Letter 0 (no letter in the path) creates no entry in Opened.
  if (!Letter) return nullptr;
  // The lock is held for the whole mount, so requests for other letters wait while one back end
  // opens.
  std::lock_guard<std::mutex> Guard(Lock);
  TDrive& Drive = Opened[Letter];
  // Each letter is tried once: a failed open stays failed, with its Reason and Refusal, until
  // Attach replaces the entry.
  if (Drive.Tried) return Drive.Control.get();
  Drive.Tried = true;
  const std::string Target = Drives.Target(Letter);
  struct stat Info {};
  if (Target.empty()) {
    Drive.Reason = "not in the drive table";
  } else if (::stat(Target.c_str(), &Info) != 0) {
    Drive.Reason = "missing: " + Target;
  } else if (std::string Cut = TruncatedImage(Target, Info, LooksLikeNtfs(Target));
             !Cut.empty() && (LooksLikeNtfs(Target) || LooksLikeFat(Target))) {
    Drive.Reason = Cut;
  } else if (LooksLikeNtfs(Target)) {
    TNtfsOptions Options;
    Options.ReadOnly = ReadOnly;
    auto Ntfs = std::make_unique<TNtfsVolume>(Letter, Target, Options);
    if (Ntfs->Mounted()) {
      // Limits are applied only here, so SetCommitLimits reaches only the back ends opened after
      // it.
      ApplyCommitLimits(*Ntfs, CommitLimits);
      Drive.Control = std::move(Ntfs);
    } else {
      // A back end that fails is dropped; only its texts remain, for NoMediaReason and Refusal.
      Drive.Reason = Ntfs->MountError();
      Drive.Refusal = Ntfs->OpenRefusal();
    }
  } else if (LooksLikeFat(Target)) {
    TFatOptions Options;
    Options.ReadOnly = ReadOnly;
    auto Fat = std::make_unique<TFatVolume>(Letter, Target, std::move(Options));
    if (Fat->OpenError() == ERROR_SUCCESS) {
      ApplyCommitLimits(*Fat, CommitLimits);
      Drive.Control = std::move(Fat);
    } else {
      Drive.Reason = Fat->OpenErrorText();
      Drive.Refusal = Fat->OpenRefusal();
    }
  } else {
    Drive.Reason = "no NTFS or FAT file system (or unreadable): " + Target;
  }
  return Drive.Control.get();
}

std::string TDriveRouter::NoMediaReason(char Letter) {
  const char Upper = static_cast<char>(std::toupper(static_cast<unsigned char>(Letter)));
  // Open takes Lock itself, so the lock here is taken only after Open returns.
  if (Open(Upper)) return "";
  std::lock_guard<std::mutex> Guard(Lock);
  return Opened[Upper].Reason;
}

TMoveRefusal TDriveRouter::Refusal(char Letter) {
  const char Upper = static_cast<char>(std::toupper(static_cast<unsigned char>(Letter)));
  if (Open(Upper)) return TMoveRefusal::None;
  std::lock_guard<std::mutex> Guard(Lock);
  return Opened[Upper].Refusal;
}

TMoveCheck TDriveRouter::CheckBeforeMoves(char Letter) {
  IVolumeControl* Control = Backend(Letter);
  if (!Control) {
    const TMoveRefusal Why = Refusal(Letter);
    // A drive without media whose refusal is None still must not take moves, so it reports Damaged
    // with its reason.
    return {Why == TMoveRefusal::None ? TMoveRefusal::Damaged : Why, NoMediaReason(Letter)};
  }
  auto* Check = dynamic_cast<IVolumeCheck*>(Control);
  // A back end that does not implement IVolumeCheck is treated as damaged.
  if (!Check) return {TMoveRefusal::Damaged, "the volume cannot be checked"};
  return Check->CheckBeforeMoves();
}

TMoveCheck TDriveRouter::CommitMoves(char Letter) {
  const char Upper = static_cast<char>(std::toupper(static_cast<unsigned char>(Letter)));
  {
    std::lock_guard<std::mutex> Guard(Lock);
    // A letter never requested is not opened just to commit. The lock is released before Backend
    // because Open takes it again.
    if (Opened.find(Upper) == Opened.end()) return {};
  }
  auto* Check = dynamic_cast<IVolumeCheck*>(Backend(Upper));
  // A drive that failed to open gives nullptr here, and dynamic_cast of nullptr gives nullptr, so
  // nothing is committed.
  return Check ? Check->CommitMoves() : TMoveCheck{};
}

IVolumeControl* TDriveRouter::Backend(char Letter) {
  return Open(static_cast<char>(std::toupper(static_cast<unsigned char>(Letter))));
}

void TDriveRouter::SetCommitLimits(const TCommitLimits& Limits) {
  std::lock_guard<std::mutex> Guard(Lock);
  CommitLimits = Limits;
}

void TDriveRouter::Attach(char Letter, std::unique_ptr<IVolumeControl> Control) {
  std::lock_guard<std::mutex> Guard(Lock);
  TDrive& Drive = Opened[static_cast<char>(std::toupper(static_cast<unsigned char>(Letter)))];
  // Resetting the entry drops any earlier back end and failure texts. Setting Tried keeps Open
  // from looking at the drive table.
  Drive = {};
  Drive.Tried = true;
  Drive.Control = std::move(Control);
}

THandle TDriveRouter::Wrap(IVolumeControl* Control, THandle Inner) {
  // Invalid inner handles pass through unchanged, so callers see the back end's own failure value.
  if (!IsValidHandle(Inner)) return Inner;
  std::lock_guard<std::mutex> Guard(Lock);
  const THandle Handle = NextHandle;
  // Router handles count up from 0x1000 by 4 (0x1000, 0x1004, ...) and are not handed out again
  // after a close.
  NextHandle += 4;
  Routes[Handle] = {Control, Inner};
  return Handle;
}

bool TDriveRouter::Unwrap(THandle Handle, TRoute& Route) {
  std::lock_guard<std::mutex> Guard(Lock);
  auto It = Routes.find(Handle);
  if (It == Routes.end()) return false;
  // The route is copied out so that the back-end call runs without the lock.
  Route = It->second;
  return true;
}

std::uint32_t TDriveRouter::GetLogicalDrives() {
  std::uint32_t Mask = 0;
  // Bit 0 is A: a table with C and E gives 4 | 16 = 20.
  for (const auto& [Letter, Target] : Drives.Targets()) Mask |= 1u << (Letter - 'A');
  return Mask;
}

std::uint32_t TDriveRouter::GetDriveType(const std::string& RootPath) {
  const std::string Target = Drives.Target(LetterOf(RootPath));
  // Only the table is consulted; the back end is not opened.
  if (Target.empty()) return DRIVE_NO_ROOT_DIR;
  struct stat Info {};
  // Image files, and targets that stat cannot read, count as fixed.
  if (::stat(Target.c_str(), &Info) == 0 && S_ISBLK(Info.st_mode) && RemovableDevice(Info))
    return DRIVE_REMOVABLE;
  return DRIVE_FIXED;
}

THandle TDriveRouter::OpenVolume(const std::string& DevicePath) {
  // ForPath opens the letter's back end on first use, so opening a device path can also mount it.
  IVolumeControl* Control = ForPath(DevicePath);
  return Control ? Wrap(Control, Control->OpenVolume(DevicePath)) : INVALID_HANDLE_VALUE;
}

std::uint32_t TDriveRouter::CheckVerify(THandle Volume) {
  TRoute Route;
  return Unwrap(Volume, Route) ? Route.Control->CheckVerify(Route.Inner) : ERROR_INVALID_HANDLE;
}

std::uint32_t TDriveRouter::GetVolumeInformation(const std::string& RootPath, std::string& VolumeName,
                                                 std::string& FileSystemName) {
  IVolumeControl* Control = ForPath(RootPath);
  return Control ? Control->GetVolumeInformation(RootPath, VolumeName, FileSystemName) : ERROR_NOT_READY;
}

std::uint32_t TDriveRouter::GetDiskFreeSpaceEx(const std::string& RootPath, std::uint64_t& FreeBytesAvailable,
                                               std::uint64_t& TotalBytes, std::uint64_t& TotalFreeBytes) {
  IVolumeControl* Control = ForPath(RootPath);
  return Control ? Control->GetDiskFreeSpaceEx(RootPath, FreeBytesAvailable, TotalBytes, TotalFreeBytes)
                 : ERROR_NOT_READY;
}

std::uint32_t TDriveRouter::GetDiskFreeSpace(const std::string& RootPath, std::uint32_t& SectorsPerCluster,
                                             std::uint32_t& BytesPerSector,
                                             std::uint32_t& NumberOfFreeClusters,
                                             std::uint32_t& TotalNumberOfClusters) {
  IVolumeControl* Control = ForPath(RootPath);
  return Control ? Control->GetDiskFreeSpace(RootPath, SectorsPerCluster, BytesPerSector,
                                             NumberOfFreeClusters, TotalNumberOfClusters)
                 : ERROR_NOT_READY;
}

std::uint32_t TDriveRouter::GetDeviceNumber(THandle Volume, STORAGE_DEVICE_NUMBER& Out) {
  TRoute Route;
  return Unwrap(Volume, Route) ? Route.Control->GetDeviceNumber(Route.Inner, Out) : ERROR_INVALID_HANDLE;
}

std::uint32_t TDriveRouter::GetDriveGeometry(THandle Volume, DISK_GEOMETRY& Out) {
  TRoute Route;
  return Unwrap(Volume, Route) ? Route.Control->GetDriveGeometry(Route.Inner, Out) : ERROR_INVALID_HANDLE;
}

std::uint32_t TDriveRouter::GetPartitionInfo(THandle Volume, PARTITION_INFORMATION& Out) {
  TRoute Route;
  return Unwrap(Volume, Route) ? Route.Control->GetPartitionInfo(Route.Inner, Out) : ERROR_INVALID_HANDLE;
}

std::uint32_t TDriveRouter::GetNtfsVolumeData(THandle Volume, NTFS_VOLUME_DATA_BUFFER& Out) {
  TRoute Route;
  return Unwrap(Volume, Route) ? Route.Control->GetNtfsVolumeData(Route.Inner, Out) : ERROR_INVALID_HANDLE;
}

std::uint32_t TDriveRouter::GetNtfsFileRecord(THandle Volume, std::int64_t FileReferenceNumber, void* Out,
                                              std::uint32_t OutSize) {
  TRoute Route;
  return Unwrap(Volume, Route)
             ? Route.Control->GetNtfsFileRecord(Route.Inner, FileReferenceNumber, Out, OutSize)
             : ERROR_INVALID_HANDLE;
}

THandle TDriveRouter::CreateFile(const std::string& Path, std::uint32_t Access, std::uint32_t Share,
                                 std::uint32_t Disposition, std::uint32_t Flags) {
  IVolumeControl* Control = ForPath(Path);
  return Control ? Wrap(Control, Control->CreateFile(Path, Access, Share, Disposition, Flags))
                 : INVALID_HANDLE_VALUE;
}

std::uint32_t TDriveRouter::GetFileSize(THandle File, std::uint32_t* High) {
  TRoute Route;
  // An unknown handle gives INVALID_FILE_SIZE, the same value a failed size query returns.
  return Unwrap(File, Route) ? Route.Control->GetFileSize(Route.Inner, High) : INVALID_FILE_SIZE;
}

std::uint32_t TDriveRouter::GetRetrievalPointers(THandle File, std::int64_t StartingVcn, void* Out,
                                                 std::uint32_t OutSize) {
  TRoute Route;
  return Unwrap(File, Route) ? Route.Control->GetRetrievalPointers(Route.Inner, StartingVcn, Out, OutSize)
                             : ERROR_INVALID_HANDLE;
}

THandle TDriveRouter::FindFirstFile(const std::string& Pattern, TFindData& Data) {
  IVolumeControl* Control = ForPath(Pattern);
  return Control ? Wrap(Control, Control->FindFirstFile(Pattern, Data)) : INVALID_HANDLE_VALUE;
}

bool TDriveRouter::FindNextFile(THandle Find, TFindData& Data) {
  TRoute Route;
  return Unwrap(Find, Route) && Route.Control->FindNextFile(Route.Inner, Data);
}

void TDriveRouter::FindClose(THandle Find) {
  TRoute Route;
  if (!Unwrap(Find, Route)) return;
  // The back end closes its handle before the route is dropped. The lock is taken again because
  // Unwrap released it.
  Route.Control->FindClose(Route.Inner);
  std::lock_guard<std::mutex> Guard(Lock);
  Routes.erase(Find);
}

std::uint32_t TDriveRouter::GetVolumeBitmap(THandle Volume, std::int64_t StartingLcn, void* Out,
                                            std::uint32_t OutSize) {
  TRoute Route;
  return Unwrap(Volume, Route) ? Route.Control->GetVolumeBitmap(Route.Inner, StartingLcn, Out, OutSize)
                               : ERROR_INVALID_HANDLE;
}

std::uint32_t TDriveRouter::MoveFile(THandle Volume, const MOVE_FILE_DATA& Data) {
  TRoute VolumeRoute, FileRoute;
  // Both handles must come from this router, because the file handle inside Data is a router
  // handle too.
  if (!Unwrap(Volume, VolumeRoute) || !Unwrap(Data.FileHandle, FileRoute)) return ERROR_INVALID_HANDLE;
  // A file of one drive cannot move on another.
  if (VolumeRoute.Control != FileRoute.Control) return ERROR_INVALID_PARAMETER;
  // The copy carries the back end's file handle, so the caller's Data stays unchanged.
  MOVE_FILE_DATA Inner = Data;
  Inner.FileHandle = FileRoute.Inner;
  return VolumeRoute.Control->MoveFile(VolumeRoute.Inner, Inner);
}

void TDriveRouter::CloseHandle(THandle Handle) {
  TRoute Route;
  if (!Unwrap(Handle, Route)) return;
  // As in FindClose, an unknown or already closed handle is ignored.
  Route.Control->CloseHandle(Route.Inner);
  std::lock_guard<std::mutex> Guard(Lock);
  Routes.erase(Handle);
}
