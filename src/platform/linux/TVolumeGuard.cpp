/*
 * Decides whether a job may read or move a volume (an image file or a block device) by taking a
 * flock on it and scanning kernel tables for other users. GuardVolume first identifies the path by
 * device and inode or by device number. It then takes the lock through TVolumeLock::Take and calls
 * FindVolumeUses, which reads mountinfo once and passes the parsed table to the loop-device,
 * holder and writer scans. Every read of /proc, /sys and /dev goes through the roots in
 * TUsageRoots, which each helper receives from its caller. A refused lock or a found use leaves
 * the lock released.
 */
#include "platform/linux/TVolumeGuard.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// Empty when the file cannot be opened or is empty; the newline is not kept.
std::string ReadFirstLine(const std::string& File) {
  std::ifstream In(File);
  std::string Line;
  std::getline(In, Line);
  return Line;
}

// A missing or unreadable directory yields an empty list, so callers treat it as having no
// entries.
std::vector<std::string> ListDir(const std::string& Dir) {
  std::vector<std::string> Names;
  DIR* D = ::opendir(Dir.c_str());
  if (!D) return Names;
  while (const dirent* E = ::readdir(D)) {
    const std::string Name = E->d_name;
    if (Name != "." && Name != "..") Names.push_back(Name);
  }
  ::closedir(D);
  std::sort(Names.begin(), Names.end());  // messages in a stable order
  return Names;
}

// Picks process directories out of /proc; names such as "self" fail and are skipped.
bool IsNumber(const std::string& Text) {
  if (Text.empty()) return false;
  for (char C : Text)
    if (C < '0' || C > '9') return false;
  return true;
}

// "7:0" -> device number; false when malformed.
bool ParseDevice(const std::string& Text, dev_t& Out) {
  // Text after the minor number is not checked, so "8:1\n" still parses; a missing colon or minor
  // fails the count of 2.
  unsigned Major = 0, Minor = 0;
  if (std::sscanf(Text.c_str(), "%u:%u", &Major, &Minor) != 2) return false;
  Out = makedev(Major, Minor);
  return true;
}

// The mount table escapes blanks, tabs, newlines and backslashes as \ooo.
std::string Unescape(const std::string& Field) {
  std::string Out;
  for (std::size_t K = 0; K < Field.size(); ++K) {
    // Decoding needs three octal digits after the backslash, e.g. "\040" becomes a blank and K
    // skips the digits; a backslash without them is copied unchanged.
    if (Field[K] == '\\' && K + 3 < Field.size()) {
      const std::string Oct = Field.substr(K + 1, 3);
      bool Octal = Oct.size() == 3;
      for (char C : Oct) Octal = Octal && C >= '0' && C <= '7';
      if (Octal) {
        Out += static_cast<char>(std::strtol(Oct.c_str(), nullptr, 8));
        K += 3;
        continue;
      }
    }
    Out += Field[K];
  }
  return Out;
}

// One mountinfo line: the device number of the mounted file system, its mount point, and the type
// and source that follow the "-" separator.
struct TMount {
  dev_t Device = 0;
  std::string Point, Type, Source;
};

std::vector<TMount> ReadMounts(const TUsageRoots& Roots) {
  std::vector<TMount> Mounts;
  std::ifstream In(Roots.Proc + "/self/mountinfo");
  std::string Line;
  while (std::getline(In, Line)) {
    std::istringstream Fields(Line);
    std::vector<std::string> F;
    for (std::string Field; Fields >> Field;) F.push_back(Field);
    // mountinfo has six fixed fields before the optional ones, so the search for the "-" that ends
    // them starts at index 6; with no separator Dash reaches F.size() and the line is dropped.
    std::size_t Dash = 6;
    while (Dash < F.size() && F[Dash] != "-") ++Dash;
    // A line too short for the device (index 2), the mount point (index 4) and the type and source
    // after the dash is skipped, as is one with an unparsable device, rather than failing the
    // whole read.
    if (F.size() < 5 || Dash + 2 >= F.size()) continue;
    TMount M;
    if (!ParseDevice(F[2], M.Device)) continue;
    M.Point = Unescape(F[4]);
    M.Type = F[Dash + 1];
    M.Source = Unescape(F[Dash + 2]);
    Mounts.push_back(std::move(M));
  }
  return Mounts;
}

