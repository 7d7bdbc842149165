// The desktop program end to end in a real X server (Xvfb): an unattended
// defragmentation of a generated NTFS image that closes the program after the
// job. Every file reads back through ntfscat as before, the checker passes, and
// a second analysis finds what twdv's own defragmentation of the same image finds.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "EndToEnd.h"
#include "testutil/TTempDir.h"

namespace {

bool OnPath(const char* Program) {
  return std::system((std::string("command -v ") + Program + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(GuiEndToEnd, UnattendedDefragClosesItselfAndKeepsEveryFile) {
  const std::string Program = std::string(TWDV_BINARY_DIR) + "/TwDaraVudade";
  if (!std::filesystem::exists(Program)) GTEST_SKIP() << "the desktop program is not built";
  if (!OnPath("xvfb-run") || !OnPath("xauth")) GTEST_SKIP() << "xvfb-run or xauth is missing";

  TTempDir Dir;
  const TTemplate T = MakeTemplate(TImageKind::Ntfs, Dir.File("template.img"), 11);
  TTempDir GuiApp, CliApp;
  const std::string GuiImage = GuiApp.File("volume.img"), CliImage = CliApp.File("volume.img");
  CopyFile(T.Image, GuiImage);
  CopyFile(T.Image, CliImage);
  const std::string GuiDir = GuiApp.Path().string(), CliDir = CliApp.Path().string();
  ASSERT_EQ(RunTwdv(GuiDir, {"drive", "add", "X", GuiImage}).Code, 0);
  const TTwdvRun Before = RunTwdv(GuiDir, {"analyze", "X:", "--json", "--quiet"});
  ASSERT_EQ(Before.Code, 0) << Before.Err;
  ASSERT_GT(Before.Result["fragmented"].get<int>(), 0);

  // No update check, no splash: only the job.
  GuiApp.Write("config.ini", "[General]\r\nAutoUpdate=0\r\n");
  const std::string Log = GuiDir + "/program.log";
  const std::string Command = "cd '" + GuiDir + "' && TWDV_APP_DIR='" + GuiDir +
                              "' QT_QPA_PLATFORM=xcb timeout 300 xvfb-run -a -s '-screen 0 1280x1024x24' '" +
                              Program + "' -X -d -n -c -n >'" + Log + "' 2>&1";
  const auto Start = std::chrono::steady_clock::now();
  const int Status = std::system(Command.c_str());
  const auto Seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - Start).count();
  ASSERT_TRUE(WIFEXITED(Status));
  std::string Output;
  if (std::FILE* In = std::fopen(Log.c_str(), "rb")) {
    char Buffer[4096];
    for (std::size_t N; (N = std::fread(Buffer, 1, sizeof Buffer, In)) > 0;) Output.append(Buffer, N);
    std::fclose(In);
  }
  // timeout(1) answers 124 when the program did not close itself.
  ASSERT_EQ(WEXITSTATUS(Status), 0) << Output;
  // One second to the unattended start, two after the job: the program closed itself.
  EXPECT_GE(Seconds, 3);

  std::string Report;
  EXPECT_TRUE(PeerCheckerPasses(TImageKind::Ntfs, GuiImage, false, Report)) << Report;
  EXPECT_EQ(PeerChecksums(TImageKind::Ntfs, GuiImage, T.Files), T.Sums);

  // The same job by twdv on a copy of the same image: both lead to the same analysis.
  ASSERT_EQ(RunTwdv(CliDir, {"drive", "add", "X", CliImage}).Code, 0);
  const TTwdvRun Cli = RunTwdv(CliDir, {"defrag", "X:", "--json", "--quiet"});
  ASSERT_EQ(Cli.Code, 0) << Cli.Err;
  const TTwdvRun CliAfter = RunTwdv(CliDir, {"analyze", "X:", "--json", "--quiet"});
  const TTwdvRun After = RunTwdv(GuiDir, {"analyze", "X:", "--json", "--quiet"});
  ASSERT_EQ(After.Code, 0) << After.Err;
  EXPECT_LT(After.Result["fragmented"].get<int>(), Before.Result["fragmented"].get<int>());
  EXPECT_EQ(After.Result["fragmented"], CliAfter.Result["fragmented"]);
  EXPECT_EQ(After.Result["fragmentedFiles"], CliAfter.Result["fragmentedFiles"]);
  EXPECT_EQ(After.Result["files"], Before.Result["files"]);
  EXPECT_EQ(After.Result["freeClusters"], CliAfter.Result["freeClusters"]);
}

}  // namespace
