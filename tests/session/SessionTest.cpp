// Log-off and power-off through a mock logind on a private bus, the user's
// folders, and the cleaning of the temporary folder in temporary folders.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/linux/TWLogind.h"
#include "session/TPrivateLogind.h"
#include "system/TWunit_Session.h"
#include "testutil/TTempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sets environment variables for one test and puts them back after it.
class TEnvironment {
 public:
  // Restores in reverse order, so a variable set twice ends with the value it had before the first
  // Set. For example, with TMPDIR first unset, Set("TMPDIR","a") then Set("TMPDIR","b") saves
  // {unset, "a"}. Undoing the second entry sets "a", and undoing the first unsets it.
  ~TEnvironment() {
    for (auto It = Saved.rbegin(); It != Saved.rend(); ++It) {
      if (It->second)
        ::setenv(It->first.c_str(), It->second->c_str(), 1);
      else
        ::unsetenv(It->first.c_str());
    }
  }
  // Records the current value, or nullopt when the variable is unset, before changing it. A
  // nullopt Value unsets the variable.
  void Set(const std::string& Name, const std::optional<std::string>& Value) {
    const char* Old = std::getenv(Name.c_str());
    Saved.emplace_back(Name, Old ? std::optional<std::string>(Old) : std::nullopt);
    if (Value)
      ::setenv(Name.c_str(), Value->c_str(), 1);
    else
      ::unsetenv(Name.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> Saved;
};

// Takes the place of the real session through SetSession. It records the flags of each
// ExitWindowsEx call, requires a reason of 0 and returns Answer.
class TRecordingSession : public ISession {
 public:
  bool ExitWindowsEx(std::uint32_t Flags, std::uint32_t Reason) override {
    Calls.push_back(Flags);
    EXPECT_EQ(Reason, 0u);
    return Answer;
  }
  std::vector<std::uint32_t> Calls;
  bool Answer = true;
};

// Fixes the flag value of each form: non-forced log-off 0, forced log-off 4, non-forced power-off
// 8, forced power-off 12. The false Answer on the last call shows that the session's result is
// passed through. The recorder is uninstalled before the check, so a failing check does not leave
// it installed.
TEST(ShutdownTest, FlagsOfTheFourForms) {
  TRecordingSession Recorder;
  SetSession(&Recorder);
  EXPECT_TRUE(TWShutdown::LogOff(true));
  EXPECT_TRUE(TWShutdown::LogOff(false));
  EXPECT_TRUE(TWShutdown::PowerOff(true));
  Recorder.Answer = false;
  EXPECT_FALSE(TWShutdown::PowerOff(false));
  SetSession(nullptr);
  EXPECT_EQ(Recorder.Calls, (std::vector<std::uint32_t>{0, 4, 8, 12}));
}

// Members are built in declaration order. The bus and mock start first, the environment saver
// comes next, and the client connects to Logind.Address() last. Destruction runs the other way
// round. SetUp skips every test when the private bus or the mock did not come up.
class LogindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Logind.Failure().empty()) GTEST_SKIP() << Logind.Failure();
    // Even a call that went to "the system bus" would reach the mock.
    Environment.Set("DBUS_SYSTEM_BUS_ADDRESS", Logind.Address());
    SetSession(&Client);
  }
  void TearDown() override { SetSession(nullptr); }
  // The methods called on the manager object, oldest first.
  std::vector<std::string> ManagerCalls() { return Logind.Calls("/org/freedesktop/login1"); }
  long PowerOffs() {
    const auto Calls = ManagerCalls();
    return std::count(Calls.begin(), Calls.end(), "PowerOff");
  }

  TPrivateLogind Logind;
  TEnvironment Environment;
  TLogindSession Client{Logind.Address()};
};

