// twdv as a user runs it: commands, exit codes and the JSON result, on
// generated images in a temporary program folder.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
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
           const std::string& Marker = "") {
    const std::string OutFile = Dir.File("stdout.txt"), ErrFile = Dir.File("stderr.txt");
    std::vector<std::string> All = {std::string(TWDV_BINARY_DIR) + "/" + Program};
    All.insert(All.end(), Args.begin(), Args.end());
    std::vector<char*> Argv;
    for (auto& A : All) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    const pid_t Child = ::fork();
    if (Child == 0) {
      ::setenv("TWDV_APP_DIR", Dir.Path().c_str(), 1);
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
          ::kill(Child, SIGINT);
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
  TRun Twdv(const std::vector<std::string>& Args, int SignalAfterMs = 0, const std::string& Marker = "") {
    return Run("twdv", Args, SignalAfterMs, Marker);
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

  TTempDir Dir;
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
    std::set<std::string> Expected;
    for (const char* List : {"fragmented", "fragmented_folders"})
      for (const auto& Path : Manifest[List]) Expected.insert("G:\\" + Path.get<std::string>());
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
  const std::string Image = MakeImage("ntfs", 1500, 40, 256ull << 20);
  // Ctrl+C once the pass has started: the move under way completes, the job stops.
  const TRun Stopped = Twdv({"defrag", Image, "--json"}, 200, "Defragmenting");
  ASSERT_EQ(Stopped.Code, 4) << Stopped.Err;
  const auto J = nlohmann::json::parse(Stopped.Out);
  EXPECT_TRUE(J["stopped"].get<bool>());
  EXPECT_EQ(J["job"], "defrag");
  EXPECT_GT(J["fragmentedBefore"].get<int>(), 0);
  // The volume is whole: a fresh analysis finds every file, and the peer checker passes.
  const TRun After = Twdv({"analyze", Image, "--json", "--quiet"});
  ASSERT_EQ(After.Code, 0) << After.Err;
  const auto Manifest = nlohmann::json::parse(ReadAll(Dir.File("ntfs.json")));
  EXPECT_EQ(nlohmann::json::parse(After.Out)["files"], Manifest["files"]);
  EXPECT_EQ(std::system(("ntfsfix -n " + Image + " >/dev/null 2>&1").c_str()), 0);
}

TEST_F(CliTest, InfoRowsOfAnNtfsImage) {
  const std::string Image = MakeImage("ntfs", 20, 0);
  const TRun Info = Twdv({"info", Image, "--json"});
  ASSERT_EQ(Info.Code, 0) << Info.Err;
  const auto J = nlohmann::json::parse(Info.Out);
  EXPECT_EQ(J["File System"], "NTFS");
  EXPECT_EQ(J["Bytes per Sector"], "512");
  EXPECT_TRUE(J.contains("Serial Number"));
  EXPECT_TRUE(J.contains("MFT Reserved Area"));
  EXPECT_EQ(J["Total Space"], "64.00 MB");
}

}  // namespace
