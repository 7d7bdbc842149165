// Who else uses a volume, read from made-up /proc and /sys trees that point at
// real files, and the lock that keeps a second job off a volume whatever name
// it is given.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>

#include "platform/linux/TVolumeGuard.h"
#include "testutil/TTempDir.h"

namespace fs = std::filesystem;

namespace {

// The fixture provides one image reachable by its own name, a hard link and a symbolic link, plus
// an unrelated image. It also builds empty made-up proc, sys and dev trees, and pid 1000 stands
// for the current process.
class VolumeGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Image = Dir.File("v.img");
    Dir.Write("v.img", std::string(4096, '\0'));
    fs::create_hard_link(Image, Dir.File("hard.img"));
    fs::create_symlink(Image, Dir.File("soft.img"));
    Dir.Write("other.img", std::string(4096, '\0'));
    Roots.Proc = Dir.File("proc");
    Roots.Sys = Dir.File("sys");
    Roots.Dev = Dir.File("dev");
    Roots.Self = 1000;
    fs::create_directories(Roots.Proc + "/self");
    fs::create_directories(Roots.Sys + "/block");
    fs::create_directories(Roots.Dev);
    Mounts("");
    // Every lookup compares against Id, so a failure here makes the rest of the test meaningless.
    ASSERT_TRUE(IdentifyVolume(Image, Id));
  }
  // Each call replaces the whole mountinfo. SetUp writes an empty one, so each test starts with no
  // mounts.
  void Mounts(const std::string& Lines) { Write(Roots.Proc + "/self/mountinfo", Lines); }
  static void Write(const std::string& Path, const std::string& Text) {
    fs::create_directories(fs::path(Path).parent_path());
    // The temporary stream is flushed and closed at the end of the statement, before anything
    // reads the file.
    std::ofstream(Path) << Text;
  }
  // A process of the made-up /proc with one open file and its open flags (octal text).
  void Process(int Pid, const std::string& Comm, const std::string& Target, const std::string& Flags) {
    // Builds /proc/<pid>/fd/4 as a symbolic link to Target, with a matching fdinfo entry holding
    // the flags, and a comm file holding the name.
    const std::string Base = Roots.Proc + "/" + std::to_string(Pid);
    fs::create_directories(Base + "/fd");
    fs::create_symlink(Target, Base + "/fd/4");
    // The low two octal digits carry the access mode: 0 read-only, 1 write-only, 2 read-write. The
    // tests treat 1 and 2 as open for writing.
    Write(Base + "/fdinfo/4", "pos:\t0\nflags:\t" + Flags + "\nmnt_id:\t27\n");
    Write(Base + "/comm", Comm + "\n");
  }
  void Loop(const std::string& Name, const std::string& Backing, const std::string& Device) {
    // A loop device appears as a backing_file under /sys/block/<name>/loop and its major:minor in
    // the dev file.
    Write(Roots.Sys + "/block/" + Name + "/loop/backing_file", Backing + "\n");
    Write(Roots.Sys + "/block/" + Name + "/dev", Device + "\n");
  }
  // Gives the empty string when nothing uses the volume.
  std::string Uses() { return DescribeUses(FindVolumeUses(Id, Roots)); }

  TTempDir Dir;
  std::string Image;
  TUsageRoots Roots;
  TVolumeIdentity Id;
};

TEST_F(VolumeGuardTest, NothingUsesAnIdleImage) {
  // The current process is left out even though it writes, and the reader is allowed. Every other
  // use in this test points at the other image.
  Process(1000, "twdv", Image, "0100002");       // this process: left out
  Process(1200, "sha256sum", Image, "0100000");  // a reader: allowed
  Process(1300, "cp", Dir.File("other.img"), "0100002");
  Loop("loop1", Dir.File("other.img"), "7:1");
  Mounts("45 27 0:40 / /mnt/o rw,relatime - fuse " + Dir.File("other.img") + " rw\n");
  EXPECT_EQ(Uses(), "");
}

TEST_F(VolumeGuardTest, EveryRouteToTheImageIsFound) {
  // A FUSE mount through the hard link, a loop device through the symbolic link
  // (mounted, and held by a device mapper), and a writer through the image's own name.
  Mounts("45 27 0:40 / /mnt/a\\040b rw,relatime - fuse " + Dir.File("hard.img") +
         " rw\n46 27 7:3 / /mnt/loop rw - fuseblk /dev/loop3 rw\n");
  Loop("loop3", Dir.File("soft.img"), "7:3");
  // A holders entry under the loop device's major:minor reports that device as held by dm-2.
  fs::create_directories(Roots.Sys + "/dev/block/7:3/holders/dm-2");
  Process(1400, "fusefat", Image, "0100002");
  Process(1401, "dd", Dir.File("hard.img"), "0100001");
  const auto Found = FindVolumeUses(Id, Roots);
  // Mounts come first, then the loop device's mount and holder, then the processes in pid order.
  // All the entries are joined with "; ".
  EXPECT_EQ(DescribeUses(Found),
            "mounted at /mnt/a b (fuse); loop device /dev/loop3 is mounted at /mnt/loop (fuseblk); "
            "loop device /dev/loop3 is held by dm-2; process 1400 (fusefat) has it open for writing; "
            "process 1401 (dd) has it open for writing");
}

