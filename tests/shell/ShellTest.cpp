// Desktop entries, the opener and the redirection helpers, in temporary XDG folders.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/IOpener.h"
#include "system/TWunit_Shell.h"
#include "testutil/TShell.h"
#include "testutil/TTempDir.h"

namespace {

// Points XDG_CONFIG_HOME and XDG_DATA_HOME into a fresh temporary folder for each test, so entries
// are written there and not in the user's folders.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* Name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
      const char* Value = std::getenv(Name);
      // An unset variable is saved as nullopt, so TearDown unsets it again instead of setting it
      // to an empty string.
      Saved.emplace_back(Name, Value ? std::optional<std::string>(Value) : std::nullopt);
    }
    ::setenv("XDG_CONFIG_HOME", Dir.File("config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", Dir.File("data").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [Name, Value] : Saved) {
      if (Value)
        ::setenv(Name.c_str(), Value->c_str(), 1);
      else
        ::unsetenv(Name.c_str());
    }
  }
  // A program in a folder named FolderName that leaves a marker file when run.
  std::string MakeProgram(const std::string& FolderName) {
    const std::string Folder = Dir.File(FolderName);
    std::filesystem::create_directories(Folder);
    // The blank in "run me" means an Exec line works only if the path is quoted. The script writes
    // its argument count to the marker, and the marker path is quoted because it is part of the
    // script.
    const std::string Program = Folder + "/run me";
    std::ofstream(Program) << "#!/bin/sh\necho \"$#\" > " << QuoteForShell(Marker()) << "\n";
    ::chmod(Program.c_str(), 0755);
    return Program;
  }
  std::string Marker() const { return Dir.File("marker"); }
  // Returns an empty string only when desktop-file-validate exits with 0 and prints nothing, so
  // warnings also fail. Otherwise the output and status appear in the failed expectation.
  static std::string Validate(const std::string& FileName) {
    int Status = 0;
    const std::string Output =
        ShellOutput("desktop-file-validate " + QuoteForShell(FileName) + " 2>&1", &Status);
    return Status == 0 && Output.empty() ? "" : Output + " (status " + std::to_string(Status) + ")";
  }

  TTempDir Dir;
  std::vector<std::pair<std::string, std::optional<std::string>>> Saved;
};

TEST_F(ShellTest, StartupEntryComesAndGoes) {
  const std::string Program = MakeProgram("bin");
  const std::string File = Dir.File("config") + "/autostart/TwDaraVudade.desktop";
  EXPECT_EQ(StartupEntryFile("TwDaraVudade"), File);
  EXPECT_TRUE(AddStartupEntry(false, "TwDaraVudade", Program));
  const std::string Text = ReadWholeFile(File);
  // The surrounding newlines make this match a whole line: the program path must appear in double
  // quotes and nothing else.
  EXPECT_NE(Text.find("\nExec=\"" + Program + "\"\n"), std::string::npos) << Text;
  if (HaveProgram("desktop-file-validate")) {
    EXPECT_EQ(Validate(File), "");
  }
  EXPECT_TRUE(RemoveStartupEntry(false, "TwDaraVudade"));
  EXPECT_FALSE(std::filesystem::exists(File));
  // Nothing left to remove: false, nothing happens.
  EXPECT_FALSE(RemoveStartupEntry(false, "TwDaraVudade"));
}