TEST_F(LogindTest, PowerOffForcedAndSafe) {
  // The forced form goes straight to PowerOff, the safe one looks at the inhibitors first.
  EXPECT_TRUE(TWShutdown::PowerOff(false));
  EXPECT_TRUE(TWShutdown::PowerOff(true));
  // The forced form, PowerOff(false), leaves a single PowerOff. The non-forced form,
  // PowerOff(true), leaves ListInhibitors followed by PowerOff.
  EXPECT_EQ(ManagerCalls(), (std::vector<std::string>{"PowerOff", "ListInhibitors", "PowerOff"}));

  // A program that blocks shutdown stops the safe forms only.
  const int Held = Logind.Inhibit("sleep:shutdown", "block");
  // A negative descriptor means the mock refused the inhibitor.
  ASSERT_GE(Held, 0);
  EXPECT_FALSE(TWShutdown::PowerOff(true));
  ASSERT_FALSE(Logind.AddSession("c1").empty());
  Environment.Set("XDG_SESSION_ID", "c1");
  EXPECT_FALSE(TWShutdown::LogOff(true));
  // The refused log-off never reaches the session object: no Terminate was called on c1.
  EXPECT_TRUE(Logind.Calls("/org/freedesktop/login1/session/c1").empty());
  // Still only the two PowerOffs of the first block: the refused forms did not call it.
  EXPECT_EQ(PowerOffs(), 2);
  EXPECT_TRUE(TWShutdown::PowerOff(false));
  EXPECT_EQ(PowerOffs(), 3);
  ::close(Held);

  // A delay inhibitor and a block on sleep alone do not stop it.
  const int Delay = Logind.Inhibit("shutdown", "delay");
  const int Sleep = Logind.Inhibit("sleep", "block");
  // The mock drops the closed inhibitor on its own time.
  for (int Try = 0; Try < 40 && !TWShutdown::PowerOff(true); ++Try) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(PowerOffs(), 4);
  ::close(Delay);
  ::close(Sleep);
}

// Log-off terminates only the session named by XDG_SESSION_ID, in both forms, and never powers
// off.
TEST_F(LogindTest, LogOffEndsOwnSession) {
  const std::string Other = Logind.AddSession("c1");
  const std::string Own = Logind.AddSession("c2");
  ASSERT_FALSE(Own.empty());
  Environment.Set("XDG_SESSION_ID", "c2");
  EXPECT_TRUE(TWShutdown::LogOff(false));
  EXPECT_TRUE(TWShutdown::LogOff(true));
  EXPECT_EQ(Logind.Calls(Own), (std::vector<std::string>{"Terminate", "Terminate"}));
  EXPECT_TRUE(Logind.Calls(Other).empty());
  EXPECT_EQ(PowerOffs(), 0);
}

TEST_F(LogindTest, RefusalsAreFalse) {
  // No session of ours that logind knows.
  Environment.Set("XDG_SESSION_ID", std::nullopt);
  EXPECT_FALSE(TWShutdown::LogOff(false));
  // No logind at all.
  TLogindSession Nowhere("unix:path=/nonexistent/bus");
  SetSession(&Nowhere);
  EXPECT_FALSE(TWShutdown::PowerOff(false));
  EXPECT_FALSE(TWShutdown::LogOff(false));
  EXPECT_EQ(PowerOffs(), 0);
}

// A %NAME% pair is replaced when the variable is set, even to an empty value. An unset name stays
// as written, and a lone '%' or "%%" is left alone.
TEST(FoldersTest, ExpandVariables) {
  TEnvironment Environment;
  Environment.Set("TWDV_A", "alpha");
  Environment.Set("TWDV_EMPTY", "");
  Environment.Set("TWDV_UNSET", std::nullopt);
  const std::vector<std::pair<std::string, std::string>> Cases = {
      {"%TWDV_A%", "alpha"},
      {"x%TWDV_A%y%TWDV_A%", "xalphayalpha"},
      {"%TWDV_UNSET%", "%TWDV_UNSET%"},
      {"%TWDV_EMPTY%/tmp", "/tmp"},
      {"100% sure", "100% sure"},
      {"%%", "%%"},
      {"", ""},
  };
  for (const auto& [Text, Expanded] : Cases)
    EXPECT_EQ(TWWindowsEnvironment::ExpandVariables(Text), Expanded) << Text;
}

// The candidates are TMPDIR, TMP, TEMP, then HOME. An empty value or a folder that does not exist
// is skipped, and the result ends in '/'. FromProfile is true only when HOME was used. With none
// usable, the result is WindowsTempFolder(), which is "/tmp/".
TEST(FoldersTest, UserTempFolderTries) {
  TTempDir Dir;
  fs::create_directories(Dir.File("tmpdir"));
  fs::create_directories(Dir.File("temp"));
  fs::create_directories(Dir.File("home"));
  TEnvironment Environment;
  Environment.Set("TMPDIR", std::nullopt);
  Environment.Set("TMP", Dir.File("missing"));
  Environment.Set("TEMP", Dir.File("temp"));
  Environment.Set("HOME", Dir.File("home"));
  bool FromProfile = true;
  EXPECT_EQ(TWWindowsFolders::UserTempFolder(&FromProfile), Dir.File("temp") + "/");
  EXPECT_FALSE(FromProfile);
  Environment.Set("TMPDIR", Dir.File("tmpdir") + "/");
  EXPECT_EQ(TWWindowsFolders::UserTempFolder(), Dir.File("tmpdir") + "/");
  Environment.Set("TMPDIR", "");
  Environment.Set("TEMP", std::nullopt);
  EXPECT_EQ(TWWindowsFolders::UserTempFolder(&FromProfile), Dir.File("home") + "/");
  EXPECT_TRUE(FromProfile);
  Environment.Set("HOME", Dir.File("nohome"));
  EXPECT_EQ(TWWindowsFolders::UserTempFolder(), TWWindowsFolders::WindowsTempFolder());
  EXPECT_EQ(TWWindowsFolders::WindowsTempFolder(), "/tmp/");
}

