#pragma once
// Keeps a volume to one job of ours and away from everything else that may
// write it. A volume is known by what it is, not by the name it was given:
// device and inode for an image file (so symbolic links, hard links and two
// drive letters for one file are the same volume), the device number for a
// block device.
//
// Who else uses it is read from the kernel's tables: the mount table, the loop
// devices and their backing files, the holders of a block device (device
// mapper, partitions) and the open files of every process. The roots of /proc,
// /sys and /dev are injectable so that the detection can be tested on made-up
// tables.

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/IVolumeCheck.h"

struct TVolumeIdentity {
  bool Block = false;
  dev_t Device = 0;  // file: the file system that holds it
  ino_t Inode = 0;   // file: its inode
  dev_t Rdev = 0;    // block device: its number
  // Whether stat information names this volume.
  bool Matches(const struct stat& Info) const;
};

// False when Path cannot be examined.
bool IdentifyVolume(const std::string& Path, TVolumeIdentity& Out);

struct TUsageRoots {
  std::string Proc = "/proc";
  std::string Sys = "/sys";
  std::string Dev = "/dev";
  pid_t Self = 0;  // this process, left out of the open-file scan; 0: getpid()
};

enum class TUseKind {
  Mounted,     // mounted directly, by the kernel or a FUSE program
  LoopDevice,  // backs a loop device (mounted or not)
  Holder,      // a block device built on it (device mapper, RAID) or a mounted partition of it
  Writer,      // another process has it open for writing
};

struct TVolumeUse {
  TUseKind Kind;
  std::string What;      // "mounted at /mnt/x (fuseblk)", "process 412 (fusefat) has it open for writing"
  bool Mounted = false;  // its contents may change under a reader too
};

// Everything that uses the volume besides this process. Readers are not listed.
std::vector<TVolumeUse> FindVolumeUses(const TVolumeIdentity& Id, const TUsageRoots& Roots = {});

// The uses joined into one sentence part: "mounted at /m (fuse); loop device /dev/loop0".
std::string DescribeUses(const std::vector<TVolumeUse>& Uses);

// An advisory lock on the volume for the whole of a job: shared for reading
// jobs, exclusive for moving ones. Released when the object goes.
class TVolumeLock {
 public:
  TVolumeLock() = default;
  ~TVolumeLock();
  TVolumeLock(TVolumeLock&& Other) noexcept;
  TVolumeLock& operator=(TVolumeLock&& Other) noexcept;
  TVolumeLock(const TVolumeLock&) = delete;
  TVolumeLock& operator=(const TVolumeLock&) = delete;

  // False with Why set when another job holds the volume or it cannot be opened.
  bool Take(const std::string& Path, bool Exclusive, std::string& Why);
  bool Held() const { return Fd >= 0; }
  void Release();

 private:
  int Fd = -1;
};

// What a back end does before it reads a volume: takes the lock and looks for
// other users. A reading job refuses a mounted volume (its contents change
// under it); a moving job refuses every use listed above. On success Lock
// holds the volume.
TMoveCheck GuardVolume(const std::string& Path, bool Moving, TVolumeLock& Lock,
                       const TUsageRoots& Roots = {});