// Mount points of a block device, as "/m (vfat)"; empty when it is not mounted.
std::string MountsOfDevice(const std::vector<TMount>& Mounts, dev_t Device) {
  // Several mounts of one device are joined with ", ", e.g. "/a (ext4), /b (ext4)".
  std::string Text;
  for (const TMount& M : Mounts) {
    if (M.Device != Device) continue;
    if (!Text.empty()) Text += ", ";
    Text += M.Point + " (" + M.Type + ")";
  }
  return Text;
}

// What is built on a block device: its holders, and its partitions that are
// mounted or held. Appends to Uses; Name is how the device is called in the text.
void AddDeviceUsers(const std::vector<TMount>& Mounts, const TUsageRoots& Roots, dev_t Device,
                    const std::string& Name, std::vector<TVolumeUse>& Uses) {
  // The sysfs node named by the device number, e.g. Sys + "/dev/block/8:0" for makedev(8,0); its
  // holders and partition subdirectories are listed under it.
  const std::string Base =
      Roots.Sys + "/dev/block/" + std::to_string(major(Device)) + ":" + std::to_string(minor(Device));
  // Every holder is reported with Mounted set, so a reading job refuses it too.
  for (const std::string& Holder : ListDir(Base + "/holders"))
    Uses.push_back({TUseKind::Holder, Name + " is held by " + Holder, true});
  for (const std::string& Child : ListDir(Base)) {
    // Only subdirectories that contain a "partition" file are partitions; other entries of the
    // node are skipped.
    if (::access((Base + "/" + Child + "/partition").c_str(), F_OK) != 0) continue;
    dev_t Part = 0;
    // The partition's own number is read from its dev file and looked up in the mount table; a
    // partition that is neither mounted nor held adds nothing.
    if (!ParseDevice(ReadFirstLine(Base + "/" + Child + "/dev"), Part)) continue;
    if (const std::string Where = MountsOfDevice(Mounts, Part); !Where.empty())
      Uses.push_back({TUseKind::Holder, "partition " + Child + " is mounted at " + Where, true});
    for (const std::string& Holder : ListDir(Base + "/" + Child + "/holders"))
      Uses.push_back({TUseKind::Holder, "partition " + Child + " is held by " + Holder, true});
  }
}