// A temporary folder with files of every kind, and things outside it that must survive.
struct TTree {
  // The tree has a read-only file and a folder without write permission, whose file cannot be
  // unlinked until the folder's mode changes. It also has a hidden file, a file without extension,
  // and links to a file and a folder outside Root.
  explicit TTree(const TTempDir& Dir) : Root(Dir.File("temp") + "/"), Outside(Dir.File("outside")) {
    fs::create_directories(Root + "sub/deeper");
    fs::create_directories(Root + "locked");
    fs::create_directories(Outside + "/folder");
    for (const char* Name : {"a.txt", "b.log", ".hidden", "noext", "sub/c.log", "sub/deeper/d.txt",
                             "locked/e.txt", "readonly.txt"})
      std::ofstream(Root + Name) << "data";
    std::ofstream(Outside + "/keep.txt") << "keep";
    std::ofstream(Outside + "/folder/keep.txt") << "keep";
    fs::permissions(Root + "readonly.txt", fs::perms::owner_read);
    fs::create_symlink(Outside + "/keep.txt", Root + "link-to-file");
    fs::create_symlink(Outside + "/folder", Root + "link-to-folder");
    fs::permissions(Root + "locked", fs::perms::owner_read | fs::perms::owner_exec);
  }
  // recursive_directory_iterator does not follow directory links by default, so the outside
  // folder's contents never show up under link-to-folder.
  std::vector<std::string> Left() const {
    std::vector<std::string> Names;
    for (const auto& Entry : fs::recursive_directory_iterator(Root))
      Names.push_back(Entry.path().string().substr(Root.size()));
    std::sort(Names.begin(), Names.end());
    return Names;
  }
  bool OutsideWhole() const {
    return fs::exists(Outside + "/keep.txt") && fs::exists(Outside + "/folder/keep.txt");
  }
  std::string Root, Outside;
};

// The "*.*" mask matches names without a dot and hidden names too. Everything under Root goes,
// links and locked or read-only entries included, while Root itself and the link targets stay.
TEST(DeleteFilesTest, EmptiesTheFolderAndNothingElse) {
  TTempDir Dir;
  TTree Tree(Dir);
  TWDirectories::DeleteFiles(Tree.Root, "*.*", true);
  EXPECT_TRUE(fs::is_directory(Tree.Root));
  EXPECT_EQ(Tree.Left(), std::vector<std::string>{});
  EXPECT_TRUE(Tree.OutsideWhole());
}

TEST(DeleteFilesTest, MaskAndNoRecursion) {
  TTempDir Dir;
  TTree Tree(Dir);
  // The mask ignores case: "*.LOG" removes b.log. Without recursion, sub/c.log stays.
  TWDirectories::DeleteFiles(Tree.Root, "*.LOG", false);
  const std::vector<std::string> Left = {".hidden", "a.txt",        "link-to-file", "link-to-folder",
                                         "locked",  "locked/e.txt", "noext",        "readonly.txt",
                                         "sub",     "sub/c.log",    "sub/deeper",   "sub/deeper/d.txt"};
  EXPECT_EQ(Tree.Left(), Left);
  // The mask reaches the subfolders with recursion; the folders with files left stay.
  TWDirectories::DeleteFiles(Tree.Root, "*.txt", true);
  const std::vector<std::string> Rest = {".hidden", "link-to-file", "link-to-folder",
                                         "noext",   "sub",          "sub/c.log"};
  // locked and sub/deeper had only .txt files, so they were emptied and removed. sub keeps c.log
  // and stays. readonly.txt went despite its mode.
  EXPECT_EQ(Tree.Left(), Rest);
  EXPECT_TRUE(Tree.OutsideWhole());
}

TEST(DeleteFilesTest, ImmutableFileGoesOnTheSecondTry) {
  TTempDir Dir;
  TTree Tree(Dir);
  const std::string File = Tree.Root + "sub/immutable.txt";
  std::ofstream(File) << "data";
  {
    const int Fd = ::open(File.c_str(), O_RDONLY | O_CLOEXEC);
    int Attributes = 0;
    // Reads the file's attribute flags, adds the immutable bit and writes them back. This usually
    // needs privileges, so the test is skipped when either ioctl fails.
    const bool Set = Fd >= 0 && ::ioctl(Fd, FS_IOC_GETFLAGS, &Attributes) == 0 &&
                     (Attributes |= FS_IMMUTABLE_FL, ::ioctl(Fd, FS_IOC_SETFLAGS, &Attributes) == 0);
    if (Fd >= 0) ::close(Fd);
    if (!Set) GTEST_SKIP() << "the immutable attribute cannot be set here";
  }
  TWDirectories::DeleteFiles(Tree.Root, "*.*", true);
  EXPECT_EQ(Tree.Left(), std::vector<std::string>{});
}

