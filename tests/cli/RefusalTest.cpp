// The ways to lose data that a moving job must refuse, reproduced as a user
// meets them with twdv on images made by the peer tools: a second job on the
// same volume, a volume mounted through a loop device, FUSE or a hard link, a
// damaged volume and a read-only image. Each shows the refusal, its exit code
// and message, and every file intact afterwards through the peer readers.
// Loop devices, FUSE and bind mounts are skipped where the machine refuses them.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/fat/TFatImageMaker.h"
#include "platform/fat/TFatVolume.h"
#include "platform/ntfs/TNtfsGenerator.h"
#include "platform/ntfs/TNtfsLib.h"
#include "testutil/TTempDir.h"

namespace fs = std::filesystem;

namespace {

std::string Quote(const std::string& Text) {
  std::string Out = "'";
  for (char C : Text) Out += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Out + "'";
}

std::string Slurp(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

// Exit status of a shell command; its output (both streams) in Output.
int Shell(const std::string& Command, std::string* Output = nullptr) {
  const std::string File =
      fs::temp_directory_path() / ("twdv-refusal-" + std::to_string(::getpid()) + ".out");
  const int Status = std::system((Command + " >" + Quote(File) + " 2>&1").c_str());
  if (Output) *Output = Slurp(File);
  fs::remove(File);
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

struct TRun {
  int Code = -1;
  std::string Out, Err;
};

class RefusalTest : public ::testing::Test {
 protected:
  // twdv with Args; jobs run with --quiet.
  TRun Twdv(std::string Args) {
    if (Args.rfind("drive ", 0) != 0) Args += " --quiet";
    const std::string Out = Dir.File("out.txt"), Err = Dir.File("err.txt");
    const std::string Command =
        "TWDV_APP_DIR=" + Quote(Dir.Path().string()) + " ASAN_OPTIONS=detect_leaks=1 " +
        Quote(std::string(TWDV_BINARY_DIR) + "/twdv") + " " + Args + " >" + Quote(Out) + " 2>" + Quote(Err);
    const int Status = std::system(Command.c_str());
    return {WIFEXITED(Status) ? WEXITSTATUS(Status) : -1, Slurp(Out), Slurp(Err)};
  }

  std::string MakeFat(int Bits = 16) {
    const std::string Image = Dir.File("fat.img");
    TFatImageOptions O;
    O.Out = Image;
    O.Seed = 3;
    O.Size = Bits == 32 ? 40 << 20 : 16 << 20;
    O.FatBits = Bits;
    O.Files = 60;
    O.Folders = 8;
    O.FragmentedPercent = 40;
    O.MaxFileSize = 24 << 10;
    std::string Why;
    EXPECT_TRUE(MakeFatImage(O, FatFiles, Why)) << Why;
    return Image;
  }
  // Every file reads back through mcopy as made, and fsck.fat -n is clean.
  void ExpectFatIntact(const std::string& Image) {
    std::string Report;
    EXPECT_TRUE(FsckClean(Image, Report)) << Report;
    for (const auto& Entry : FatFiles) {
      if (Entry.Folder) continue;
      std::string Bytes;
      ASSERT_TRUE(ReadWithMcopy(Image, Entry.Path, Bytes)) << Entry.Path;
      EXPECT_EQ(ContentChecksum(Bytes), Entry.Checksum) << Entry.Path;
    }
  }

  std::string MakeNtfs() {
    const std::string Image = Dir.File("ntfs.img");
    TNtfsGenOptions O;
    O.Out = Image;
    O.Seed = 5;
    O.Size = 24u << 20;
    O.Files = 60;
    O.Folders = 6;
    O.FragmentedPercent = 40;
    O.LargeFolders = 1;
    O.LargeFolderEntries = 40;
    O.MaxFileClusters = 12;
    NtfsFiles = GenerateNtfsImage(O).FilePaths;
    NtfsSums = NtfsChecksums(Image);
    return Image;
  }
  // Checksums of every file through ntfscat.
  std::map<std::string, std::string> NtfsChecksums(const std::string& Image) {
    std::map<std::string, std::string> Sums;
    for (std::string Path : NtfsFiles) {
      std::replace(Path.begin(), Path.end(), '\\', '/');
      std::string Sum;
      EXPECT_EQ(Shell("ntfscat " + Quote(Image) + " " + Quote("/" + Path) + " | cksum", &Sum), 0) << Path;
      Sums[Path] = Sum;
    }
    return Sums;
  }
  void ExpectNtfsIntact(const std::string& Image) {
    EXPECT_EQ(NtfsChecksums(Image), NtfsSums);
    std::string Report;
    EXPECT_EQ(Shell("ntfsfix -n " + Quote(Image), &Report), 0) << Report;
  }

  // A folder to mount on, unmounted (and its loop device detached) at the end.
  std::string MountPoint() {
    const std::string Point = Dir.File("mnt");
    fs::create_directories(Point);
    Cleanups.push_back("umount " + Quote(Point) + " 2>/dev/null || fusermount -u " + Quote(Point));
    return Point;
  }
  // A loop device on Image; empty (and the test skipped) when the machine has none to give.
  std::string AttachLoop(const std::string& Image) {
    std::string Device;
    if (Shell("losetup -f --show " + Quote(Image), &Device) != 0) return "";
    Device.erase(Device.find_last_not_of("\n") + 1);
    Cleanups.push_back("losetup -d " + Device);
    return Device;
  }
  void TearDown() override { Finish(); }
  void Finish() {
    for (auto It = Cleanups.rbegin(); It != Cleanups.rend(); ++It) Shell(*It);
    Cleanups.clear();
  }

  TTempDir Dir;
  std::vector<TFatImageEntry> FatFiles;
  std::vector<std::string> NtfsFiles;
  std::map<std::string, std::string> NtfsSums;
  std::vector<std::string> Cleanups;
};

TEST_F(RefusalTest, TwoJobsOnOneFatVolumeByTwoLetters) {
  const std::string Image = MakeFat();
  fs::create_hard_link(Image, Dir.File("same.img"));
  ASSERT_EQ(Twdv("drive add B " + Quote(Image)).Code, 0);
  ASSERT_EQ(Twdv("drive add C " + Quote(Dir.File("same.img"))).Code, 0);
  {
    // A job of ours holds the volume (the desktop program, say) while twdv starts one.
    TFatVolume Holder('Z', Image);
    ASSERT_EQ(Holder.OpenError(), ERROR_SUCCESS) << Holder.OpenErrorText();
    for (const char* Job : {"defrag C", "optimize B", "analyze C"}) {
      const TRun Second = Twdv(Job);
      EXPECT_EQ(Second.Code, 5) << Job << ": " << Second.Err;
      EXPECT_NE(Second.Err.find("another job holds the volume"), std::string::npos) << Second.Err;
      EXPECT_EQ(Second.Out, "") << Job;
    }
  }
  // Two jobs started together: one may run while the other is refused, or they
  // may follow each other; the volume stays whole either way.
  const std::string Bin = Quote(std::string(TWDV_BINARY_DIR) + "/twdv");
  const std::string Env = "TWDV_APP_DIR=" + Quote(Dir.Path().string()) + " ";
  std::string Codes;
  Shell("(" + Env + Bin + " defrag B --quiet >/dev/null 2>&1; echo $? >" + Quote(Dir.File("b.code")) +
        ") & " + Env + Bin + " defrag C --quiet >/dev/null 2>&1; echo $? >" + Quote(Dir.File("c.code")) +
        "; wait");
  for (const char* Code : {"b.code", "c.code"}) {
    const std::string Text = Slurp(Dir.File(Code));
    EXPECT_TRUE(Text == "0\n" || Text == "5\n") << Code << ": " << Text;
  }
  ExpectFatIntact(Image);
}

TEST_F(RefusalTest, NtfsMountedThroughALoopDevice) {
  if (Shell("command -v ntfs-3g") != 0) GTEST_SKIP() << "ntfs-3g is not installed";
  const std::string Image = MakeNtfs();
  const std::string Device = AttachLoop(Image);
  if (Device.empty()) GTEST_SKIP() << "no loop device can be attached here (losetup refused)";
  TRun Run = Twdv("defrag " + Quote(Image));
  EXPECT_EQ(Run.Code, 6) << Run.Err;
  EXPECT_NE(Run.Err.find("loop device " + Device), std::string::npos) << Run.Err;
  const std::string Point = MountPoint();
  if (Shell("ntfs-3g " + Device + " " + Quote(Point)) != 0)
    GTEST_SKIP() << "FUSE mounts are not allowed here";
  Run = Twdv("optimize " + Quote(Image));
  EXPECT_EQ(Run.Code, 6) << Run.Err;
  EXPECT_NE(Run.Err.find("loop device " + Device + " is mounted at " + Point), std::string::npos) << Run.Err;
  // The mount goes on writing; nothing of ours was moved under it.
  ASSERT_EQ(Shell("cp " + Quote(Image) + " /dev/null && echo late >" + Quote(Point + "/late.txt")), 0);
  Finish();
  NtfsSums["late.txt"] = "";
  NtfsFiles.push_back("late.txt");
  std::map<std::string, std::string> After = NtfsChecksums(Image);
  EXPECT_NE(After["late.txt"], "");
  After["late.txt"] = "";
  EXPECT_EQ(After, NtfsSums);
}

TEST_F(RefusalTest, NtfsMountedByFuseAndNamedByAHardLink) {
  if (Shell("command -v ntfs-3g") != 0) GTEST_SKIP() << "ntfs-3g is not installed";
  const std::string Image = MakeNtfs();
  const std::string Link = Dir.File("link.img");
  fs::create_hard_link(Image, Link);
  const std::string Point = MountPoint();
  if (Shell("ntfs-3g " + Quote(Image) + " " + Quote(Point)) != 0)
    GTEST_SKIP() << "FUSE mounts are not allowed here";
  for (const char* Job : {"defrag", "analyze"}) {
    const TRun Run = Twdv(std::string(Job) + " " + Quote(Link));
    EXPECT_EQ(Run.Code, 6) << Job << ": " << Run.Err;
    EXPECT_NE(Run.Err.find("mounted at " + Point), std::string::npos) << Run.Err;
  }
  Finish();
  ExpectNtfsIntact(Image);
}

TEST_F(RefusalTest, FatMountedByFuseForWriting) {
  if (Shell("command -v fusefat") != 0) GTEST_SKIP() << "fusefat is not installed";
  const std::string Image = MakeFat();
  const std::string Point = MountPoint();
  if (Shell("fusefat -o rw+ " + Quote(Image) + " " + Quote(Point)) != 0)
    GTEST_SKIP() << "FUSE mounts are not allowed here";
  const TRun Run = Twdv("defrag " + Quote(Image));
  EXPECT_EQ(Run.Code, 6) << Run.Err;
  EXPECT_NE(Run.Err.find("(fusefat) has it open for writing"), std::string::npos) << Run.Err;
  Finish();
  ExpectFatIntact(Image);
}

TEST_F(RefusalTest, DamagedVolumesAreAnalysedButNeverMoved) {
  struct TCase {
    const char* Why;
    bool Ntfs;
    std::function<void(const std::string&)> Damage;
    const char* Checker;
  };
  const std::vector<TCase> Cases = {
      {"cross-linked FAT chains", false,
       [&](const std::string& Image) {
         TFatGeometry Geo;
         std::vector<std::uint32_t> A, B;
         {
           TFatVolume Fat('Z', Image);
           Geo = Fat.Geometry();
           for (const auto& Entry : FatFiles) {
             if (Entry.Folder) continue;
             auto Chain = Fat.ChainOf(Entry.Path);
             if (Chain.size() >= 2) (A.empty() ? A : B) = Chain;
             if (!B.empty()) break;
           }
         }
         ASSERT_FALSE(B.empty());
         std::fstream File(Image, std::ios::binary | std::ios::in | std::ios::out);
         std::vector<std::uint8_t> Table(Geo.FatBytes);
         for (std::uint32_t K = 0; K < Geo.NumberOfFats; ++K) {
           File.seekg(static_cast<std::streamoff>(Geo.FatOffset + K * Geo.FatBytes));
           File.read(reinterpret_cast<char*>(Table.data()), static_cast<std::streamsize>(Table.size()));
           SetFatEntry(Table.data(), Table.size(), Geo.Type, A.back(), B[1]);
           File.seekp(static_cast<std::streamoff>(Geo.FatOffset + K * Geo.FatBytes));
           File.write(reinterpret_cast<const char*>(Table.data()),
                      static_cast<std::streamsize>(Table.size()));
         }
       },
       "fsck.fat"},
      {"NTFS clusters in use marked free in $Bitmap", true,
       [](const std::string& Image) {
         ntfs_volume* Vol = ntfs_mount(Image.c_str(), NTFS_MNT_NONE);
         ASSERT_NE(Vol, nullptr);
         ntfs_inode* Mft = ntfs_inode_open(Vol, FILE_MFT);
         ntfs_attr* Data = Mft ? ntfs_attr_open(Mft, AT_DATA, AT_UNNAMED, 0) : nullptr;
         // The MFT's last cluster: the records of the files just made live there.
         if (Data && ntfs_attr_map_whole_runlist(Data) == 0) {
           const runlist_element* Rl = Data->rl;
           while (Rl[1].length) ++Rl;
           ntfs_bitmap_clear_run(Vol->lcnbmp_na, Rl->lcn + Rl->length - 1, 1);
         }
         if (Data) ntfs_attr_close(Data);
         if (Mft) ntfs_inode_close(Mft);
         ntfs_umount(Vol, FALSE);
       },
       "ntfsfix"},
      {"an NTFS volume marked dirty", true,
       [](const std::string& Image) {
         ntfs_volume* Vol = ntfs_mount(Image.c_str(), NTFS_MNT_NONE);
         ASSERT_NE(Vol, nullptr);
         ntfs_volume_write_flags(Vol, Vol->flags | VOLUME_IS_DIRTY);
         ntfs_umount(Vol, FALSE);
       },
       "dirty"},
  };
  for (const TCase& Case : Cases) {
    const std::string Image = Case.Ntfs ? MakeNtfs() : MakeFat();
    Case.Damage(Image);
    const std::string Damaged = Slurp(Image);
    const TRun Run = Twdv("defrag " + Quote(Image));
    EXPECT_EQ(Run.Code, 7) << Case.Why << ": " << Run.Err;
    EXPECT_NE(Run.Err.find("nothing was moved"), std::string::npos) << Case.Why << ": " << Run.Err;
    EXPECT_NE(Run.Err.find(Case.Checker), std::string::npos) << Case.Why << ": " << Run.Err;
    EXPECT_NE(Run.Out.find("analysed, nothing moved"), std::string::npos) << Case.Why << ": " << Run.Out;
    EXPECT_TRUE(Slurp(Image) == Damaged) << Case.Why << ": the image was written";
  }
}

TEST_F(RefusalTest, ReadOnlyImagesAreAnalysedButNeverMoved) {
  const std::string Fat = MakeFat(32), Ntfs = MakeNtfs();
  const std::string Point = MountPoint();
  if (Shell("mount --bind " + Quote(Dir.Path().string()) + " " + Quote(Point) +
            " && mount -o remount,bind,ro " + Quote(Point)) != 0)
    GTEST_SKIP() << "read-only bind mounts are not allowed here";
  for (const std::string Name : {"fat.img", "ntfs.img"}) {
    const std::string Image = Point + "/" + Name;
    TRun Run = Twdv("defrag " + Quote(Image));
    EXPECT_EQ(Run.Code, 8) << Name << ": " << Run.Err;
    EXPECT_NE(Run.Err.find("can only be read"), std::string::npos) << Run.Err;
    EXPECT_EQ(Run.Out, "") << Name;
    Run = Twdv("analyze " + Quote(Image));
    EXPECT_EQ(Run.Code, 0) << Name << ": " << Run.Err;
    EXPECT_NE(Run.Out.find("done"), std::string::npos) << Run.Out;
  }
  Finish();
  ExpectFatIntact(Fat);
  ExpectNtfsIntact(Ntfs);
}

}  // namespace