// A block device identity is built directly with rdev 8:16, without any file. Its partitions are
// subfolders holding a partition file, and each one's dev gives the number that mountinfo is
// matched against.
TEST_F(VolumeGuardTest, ABlockDeviceHeldOrWithAMountedPartition) {
  TVolumeIdentity Disk;
  Disk.Block = true;
  Disk.Rdev = makedev(8, 16);
  fs::create_directories(Roots.Sys + "/dev/block/8:16/holders/md0");
  Write(Roots.Sys + "/dev/block/8:16/sdb1/partition", "1\n");
  Write(Roots.Sys + "/dev/block/8:16/sdb1/dev", "8:17\n");
  Write(Roots.Sys + "/dev/block/8:16/sdb2/partition", "2\n");
  Write(Roots.Sys + "/dev/block/8:16/sdb2/dev", "8:18\n");
  // 8:17 is reported as partition sdb1, while 8:16 is a mount of the whole device.
  Mounts("50 27 8:17 / /media/usb rw - vfat /dev/sdb1 rw\n51 27 8:16 / /whole rw - vfat /dev/sdb rw\n");
  EXPECT_EQ(
      DescribeUses(FindVolumeUses(Disk, Roots)),
      "mounted at /whole (vfat); the device is held by md0; partition sdb1 is mounted at /media/usb (vfat)");
}

// A job that does not move data ignores writers but not mounts. A refused guard leaves the lock
// not held.
TEST_F(VolumeGuardTest, ReadingJobsMindOnlyMounts) {
  Process(1400, "fusefat", Image, "0100002");
  TVolumeLock Lock;
  EXPECT_TRUE(GuardVolume(Image, false, Lock, Roots).Ok());
  // Released so the same lock object can be taken again by the moving job.
  Lock.Release();
  const TMoveCheck Moving = GuardVolume(Image, true, Lock, Roots);
  EXPECT_EQ(Moving.Refusal, TMoveRefusal::InUse);
  EXPECT_EQ(Moving.Message, Image + " is in use: process 1400 (fusefat) has it open for writing");
  EXPECT_FALSE(Lock.Held());
  Mounts("45 27 0:40 / /mnt/a rw - fuse " + Image + " rw\n");
  EXPECT_EQ(GuardVolume(Image, false, Lock, Roots).Refusal, TMoveRefusal::InUse);
}

TEST_F(VolumeGuardTest, OneJobPerVolumeWhateverItsName) {
  struct TCase {
    const char* First;
    bool FirstExclusive;
    const char* Second;
    bool SecondExclusive;
    bool SecondGetsIt;
  };
  // An exclusive lock on either side conflicts whatever name reaches the same file, two shared
  // locks coexist, and a different image is never blocked.
  const std::vector<TCase> Cases = {
      {"v.img", true, "hard.img", true, false},     {"v.img", true, "soft.img", false, false},
      {"soft.img", false, "hard.img", true, false}, {"v.img", false, "hard.img", false, true},
      {"v.img", true, "other.img", true, true},
  };
  for (const TCase& Case : Cases) {
    TVolumeLock First, Second;
    std::string Why;
    ASSERT_TRUE(First.Take(Dir.File(Case.First), Case.FirstExclusive, Why)) << Why;
    EXPECT_EQ(Second.Take(Dir.File(Case.Second), Case.SecondExclusive, Why), Case.SecondGetsIt)
        << Case.First << " then " << Case.Second;
    if (!Case.SecondGetsIt) {
      // The message names the path the second job asked for, not the one the first job used.
      EXPECT_EQ(Why, "another job holds the volume " + Dir.File(Case.Second));
    }
    First.Release();
    // Once the first lock is released, the second job can take the volume exclusively, whatever it
    // already held.
    EXPECT_TRUE(Second.Take(Dir.File(Case.Second), true, Why)) << "after the first job ended: " << Why;
  }
  // A second job through the guard is refused as busy.
  TVolumeLock Held, Other;
  ASSERT_TRUE(GuardVolume(Image, true, Held, Roots).Ok());
  // An actual lock held on the volume is reported as Busy, not as InUse.
  EXPECT_EQ(GuardVolume(Dir.File("hard.img"), false, Other, Roots).Refusal, TMoveRefusal::Busy);
}

}  // namespace