TEST(DeleteFilesTest, FolderThatIsALinkIsLeftAlone) {
  TTempDir Dir;
  TTree Tree(Dir);
  const std::string Link = Dir.File("link-temp");
  fs::create_directory_symlink(Tree.Outside, Link);
  // Both spellings of a folder link, with and without the trailing slash, must leave the files it
  // points to in place.
  TWDirectories::DeleteFiles(Link + "/", "*.*", true);
  TWDirectories::DeleteFiles(Link, "*.*", true);
  EXPECT_TRUE(Tree.OutsideWhole());
}

// The temporary folder's file system gets a block device node, so that a drive letter holds it.
class CleanTest : public ::testing::Test {
 protected:
  // mknod makes a block device whose number is the st_dev of the temporary folder's file system.
  // drives.ini maps T to that device and U to an empty image file, so only T holds the folder.
  // CleanTemp=1 turns the cleaning on.
  void SetUp() override {
    fs::create_directories(Temp);
    struct stat Info;
    ASSERT_EQ(::stat(Temp.c_str(), &Info), 0);
    if (::mknod(Device.c_str(), S_IFBLK | 0600, Info.st_dev) != 0)
      GTEST_SKIP() << "no device node can be made here (mknod needs CAP_MKNOD)";
    Environment.Set("TWDV_APP_DIR", Dir.Path().string());
    Environment.Set("TMPDIR", Temp);
    Dir.Write("drives.ini", "[Drives]\nT=" + Device + "\nU=" + Dir.File("image.img") + "\n");
    Dir.Write("image.img", "");
    Dir.Write("config.ini", "[Advanced]\nCleanTemp=1\n");
  }
  void Fill() { std::ofstream(Temp + "/junk.tmp") << "junk"; }
  bool Cleaned() const { return !fs::exists(Temp + "/junk.tmp"); }
  void Clean(char16_t Letter) {
    // Each status text that cleaning reports is collected in Shown.
    CleanTemporaryFiles(Letter, [this](const std::string& Status) { Shown.push_back(Status); });
  }

  // Dir must be declared before Temp and Device, since their initialisers call Dir.File.
  TTempDir Dir;
  const std::string Temp = Dir.File("mytemp");
  const std::string Device = Dir.File("device");
  TEnvironment Environment;
  std::vector<std::string> Shown;
};

TEST_F(CleanTest, OnlyTheDriveThatHoldsTheFolder) {
  EXPECT_EQ(TWWindowsFolders::SystemDriveLetter(), u'T');
  Fill();
  Clean(u'U');
  EXPECT_FALSE(Cleaned());
  EXPECT_TRUE(Shown.empty());
  Clean(u'T');
  EXPECT_TRUE(Cleaned());
  // One status line, "Cleaning Temporary Files T:\", for the drive that was cleaned. The folder
  // itself survives.
  EXPECT_EQ(Shown, std::vector<std::string>{"Cleaning Temporary Files T:\\"});
  EXPECT_TRUE(fs::is_directory(Temp));
}

TEST_F(CleanTest, SettingOffSharedFoldersAndTheHomeFolderStay) {
  Dir.Write("config.ini", "[Advanced]\nCleanTemp=0\n");
  Fill();
  Clean(u'T');
  EXPECT_FALSE(Cleaned());
  Dir.Write("config.ini", "[Advanced]\nCleanTemp=1\n");
  // Shared as /tmp is: sticky and writable by all.
  fs::permissions(Temp, fs::perms::all | fs::perms::sticky_bit);
  Clean(u'T');
  EXPECT_FALSE(Cleaned());
  // Back to owner-only, so that the next step is refused only because of HOME.
  fs::permissions(Temp, fs::perms::owner_all);
  // No temporary folder named: the home folder, which is never emptied.
  Environment.Set("TMPDIR", std::nullopt);
  Environment.Set("TMP", std::nullopt);
  Environment.Set("TEMP", std::nullopt);
  Environment.Set("HOME", Temp);
  Clean(u'T');
  EXPECT_FALSE(Cleaned());
  // Across the three refused runs, Shown gains two lines, though none of them removed junk.tmp.
  EXPECT_EQ(Shown.size(), 2u);
}

}  // namespace
