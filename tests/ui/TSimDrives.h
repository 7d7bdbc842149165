/*
 * Routes drive and handle calls to several simulated volumes, keyed by drive letter, behind the
 * volume-control and drive-system interfaces. A call that takes a path finds its volume from the
 * letter in that path. A call that opens something wraps the volume's own handle in a new outer
 * handle and records which volume and inner handle it stands for. A call that takes a handle looks
 * up the outer handle and passes the inner one to its volume; an unknown handle gives an
 * invalid-handle result. Volumes are stored as plain pointers and are not owned; only the handle
 * table is guarded by the mutex.
 */
#pragma once
// Several simulated volumes under their letters, as the drive table serves
// real ones: requests go to the volume of the letter they name, handles are
// told apart by the volume that gave them.

#include <cctype>
#include <map>
#include <mutex>

#include "platform/IDriveSystem.h"
#include "platform/sim/TSimVolume.h"

class TSimDrives : public IVolumeControl, public IDriveSystem {
 public:
  // Keyed by the volume's geometry letter, so a second volume with the same letter replaces the
  // first. Only the pointer is kept, so the volume must outlive this object.
  void Add(TSimVolume* Volume) { Volumes[Volume->Geometry().Letter] = Volume; }
  std::map<char, std::uint32_t> Types;  // DRIVE_FIXED unless set

  // Bit 0 stands for 'A'; volumes C and F give 1<<2 | 1<<5 = 0x24.
  std::uint32_t GetLogicalDrives() override {
    std::uint32_t Mask = 0;
    for (const auto& [Letter, Sim] : Volumes) Mask |= 1u << (Letter - 'A');
    return Mask;
  }
  // An unknown letter reports no root directory before Types is consulted, so a type set for a
  // letter with no volume is never returned.
  std::uint32_t GetDriveType(const std::string& Root) override {
    const char Letter = LetterOf(Root);
    if (!Volumes.count(Letter)) return DRIVE_NO_ROOT_DIR;
    return Types.count(Letter) ? Types[Letter] : DRIVE_FIXED;
  }
  // An invalid inner handle passes through Wrap unchanged, so failure looks the same as from the
  // volume itself.
  THandle OpenVolume(const std::string& Path) override {
    TSimVolume* Sim = For(Path);
    return Sim ? Wrap(Sim, Sim->OpenVolume(Path)) : INVALID_HANDLE_VALUE;
  }
  std::uint32_t CheckVerify(THandle H) override {
    return Call(H, [](TSimVolume* S, THandle I) { return S->CheckVerify(I); });
  }
  std::uint32_t GetVolumeInformation(const std::string& Root, std::string& Name, std::string& Fs) override {
    TSimVolume* Sim = For(Root);
    return Sim ? Sim->GetVolumeInformation(Root, Name, Fs) : ERROR_NOT_READY;
  }
  std::uint32_t GetDiskFreeSpaceEx(const std::string& Root, std::uint64_t& A, std::uint64_t& T,
                                   std::uint64_t& F) override {
    TSimVolume* Sim = For(Root);
    return Sim ? Sim->GetDiskFreeSpaceEx(Root, A, T, F) : ERROR_NOT_READY;
  }
  std::uint32_t GetDiskFreeSpace(const std::string& Root, std::uint32_t& S, std::uint32_t& B,
                                 std::uint32_t& F, std::uint32_t& T) override {
    TSimVolume* Sim = For(Root);
    return Sim ? Sim->GetDiskFreeSpace(Root, S, B, F, T) : ERROR_NOT_READY;
  }
  std::uint32_t GetDeviceNumber(THandle H, STORAGE_DEVICE_NUMBER& Out) override {
    return Call(H, [&](TSimVolume* S, THandle I) { return S->GetDeviceNumber(I, Out); });
  }
  std::uint32_t GetDriveGeometry(THandle H, DISK_GEOMETRY& Out) override {
    return Call(H, [&](TSimVolume* S, THandle I) { return S->GetDriveGeometry(I, Out); });
  }
  std::uint32_t GetPartitionInfo(THandle H, PARTITION_INFORMATION& Out) override {
    return Call(H, [&](TSimVolume* S, THandle I) { return S->GetPartitionInfo(I, Out); });
  }
  std::uint32_t GetNtfsVolumeData(THandle H, NTFS_VOLUME_DATA_BUFFER& Out) override {
    return Call(H, [&](TSimVolume* S, THandle I) { return S->GetNtfsVolumeData(I, Out); });
  }
  std::uint32_t GetNtfsFileRecord(THandle H, std::int64_t Ref, void* Out, std::uint32_t Size) override {
    return Call(H, [&](TSimVolume* S, THandle I) { return S->GetNtfsFileRecord(I, Ref, Out, Size); });
  }
  THandle CreateFile(const std::string& Path, std::uint32_t A, std::uint32_t Sh, std::uint32_t D,
                     std::uint32_t F) override {
    TSimVolume* Sim = For(Path);
    return Sim ? Wrap(Sim, Sim->CreateFile(Path, A, Sh, D, F)) : INVALID_HANDLE_VALUE;
  }
  // Call isn't used here because this call's failure value is INVALID_FILE_SIZE, not an error
  // code.
  std::uint32_t GetFileSize(THandle H, std::uint32_t* High) override {
    TRoute R;
    return Unwrap(H, R) ? R.Sim->GetFileSize(R.Inner, High) : INVALID_FILE_SIZE;
  }
  std::uint32_t GetRetrievalPointers(THandle H, std::int64_t Vcn, void* Out, std::uint32_t Size) override {
    return Call(H, [&](TSimVolume* S, THandle I) { return S->GetRetrievalPointers(I, Vcn, Out, Size); });
  }
  THandle FindFirstFile(const std::string& Pattern, TFindData& Data) override {
    TSimVolume* Sim = For(Pattern);
    return Sim ? Wrap(Sim, Sim->FindFirstFile(Pattern, Data)) : INVALID_HANDLE_VALUE;
  }
  // An unknown handle ends the enumeration with false.
  bool FindNextFile(THandle H, TFindData& Data) override {
    TRoute R;
    return Unwrap(H, R) && R.Sim->FindNextFile(R.Inner, Data);
  }
  // Forget runs even for an unknown handle; erasing an absent key does nothing.
  void FindClose(THandle H) override {
    TRoute R;
    if (Unwrap(H, R)) R.Sim->FindClose(R.Inner);
    Forget(H);
  }
  std::uint32_t GetVolumeBitmap(THandle H, std::int64_t Lcn, void* Out, std::uint32_t Size) override {
    return Call(H, [&](TSimVolume* S, THandle I) { return S->GetVolumeBitmap(I, Lcn, Out, Size); });
  }
  // Both the volume handle and the file handle inside MOVE_FILE_DATA are outer handles. The copy
  // swaps in the file's inner handle before the volume sees it, leaving the caller's struct
  // untouched.
  std::uint32_t MoveFile(THandle H, const MOVE_FILE_DATA& Data) override {
    TRoute Vol, File;
    if (!Unwrap(H, Vol) || !Unwrap(Data.FileHandle, File)) return ERROR_INVALID_HANDLE;
    MOVE_FILE_DATA Inner = Data;
    Inner.FileHandle = File.Inner;
    return Vol.Sim->MoveFile(Vol.Inner, Inner);
  }
  void CloseHandle(THandle H) override {
    TRoute R;
    if (Unwrap(H, R)) R.Sim->CloseHandle(R.Inner);
    Forget(H);
  }