TEST_F(ShellTest, DriveMenuEntryComesAndGoes) {
  const std::string Program = MakeProgram("bin");
  const std::string File = Dir.File("data") + "/applications/TwDaraVudade-defrag.desktop";
  EXPECT_EQ(MyComputerEntryFile("TwDaraVudade"), File);
  EXPECT_TRUE(AddMyComputerEntry(true, "Defrag with Tarnwell Dara Vudade", "TwDaraVudade", Program));
  const std::string Text = ReadWholeFile(File);
  EXPECT_NE(Text.find("\nName=Defrag with Tarnwell Dara Vudade\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("MimeType=application/x-raw-disk-image;inode/blockdevice;"), std::string::npos) << Text;
  if (HaveProgram("desktop-file-validate")) {
    EXPECT_EQ(Validate(File), "");
  }
  EXPECT_TRUE(RemoveMyComputerEntry(true, "TwDaraVudade"));
  EXPECT_FALSE(std::filesystem::exists(File));
  EXPECT_FALSE(RemoveMyComputerEntry(true, "TwDaraVudade"));
}

TEST_F(ShellTest, ExecLineStartsTheRightFile) {
  struct TCase {
    const char* Folder;
    bool Launch;  // GLib looks for the program before it expands %%, so a '%' path is only validated
  };
  // The folder names carry blanks, both kinds of quote, shell metacharacters and a percent sign;
  // each must reach the program unchanged.
  const TCase Cases[] = {
      {"plain", true},
      {"with blanks", true},
      {"with \"double\" and 'single' quotes", true},
      {"with $HOME `date` \\back;&|<>*?#()~", true},
      {"with 100% =sign", false},
  };
  const bool CanLaunch = HaveProgram("gio");
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Folder);
    const std::string Program = MakeProgram(C.Folder);
    // The same entry name is used in every case, so each Add must succeed over the file the
    // previous case left.
    ASSERT_TRUE(AddStartupEntry(false, "TwDaraVudade", Program));
    const std::string File = StartupEntryFile("TwDaraVudade");
    if (HaveProgram("desktop-file-validate")) {
      EXPECT_EQ(Validate(File), "");
    }
    if (!C.Launch || !CanLaunch) continue;
    // Removing the old marker keeps the wait below from seeing the previous case's file.
    std::filesystem::remove(Marker());
    int Status = 0;
    ShellOutput("gio launch " + QuoteForShell(File) + " 2>&1", &Status);
    EXPECT_EQ(Status, 0);
    // The program runs on its own: wait for its marker, with no arguments given.
    for (int Try = 0; Try < 100 && !std::filesystem::exists(Marker()); ++Try)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The wait allows up to 100 × 50 ms = 5 s. A marker of "0\n" means the program started with no
    // arguments, so no part of the quoted path was split off as an argument.
    EXPECT_EQ(ReadWholeFile(Marker()), "0\n");
  }
}

// Refused input: an empty name, names holding a path separator, and a program path with a newline,
// which would break the one-line Exec key.
TEST_F(ShellTest, RefusedNamesAndPaths) {
  EXPECT_FALSE(AddStartupEntry(false, "", "/bin/true"));
  EXPECT_FALSE(AddStartupEntry(false, "../escape", "/bin/true"));
  EXPECT_FALSE(AddStartupEntry(false, "TwDaraVudade", "/bin/two\nlines"));
  EXPECT_FALSE(AddMyComputerEntry(false, "Defrag", "a/b", "/bin/true"));
  // Neither XDG folder exists afterwards, so each refusal happens before any folder is created.
  EXPECT_FALSE(std::filesystem::exists(Dir.File("config")));
  EXPECT_FALSE(std::filesystem::exists(Dir.File("data")));
}

class TRecordingOpener : public IOpener {
 public:
  bool Open(const std::string& Target) override {
    Targets.push_back(Target);
    return true;
  }
  std::vector<std::string> Targets;
};

TEST_F(ShellTest, ShellOpenHandsTheTargetToTheOpener) {
  TRecordingOpener Recorder;
  // The recorder is removed again before the check, so this stack object is not left installed
  // when the test ends.
  SetOpener(&Recorder);
  // Both the TWProcess form and the free function hand the target over unchanged and in call
  // order.
  TWProcess::ShellOpen("https://example.invalid/faq", SW_SHOWNORMAL);
  ShellOpen("/tmp/some file.txt");
  SetOpener(nullptr);
  EXPECT_EQ(Recorder.Targets,
            (std::vector<std::string>{"https://example.invalid/faq", "/tmp/some file.txt"}));
}

TEST_F(ShellTest, NoRedirectionHere) {
  // Here the process is not WOW64, and switching redirection off or on still reports success.
  EXPECT_FALSE(TWWindowsInfo::IsWow64());
  EXPECT_TRUE(TWX64Redirection::SetRedirectionOff(true));
  EXPECT_TRUE(SetRedirectionOff(false));
}

}  // namespace