// Whether loop device Name (under /sys/block) is backed by the file Id.
bool LoopBackedBy(const TUsageRoots& Roots, const std::string& Name, const TVolumeIdentity& Id) {
  // sysfs appends " (deleted)" to the backing path once the file is unlinked; the suffix is cut so
  // that stat can still try the name.
  std::string Backing = ReadFirstLine(Roots.Sys + "/block/" + Name + "/loop/backing_file");
  const std::string Deleted = " (deleted)";
  if (Backing.size() > Deleted.size() &&
      Backing.compare(Backing.size() - Deleted.size(), Deleted.size(), Deleted) == 0)
    Backing.resize(Backing.size() - Deleted.size());
  struct stat Info {};
  // A match by device and inode through stat accepts the loop device without opening it.
  if (!Backing.empty() && ::stat(Backing.c_str(), &Info) == 0 && Id.Matches(Info)) return true;
  // The backing file may have been renamed or its name cut short: ask the
  // device for the backing inode itself.
  const int Fd = ::open((Roots.Dev + "/" + Name).c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return false;
  // LOOP_GET_STATUS64 reports the backing file's device and inode, which are compared with Id
  // directly; failing to open or query the device counts as not backed.
  loop_info64 Status{};
  const bool Got = ::ioctl(Fd, LOOP_GET_STATUS64, &Status) == 0;
  ::close(Fd);
  return Got && Status.lo_device == Id.Device && Status.lo_inode == Id.Inode;
}

void AddLoopDevices(const std::vector<TMount>& Mounts, const TUsageRoots& Roots, const TVolumeIdentity& Id,
                    std::vector<TVolumeUse>& Uses) {
  // Only entries named loop* that have a loop subdirectory are loop devices.
  for (const std::string& Name : ListDir(Roots.Sys + "/block")) {
    if (Name.rfind("loop", 0) != 0 || ::access((Roots.Sys + "/block/" + Name + "/loop").c_str(), F_OK) != 0)
      continue;
    if (!LoopBackedBy(Roots, Name, Id)) continue;
    const std::string Device = "/dev/" + Name;
    dev_t Number = 0;
    const bool Known = ParseDevice(ReadFirstLine(Roots.Sys + "/block/" + Name + "/dev"), Number);
    const std::string Where = Known ? MountsOfDevice(Mounts, Number) : "";
    // The loop use counts as Mounted only when the loop device itself is mounted, so a reading job
    // tolerates an unmounted one; holders and mounted partitions found next are Mounted
    // regardless.
    Uses.push_back({TUseKind::LoopDevice,
                    "loop device " + Device + (Where.empty() ? "" : " is mounted at " + Where),
                    !Where.empty()});
    if (Known) AddDeviceUsers(Mounts, Roots, Number, "loop device " + Device, Uses);
  }
}

void AddWriters(const TUsageRoots& Roots, const TVolumeIdentity& Id, std::vector<TVolumeUse>& Uses) {
  // Self of 0 means the real process id, so this process's own descriptors never make it a writer.
  const pid_t Self = Roots.Self ? Roots.Self : ::getpid();
  for (const std::string& Pid : ListDir(Roots.Proc)) {
    if (!IsNumber(Pid) || std::atol(Pid.c_str()) == Self) continue;
    const std::string Base = Roots.Proc + "/" + Pid;
    bool Writes = false;
    // Each descriptor is followed through stat, so a file opened under another link still matches;
    // a process is reported at most once, however many of its descriptors match.
    for (const std::string& Fd : ListDir(Base + "/fd")) {
      struct stat Info {};
      if (::stat((Base + "/fd/" + Fd).c_str(), &Info) != 0 || !Id.Matches(Info)) continue;
      std::ifstream In(Base + "/fdinfo/" + Fd);
      std::string Key, Value;
      while (In >> Key >> Value) {
        if (Key != "flags:") continue;
        // The fdinfo flags are octal; any access mode other than O_RDONLY, e.g. 02 for O_RDWR,
        // counts as writing.
        const long Flags = std::strtol(Value.c_str(), nullptr, 8);
        Writes = (Flags & O_ACCMODE) != O_RDONLY;
        break;
      }
      if (Writes) break;
    }
    // Writers carry Mounted false, so GuardVolume drops them for a reading job.
    if (Writes)
      Uses.push_back({TUseKind::Writer,
                      "process " + Pid + " (" + ReadFirstLine(Base + "/comm") + ") has it open for writing",
                      false});
  }
}

}  // namespace

// A block identity matches only a block special file with the same device number; a file identity
// matches only a regular file with the same file system and inode, so a hard link matches too.
bool TVolumeIdentity::Matches(const struct stat& Info) const {
  if (Block) return S_ISBLK(Info.st_mode) && Info.st_rdev == Rdev;
  return S_ISREG(Info.st_mode) && Info.st_dev == Device && Info.st_ino == Inode;
}

// stat follows symbolic links, so the identity is that of the final target; Out is filled even for
// other file types, and false is then returned.
bool IdentifyVolume(const std::string& Path, TVolumeIdentity& Out) {
  struct stat Info {};
  if (::stat(Path.c_str(), &Info) != 0) return false;
  Out = {};
  Out.Block = S_ISBLK(Info.st_mode);
  if (Out.Block) {
    Out.Rdev = Info.st_rdev;
  } else {
    Out.Device = Info.st_dev;
    Out.Inode = Info.st_ino;
  }
  return Out.Block || S_ISREG(Info.st_mode);
}

