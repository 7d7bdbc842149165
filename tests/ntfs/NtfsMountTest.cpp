// What the back end refuses to mount, and the boot-sector check.

#include <gtest/gtest.h>

#include <filesystem>

#include "ntfs/NtfsTestUtil.h"
#include "platform/ntfs/TNtfsImageWriter.h"
#include "platform/ntfs/TNtfsVolume.h"
#include "testutil/TTempDir.h"

namespace {

TEST(NtfsMount, RefusesWhatIsNoNtfsVolume) {
  TTempDir Dir;
  const std::string Image = Dir.File("ntfs.img");
  // A freshly formatted image is the one case that must pass both the boot-sector check and the
  // mount.
  TNtfsImageWriter::Format(Image, 8u << 20);
  // A megabyte of zeros has no boot sector, "NTFS" is a four-byte file far too short to hold one,
  // and missing.img is never created.
  Dir.Write("zeros.img", std::string(1 << 20, '\0'));
  Dir.Write("short.img", "NTFS");
  EXPECT_TRUE(LooksLikeNtfs(Image));
  for (const std::string& Path : {Dir.File("zeros.img"), Dir.File("short.img"), Dir.File("missing.img")}) {
    EXPECT_FALSE(LooksLikeNtfs(Path)) << Path;
    TNtfsVolume Volume('X', Path);
    EXPECT_FALSE(Volume.Mounted()) << Path;
    // Each refusal must carry a reason, so callers can report why the image did not mount.
    EXPECT_FALSE(Volume.MountError().empty());
    // An unmounted back end answers every request with a failure.
    EXPECT_EQ(Volume.OpenVolume("\\\\.\\X:"), INVALID_HANDLE_VALUE);
    std::string Label, FileSystem;
    EXPECT_NE(Volume.GetVolumeInformation("X:\\", Label, FileSystem), ERROR_SUCCESS);
    EXPECT_EQ(Volume.CreateFile("X:\\a", GENERIC_READ, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS),
              INVALID_HANDLE_VALUE);
  }
  TNtfsVolume Volume('X', Image);
  EXPECT_TRUE(Volume.Mounted()) << Volume.MountError();
}

TEST(NtfsMount, RefusesAVolumeMountedElsewhere) {
  TTempDir Dir;
  const std::string Image = Dir.File("mounted.img");
  TNtfsImageWriter::Format(Image, 8u << 20);
  const std::string Point = Dir.File("mnt");
  std::filesystem::create_directory(Point);
  int Status = 0;
  // This is a read-only FUSE mount by ntfs-3g. Where it cannot run, the test is skipped rather
  // than failed.
  RunCommand("ntfs-3g -o ro " + Quoted(Image) + " " + Quoted(Point) + " 2>&1", &Status);
  if (Status != 0) GTEST_SKIP() << "no FUSE mount available here";
  {
    TNtfsVolume Volume('X', Image);
    EXPECT_FALSE(Volume.Mounted());
    // The refusal must give the live mount as its reason: the message has to contain "mounted".
    EXPECT_NE(Volume.MountError().find("mounted"), std::string::npos) << Volume.MountError();
  }
  // fusermount is tried first and umount is the fallback. Once unmounted, the same image must
  // mount, which ties the earlier refusal to the mount.
  RunCommand("fusermount -u " + Quoted(Point) + " 2>/dev/null || umount " + Quoted(Point), &Status);
  ASSERT_EQ(Status, 0) << "could not unmount " << Point;
  TNtfsVolume Volume('X', Image);
  EXPECT_TRUE(Volume.Mounted()) << Volume.MountError();
}

}  // namespace