 private:
  // Records which volume issued a handle and the handle that volume gave.
  struct TRoute {
    TSimVolume* Sim = nullptr;
    THandle Inner = NilHandle;
  };
  static char LetterOf(const std::string& Path) {
    const std::size_t Pos = Path.rfind("\\\\.\\", 0) == 0 ? 4 : 0;
    return Path.size() > Pos ? static_cast<char>(std::toupper(static_cast<unsigned char>(Path[Pos]))) : 0;
  }
  TSimVolume* For(const std::string& Path) {
    auto Found = Volumes.find(LetterOf(Path));
    return Found == Volumes.end() ? nullptr : Found->second;
  }
  // Outer handles count up from Next and are never reused, so equal inner handles from different
  // volumes stay distinct.
  THandle Wrap(TSimVolume* Sim, THandle Inner) {
    if (!IsValidHandle(Inner)) return Inner;
    std::lock_guard<std::mutex> Guard(Lock);
    const THandle Outer = Next++;
    Routes[Outer] = {Sim, Inner};
    return Outer;
  }
  // Copies the route out under the lock, so the caller calls the volume after the lock is
  // released.
  bool Unwrap(THandle H, TRoute& R) {
    std::lock_guard<std::mutex> Guard(Lock);
    auto Found = Routes.find(H);
    if (Found == Routes.end()) return false;
    R = Found->second;
    return true;
  }
  void Forget(THandle H) {
    std::lock_guard<std::mutex> Guard(Lock);
    Routes.erase(H);
  }
  // Shared path for handle calls whose failure is reported as an error code.
  template <class TFn>
  std::uint32_t Call(THandle H, TFn Fn) {
    TRoute R;
    return Unwrap(H, R) ? Fn(R.Sim, R.Inner) : ERROR_INVALID_HANDLE;
  }

  std::map<char, TSimVolume*> Volumes;
  // Guards only Routes and Next; Volumes and Types take no lock.
  std::mutex Lock;
  std::map<THandle, TRoute> Routes;
  THandle Next = 0x5000;
};