// Uses come in order: direct mounts, then holders or loop devices, then writing processes;
// DescribeUses keeps that order.
std::vector<TVolumeUse> FindVolumeUses(const TVolumeIdentity& Id, const TUsageRoots& Roots) {
  std::vector<TVolumeUse> Uses;
  const std::vector<TMount> Mounts = ReadMounts(Roots);
  for (const TMount& M : Mounts) {
    // A block volume matches a mount by device number; otherwise an absolute mount source is
    // stat'ed, which catches FUSE mounts of an image and sources named by another path. A source
    // that is not an absolute path, or that cannot be stat'ed, never matches.
    bool Same = Id.Block && M.Device == Id.Rdev;
    struct stat Info {};
    if (!Same && !M.Source.empty() && M.Source[0] == '/' && ::stat(M.Source.c_str(), &Info) == 0)
      Same = Id.Matches(Info);
    if (Same) Uses.push_back({TUseKind::Mounted, "mounted at " + M.Point + " (" + M.Type + ")", true});
  }
  // A block device may have holders and partitions; an image file may instead back loop devices.
  if (Id.Block)
    AddDeviceUsers(Mounts, Roots, Id.Rdev, "the device", Uses);
  else
    AddLoopDevices(Mounts, Roots, Id, Uses);
  AddWriters(Roots, Id, Uses);
  return Uses;
}

// Empty for no uses; otherwise each What joined with "; ".
std::string DescribeUses(const std::vector<TVolumeUse>& Uses) {
  std::string Text;
  for (const TVolumeUse& Use : Uses) {
    if (!Text.empty()) Text += "; ";
    Text += Use.What;
  }
  return Text;
}

TVolumeLock::~TVolumeLock() {
  Release();
}

// The moved-from object gives up the descriptor, so only one object ever closes it.
TVolumeLock::TVolumeLock(TVolumeLock&& Other) noexcept : Fd(Other.Fd) {
  Other.Fd = -1;
}

TVolumeLock& TVolumeLock::operator=(TVolumeLock&& Other) noexcept {
  if (this != &Other) {
    // The current lock is dropped before Other's is taken; self-assignment is skipped so the
    // descriptor is not closed.
    Release();
    Fd = Other.Fd;
    Other.Fd = -1;
  }
  return *this;
}

void TVolumeLock::Release() {
  if (Fd >= 0) ::close(Fd);  // closing the descriptor drops its lock
  Fd = -1;
}

bool TVolumeLock::Take(const std::string& Path, bool Exclusive, std::string& Why) {
  // Any lock already held is dropped first, so a failed Take leaves the object holding nothing.
  Release();
  // flock belongs to the open file description, so a second lock through
  // another letter or link fails even inside this process, and it does not
  // meet the record locks the NTFS library takes on its own descriptor.
  const int Descriptor = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (Descriptor < 0) {
    Why = "cannot open " + Path + ": " + std::strerror(errno);
    return false;
  }
  // LOCK_NB makes a conflicting lock fail at once with EWOULDBLOCK instead of waiting.
  if (::flock(Descriptor, (Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    const int Error = errno;
    ::close(Descriptor);
    // GuardVolume recognises contention by this "another job" prefix, so the wording must stay at
    // the start of Why.
    Why = Error == EWOULDBLOCK ? "another job holds the volume " + Path
                               : "cannot lock " + Path + ": " + std::strerror(Error);
    return false;
  }
  Fd = Descriptor;
  return true;
}

// A default TMoveCheck, with no refusal set, means the volume may be used; Moving selects the
// exclusive lock and the full list of uses.
TMoveCheck GuardVolume(const std::string& Path, bool Moving, TVolumeLock& Lock, const TUsageRoots& Roots) {
  TMoveCheck Check;
  TVolumeIdentity Id;
  if (!IdentifyVolume(Path, Id)) return Check;  // the back end reports what is wrong with the path
  std::string Why;
  if (!Lock.Take(Path, Moving, Why)) {
    // A target that cannot even be opened is the back end's to report.
    if (Why.rfind("another job", 0) == 0) Check = {TMoveRefusal::Busy, Why};
    return Check;
  }
  std::vector<TVolumeUse> Uses = FindVolumeUses(Id, Roots);
  // A reading job keeps only uses with Mounted set; e.g. a process writing the image is ignored,
  // but a mount is not.
  if (!Moving) std::erase_if(Uses, [](const TVolumeUse& Use) { return !Use.Mounted; });
  if (!Uses.empty()) {
    // On refusal the lock is dropped, so no job holds a volume it will not use.
    Lock.Release();
    Check = {TMoveRefusal::InUse, Path + " is in use: " + DescribeUses(Uses)};
  }
  return Check;
}
