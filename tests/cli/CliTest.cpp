// twdv as a user runs it: commands, exit codes and the JSON result, on
// generated images in a temporary program folder.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "testutil/TTempDir.h"

namespace {

struct TRun {
  int Code = -1;
  std::string Out, Err;
};

std::string ReadAll(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

class CliTest : public ::testing::Test {
 protected:
  // Runs a program of the build folder with Args; with a Marker, SIGINT is
  // sent SignalAfterMs after the marker has shown on standard error.
  TRun Run(const std::string& Program, const std::vector<std::string>& Args, int SignalAfterMs = 0,
           const std::string& Marker = "", int Signal = SIGINT) {
    const std::string OutFile = Dir.File("stdout.txt"), ErrFile = Dir.File("stderr.txt");
    std::vector<std::string> All = {
        Program.find('/') == std::string::npos ? std::string(TWDV_BINARY_DIR) + "/" + Program : Program};
    All.insert(All.end(), Args.begin(), Args.end());
    std::vector<char*> Argv;
    for (auto& A : All) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    const pid_t Child = ::fork();
    if (Child == 0) {
      if (UseAppDir) ::setenv("TWDV_APP_DIR", Dir.Path().c_str(), 1);
      for (const auto& [Name, Value] : Environment) {
        if (Value.empty())
          ::unsetenv(Name.c_str());
        else
          ::setenv(Name.c_str(), Value.c_str(), 1);
      }
      ::setenv("ASAN_OPTIONS", "detect_leaks=1", 1);
      if (!std::freopen(OutFile.c_str(), "w", stdout) || !std::freopen(ErrFile.c_str(), "w", stderr))
        ::_exit(126);
      ::execv(Argv[0], Argv.data());
      ::_exit(127);
    }
    int Status = 0;
    if (!Marker.empty()) {
      bool Sent = false;
      while (!Sent && ::waitpid(Child, &Status, WNOHANG) == 0) {
        if (ReadAll(ErrFile).find(Marker) != std::string::npos) {
          ::usleep(static_cast<useconds_t>(SignalAfterMs) * 1000);
          ::kill(Child, Signal);
          Sent = true;
        } else {
          ::usleep(10000);
        }
      }
      if (Sent) ::waitpid(Child, &Status, 0);
    } else {
      ::waitpid(Child, &Status, 0);
    }
    TRun Result;
    Result.Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
    Result.Out = ReadAll(OutFile);
    Result.Err = ReadAll(ErrFile);
    return Result;
  }
  TRun Twdv(const std::vector<std::string>& Args, int SignalAfterMs = 0, const std::string& Marker = "",
            int Signal = SIGINT) {
    return Run("twdv", Args, SignalAfterMs, Marker, Signal);
  }

  // A generated image of Kind ("ntfs" or "fat"); its manifest goes to Kind + ".json".
  std::string MakeImage(const std::string& Kind, int Files, int Fragmented,
                        std::uint64_t Size = 64ull << 20) {
    const std::string Image = Dir.File(Kind + ".img");
    const TRun Made = Run("gen_" + Kind + "_image",
                          {"--out", Image, "--manifest", Dir.File(Kind + ".json"), "--seed", "7", "--size",
                           std::to_string(Size), "--files", std::to_string(Files), "--folders", "12",
                           "--fragmented", std::to_string(Fragmented),
                           Kind == "ntfs" ? "--cluster-size" : "--fat", Kind == "ntfs" ? "4096" : "32"});
    EXPECT_EQ(Made.Code, 0) << Made.Err;
    return Image;
  }

  // The manifest's fragmented files and folders, as paths on Letter.
  std::set<std::string> ManifestFragmented(const std::string& Kind, char Letter) {
    const auto Manifest = nlohmann::json::parse(ReadAll(Dir.File(Kind + ".json")));
    std::set<std::string> Paths;
    for (const char* List : {"fragmented", "fragmented_folders"})
      for (const auto& Path : Manifest[List])
        Paths.insert(std::string(1, Letter) + ":\\" + Path.get<std::string>());
    return Paths;
  }

  TTempDir Dir;
  bool UseAppDir = true;
  // Variables set in the child (an empty value unsets one).
  std::vector<std::pair<std::string, std::string>> Environment;
};

TEST_F(CliTest, UsageErrorsAndUnavailableDrives) {
  EXPECT_EQ(Twdv({}).Code, 2);
  EXPECT_EQ(Twdv({"bogus"}).Code, 2);
  EXPECT_EQ(Twdv({"analyze"}).Code, 2);
  EXPECT_EQ(Twdv({"analyze", "D", "--no-such-flag"}).Code, 2);
  // Not in the table, a missing image, and a file with no known file system.
  EXPECT_EQ(Twdv({"analyze", "Q"}).Code, 3);
  EXPECT_EQ(Twdv({"analyze", Dir.File("missing.img")}).Code, 3);
  Dir.Write("garbage.img", std::string(1 << 20, '\x5A'));
  const TRun Garbage = Twdv({"defrag", Dir.File("garbage.img")});
  EXPECT_EQ(Garbage.Code, 3);
  EXPECT_NE(Garbage.Err.find("not available"), std::string::npos) << Garbage.Err;
}

TEST_F(CliTest, DriveTableEdits) {
  Dir.Write("a.img", std::string(4096, '\0'));
  struct TCase {
    std::vector<std::string> Args;
    int Code;
  };
  const std::vector<TCase> Cases = {
      {{"drive", "add", "D", Dir.File("a.img")}, 0},
      {{"drive", "add", "d:", Dir.File("a.img")}, 1},  // letter in use
      {{"drive", "add", "1", Dir.File("a.img")}, 2},   // not a letter
      {{"drive", "add", "E", Dir.File("nothing.img")}, 1},
      {{"drive", "remove", "F"}, 1},
      {{"drive", "add", "E", Dir.File("a.img")}, 0},
      {{"drive", "remove", "D"}, 0},
  };
  for (const auto& C : Cases) {
    const TRun R = Twdv(C.Args);
    EXPECT_EQ(R.Code, C.Code) << C.Args[1] << " " << C.Args[2] << ": " << R.Err;
  }
  const std::string Table = ReadAll(Dir.File("drives.ini"));
  EXPECT_EQ(Table, "[Drives]\nE=" + Dir.File("a.img") + "\n");
  // A drive without a file system lists as without media.
  const TRun Drives = Twdv({"drives", "--json"});
  ASSERT_EQ(Drives.Code, 0) << Drives.Err;
  const auto List = nlohmann::json::parse(Drives.Out);
  ASSERT_EQ(List.size(), 1u);
  EXPECT_EQ(List[0]["letter"], "E");
  EXPECT_EQ(List[0]["fileSystem"], "NO MEDIA");
  EXPECT_EQ(List[0]["capacity"], 0);
}

TEST_F(CliTest, AnalyzeJsonAgreesWithASecondAnalysis) {
  for (const std::string Kind : {"ntfs", "fat"}) {
    const std::string Image = MakeImage(Kind, 150, 20);
    ASSERT_EQ(Twdv({"drive", "add", "G", Image}).Code, 0);
    const std::string Png = Dir.File(Kind + "-map.png");
    const TRun First = Twdv({"analyze", "G:", "--json", "--quiet", "--map-png", Png});
    ASSERT_EQ(First.Code, 0) << First.Err;
    EXPECT_TRUE(First.Err.empty()) << First.Err;  // --quiet
    const auto J = nlohmann::json::parse(First.Out);
    std::set<std::string> Keys;
    for (auto It = J.begin(); It != J.end(); ++It) Keys.insert(It.key());
    EXPECT_EQ(Keys,
              (std::set<std::string>{"drive", "target", "fileSystem", "job", "files", "folders", "fragmented",
                                     "fragmentedFiles", "totalClusters", "bytesPerCluster", "freeClusters",
                                     "stopped", "batteryAbort", "elapsedMs"}));
    EXPECT_EQ(J["drive"], "G");
    EXPECT_EQ(J["target"], Image);
    EXPECT_EQ(J["job"], "analyze");
    EXPECT_EQ(J["fileSystem"], Kind == "ntfs" ? "NTFS" : "FAT32");
    // The counts and the list are those the image was built with.
    const auto Manifest = nlohmann::json::parse(ReadAll(Dir.File(Kind + ".json")));
    auto Count = [](const nlohmann::json& V) { return V.is_array() ? V.size() : V.get<std::size_t>(); };
    EXPECT_EQ(J["files"].get<std::size_t>(), Count(Manifest["files"]));
    EXPECT_EQ(J["folders"].get<std::size_t>(), Count(Manifest["folders"]));
    const std::set<std::string> Expected = ManifestFragmented(Kind, 'G');
    EXPECT_GT(Expected.size(), 0u);
    EXPECT_EQ(J["fragmented"].get<std::size_t>(), Expected.size());
    EXPECT_EQ(J["fragmentedFiles"].get<std::set<std::string>>(), Expected);
    EXPECT_FALSE(J["stopped"].get<bool>());
    EXPECT_EQ(ReadAll(Png).substr(0, 8), "\x89PNG\r\n\x1a\n");
    // The same image given by path gets its mapped letter; the second analysis agrees.
    const TRun Second = Twdv({"analyze", Image, "--json", "--quiet"});
    ASSERT_EQ(Second.Code, 0) << Second.Err;
    const auto K = nlohmann::json::parse(Second.Out);
    for (const char* Key : {"drive", "files", "folders", "fragmented", "fragmentedFiles", "totalClusters",
                            "freeClusters", "bytesPerCluster"})
      EXPECT_EQ(J[Key], K[Key]) << Kind << " " << Key;
    ASSERT_EQ(Twdv({"drive", "remove", "G"}).Code, 0);
  }
}

TEST_F(CliTest, InterruptedDefragStopsCleanly) {
  const std::string Template = MakeImage("ntfs", 1500, 40, 256ull << 20);
  const std::string Image = Dir.File("stopped.img");
  // Ctrl+C, or the terminal closing, once the pass has started: the move under
  // way completes, the job stops, and its count is still what the volume holds.
  for (int Signal : {SIGINT, SIGHUP}) {
    SCOPED_TRACE(Signal);
    Dir.Write("stopped.img", ReadAll(Template));
    const TRun Stopped = Twdv({"defrag", Image, "--json"}, 200, "Defragmenting", Signal);
    ASSERT_EQ(Stopped.Code, 4) << Stopped.Err;
    const auto J = nlohmann::json::parse(Stopped.Out);
    EXPECT_TRUE(J["stopped"].get<bool>());
    EXPECT_EQ(J["job"], "defrag");
    EXPECT_GT(J["fragmentedBefore"].get<int>(), 0);
    // The volume is whole: a fresh analysis finds every file, and the peer checker passes.
    const TRun After = Twdv({"analyze", Image, "--json", "--quiet"});
    ASSERT_EQ(After.Code, 0) << After.Err;
    const auto A = nlohmann::json::parse(After.Out);
    const auto Manifest = nlohmann::json::parse(ReadAll(Dir.File("ntfs.json")));
    EXPECT_EQ(A["files"], Manifest["files"]);
    EXPECT_EQ(A["fragmented"], J["fragmented"]);
    EXPECT_EQ(std::system(("ntfsfix -n " + Image + " >/dev/null 2>&1").c_str()), 0);
  }
}

TEST_F(CliTest, InfoRowsOfAnNtfsImage) {
  const std::string Image = MakeImage("ntfs", 20, 0);
  const TRun Info = Twdv({"info", Image, "--json"});
  ASSERT_EQ(Info.Code, 0) << Info.Err;
  const auto J = nlohmann::json::parse(Info.Out);
  EXPECT_EQ(J["File System"], "NTFS");
  // Numbers as numbers, sizes in bytes.
  EXPECT_EQ(J["Bytes per Sector"], 512);
  EXPECT_EQ(J["Bytes per Cluster"], 4096);
  EXPECT_TRUE(J["Total Clusters"].is_number());
  EXPECT_TRUE(J.contains("Serial Number"));
  EXPECT_TRUE(J["MFT Reserved Area"].is_number());
  EXPECT_EQ(J["Total Space"].get<std::int64_t>(), J["Total Clusters"].get<std::int64_t>() * 4096);
  EXPECT_EQ(J["Used Space"].get<std::int64_t>() + J["Free Space"].get<std::int64_t>(),
            J["Total Space"].get<std::int64_t>());
  // The table for people keeps its texts.
  const TRun Text = Twdv({"info", Image});
  EXPECT_NE(Text.Out.find("Total Space            64.00 MB"), std::string::npos) << Text.Out;
}

TEST_F(CliTest, VersionAndHelp) {
  const TRun Version = Twdv({"--version"});
  EXPECT_EQ(Version.Code, 0);
  EXPECT_EQ(Version.Out, "twdv 1.1.6.13\n");
  const TRun Help = Twdv({"help"});
  EXPECT_EQ(Help.Code, 0);
  EXPECT_NE(Help.Out.find("Exit codes"), std::string::npos) << Help.Out;
  const TRun Defrag = Twdv({"help", "defrag"});
  EXPECT_EQ(Defrag.Code, 0);
  EXPECT_NE(Defrag.Out.find("Usage: twdv defrag"), std::string::npos) << Defrag.Out;
  EXPECT_NE(Defrag.Out.find("--map-png"), std::string::npos);
  const TRun Add = Twdv({"help", "drive", "add"});
  EXPECT_EQ(Add.Code, 0);
  EXPECT_NE(Add.Out.find("Image file or unmounted block device"), std::string::npos) << Add.Out;
  EXPECT_EQ(Twdv({"help", "nosuch"}).Code, 2);
}

// With --json every error exit prints one object, the message and the exit
// code, on standard output; a target given by path is named by its path.
TEST_F(CliTest, ErrorsAsJson) {
  const std::string Image = MakeImage("fat", 60, 20);
  const std::string Before = ReadAll(Image);
  Dir.Write("short.img", Before.substr(0, Before.size() / 2));
  Dir.Write("a.img", std::string(4096, '\0'));
  struct TCase {
    std::vector<std::string> Args;
    int Code;
    std::string Says;  // part of the message
  };
  const std::vector<TCase> Cases = {
      {{"analyze", "--json"}, 2, "TARGET"},
      {{"analyze", "Q", "--json"}, 3, "drive Q: is not in"},
      {{"analyze", Dir.File("missing.img"), "--json"}, 3, Dir.File("missing.img")},
      {{"analyze", Dir.File("short.img"), "--json"},
       3,
       Dir.File("short.img") + " is not available (the image is truncated"},
      {{"info", Dir.File("short.img"), "--json"}, 3, "truncated"},
      {{"drive", "add", "1", Dir.File("a.img"), "--json"}, 2, "not a drive letter"},
      {{"drive", "add", "E", Dir.File("nothing.img"), "--json"}, 1, "nothing.img"},
      {{"drive", "remove", "F", "--json"}, 1, "not mapped"},
      // The map's file is checked before the job moves anything.
      {{"defrag", Image, "--json", "--quiet", "--map-png", Dir.File("no/such/folder/map.png")}, 2, "map.png"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Args[0] + " " + C.Args[1]);
    const TRun R = Twdv(C.Args);
    EXPECT_EQ(R.Code, C.Code) << R.Err;
    const auto J = nlohmann::json::parse(R.Out, nullptr, false);
    ASSERT_TRUE(J.is_object()) << R.Out;
    EXPECT_EQ(J.size(), 2u) << R.Out;
    EXPECT_EQ(J["exitCode"], C.Code);
    EXPECT_NE(J["error"].get<std::string>().find(C.Says), std::string::npos) << J["error"];
    EXPECT_NE(R.Err.find(J["error"].get<std::string>()), std::string::npos) << R.Err;
  }
  EXPECT_TRUE(ReadAll(Image) == Before);
}

// A job that leaves files fragmented says so: the JSON describes the volume
// after the job, as a second analysis finds it, and the summary names why.
TEST_F(CliTest, JobThatLeavesFilesFragmented) {
  const std::string Image = MakeImage("fat", 150, 20);
  ASSERT_EQ(Twdv({"drive", "add", "G", Image}).Code, 0);
  const std::set<std::string> Listed = ManifestFragmented("fat", 'G');
  ASSERT_GT(Listed.size(), 2u);
  // One listed file excluded: the exclusion list applies while a size limit is set.
  const std::string Kept = *Listed.begin();
  // The copy below, given by path, takes the first free letter: C.
  Dir.Write("excluded.txt", Kept + "\r\nC" + Kept.substr(1) + "\r\n");
  Dir.Write("config.ini", "[Advanced]\nSkipFileValue=1099511627776\n");
  const std::string Copy = Dir.File("copy.img");
  Dir.Write("copy.img", ReadAll(Image));

  const TRun Job = Twdv({"defrag", "G:", "--json", "--quiet"});
  ASSERT_EQ(Job.Code, 0) << Job.Err;
  const auto J = nlohmann::json::parse(Job.Out);
  EXPECT_EQ(J["fragmentedBefore"].get<std::size_t>(), Listed.size());
  EXPECT_EQ(J["notDefragmented"]["skipped"], 1);
  EXPECT_EQ(J["notDefragmented"]["notReached"], 0);
  const int Left = J["notDefragmented"]["locked"].get<int>() + J["notDefragmented"]["noRoom"].get<int>() +
                   J["notDefragmented"]["skipped"].get<int>() + J["notDefragmented"]["gone"].get<int>();
  EXPECT_EQ(J["defragmented"].get<int>() + Left, J["fragmentedBefore"].get<int>());
  EXPECT_EQ(J["fragmented"].get<int>(), Left + J["fragmentedByPlacement"].get<int>());
  const auto After = J["fragmentedFiles"].get<std::set<std::string>>();
  EXPECT_EQ(After.size(), J["fragmented"].get<std::size_t>());
  EXPECT_EQ(After.count(Kept), 1u);

  const TRun Again = Twdv({"analyze", "G:", "--json", "--quiet"});
  ASSERT_EQ(Again.Code, 0) << Again.Err;
  const auto A = nlohmann::json::parse(Again.Out);
  EXPECT_EQ(A["fragmented"], J["fragmented"]);
  EXPECT_EQ(A["fragmentedFiles"], J["fragmentedFiles"]);

  // The same job told for people, on a copy given by path.
  const TRun Told = Twdv({"defrag", Copy, "--quiet"});
  ASSERT_EQ(Told.Code, 0) << Told.Err;
  EXPECT_NE(Told.Out.find("defrag " + Copy + " (FAT32): done"), std::string::npos) << Told.Out;
  EXPECT_NE(Told.Out.find(" files defragmented; "), std::string::npos) << Told.Out;
  EXPECT_NE(Told.Out.find("1 skipped by the exclusion list or the size limit"), std::string::npos)
      << Told.Out;
}

TEST_F(CliTest, DriveTableNamesItsProblemsAndKeepsOtherSections) {
  Dir.Write("a.img", std::string(4096, '\0'));
  Dir.Write("b.img", std::string(4096, '\0'));
  Dir.Write("drives.ini", "; made by hand\nstray\n[Drives]\nD=" + Dir.File("a.img") +
                              "\njunk\nE=\nD=" + Dir.File("b.img") + "\n\n[Notes]\nOwner=me\n");
  const TRun Listed = Twdv({"drives", "--json"});
  ASSERT_EQ(Listed.Code, 0) << Listed.Err;
  EXPECT_EQ(Listed.Err,
            "twdv: drives.ini line 2: not in a section: stray (passed over)\n"
            "twdv: drives.ini line 5: not a LETTER=PATH line: junk (passed over)\n"
            "twdv: drives.ini line 6: not a LETTER=PATH line: E= (passed over)\n"
            "twdv: drives.ini line 7: drive D: is already mapped on line 4 (passed over)\n");
  const auto List = nlohmann::json::parse(Listed.Out);
  ASSERT_EQ(List.size(), 1u);
  EXPECT_EQ(List[0]["target"], Dir.File("a.img"));
  ASSERT_EQ(Twdv({"drive", "add", "F", Dir.File("b.img")}).Code, 0);
  EXPECT_EQ(ReadAll(Dir.File("drives.ini")),
            "[Drives]\nD=" + Dir.File("a.img") + "\nF=" + Dir.File("b.img") + "\n\n[Notes]\nOwner=me\n");
}

// Installed, the program keeps drives.ini (and config.ini, excluded.txt) in
// the user's configuration folder; a build tree keeps them beside itself.
TEST_F(CliTest, WhereTheProgramFolderIs) {
  const std::string Prefix = Dir.File("prefix");
  ASSERT_EQ(std::system(("cmake --install '" + std::string(TWDV_BINARY_DIR) + "' --prefix '" + Prefix +
                         "' >/dev/null 2>&1")
                            .c_str()),
            0);
  Dir.Write("a.img", std::string(4096, '\0'));
  UseAppDir = false;
  Environment = {{"TWDV_APP_DIR", ""}, {"XDG_CONFIG_HOME", Dir.File("config")}};
  const TRun Added = Run(Prefix + "/bin/twdv", {"drive", "add", "D", Dir.File("a.img")});
  ASSERT_EQ(Added.Code, 0) << Added.Err;
  EXPECT_EQ(ReadAll(Dir.File("config/tarnwell-dara-vudade/drives.ini")),
            "[Drives]\nD=" + Dir.File("a.img") + "\n");
  EXPECT_FALSE(std::filesystem::exists(Prefix + "/bin/drives.ini"));
  // TWDV_APP_DIR still names the folder.
  Environment = {{"TWDV_APP_DIR", Dir.File("app")}, {"XDG_CONFIG_HOME", Dir.File("config")}};
  std::filesystem::create_directories(Dir.File("app"));
  ASSERT_EQ(Run(Prefix + "/bin/twdv", {"drive", "add", "E", Dir.File("a.img")}).Code, 0);
  EXPECT_EQ(ReadAll(Dir.File("app/drives.ini")), "[Drives]\nE=" + Dir.File("a.img") + "\n");
}

}  // namespace
