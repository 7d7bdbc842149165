// twdv schedule on a task store in temporary folders; systemctl is a
// stand-in script that records its arguments, so no real timer is touched.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "testutil/TShell.h"
#include "testutil/TTempDir.h"

namespace {

namespace fs = std::filesystem;

struct TRun {
  int Code = -1;
  std::string Out, Err;
};

class CliScheduleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Dir.File("bin"));
    const std::string Fake = Dir.File("bin/systemctl");
    std::ofstream(Fake) << "#!/bin/sh\necho \"$@\" >> " << QuoteForShell(Dir.File("systemctl.log"))
                        << "\nexit $(cat " << QuoteForShell(Dir.File("systemctl.status"))
                        << " 2>/dev/null || echo 0)\n";
    ::chmod(Fake.c_str(), 0755);
    Dir.Write("image.img", "");
    Dir.Write("drives.ini", "[Drives]\nD=" + Dir.File("image.img") + "\n");
  }
  TRun Twdv(const std::string& Arguments) {
    const std::string Command = "cd " + QuoteForShell(Dir.Path().string()) +
                                " && env TWDV_APP_DIR=" + QuoteForShell(Dir.Path().string()) +
                                " XDG_CONFIG_HOME=" + QuoteForShell(Dir.File("config")) +
                                " PATH=" + QuoteForShell(Dir.File("bin")) + ":\"$PATH\" " +
                                QuoteForShell(std::string(TWDV_BINARY_DIR) + "/twdv") + " " + Arguments +
                                " 2>" + QuoteForShell(Dir.File("stderr"));
    TRun Run;
    Run.Out = ShellOutput(Command, &Run.Code);
    Run.Err = ReadWholeFile(Dir.File("stderr"));
    return Run;
  }
  std::string Unit(const std::string& Suffix) const {
    return Dir.File("config") + "/systemd/user/TwDaraVudade\\x20D" + Suffix;
  }

  TTempDir Dir;
};

TEST_F(CliScheduleTest, AddListRemove) {
  TRun Run = Twdv("schedule add D optimize weekly 2026-12-16 03:00");
  ASSERT_EQ(Run.Code, 0) << Run.Err;
  EXPECT_EQ(Run.Out, "TwDaraVudade D: optimize weekly 2026-12-16 03:00\n");
  const std::string Service = ReadWholeFile(Unit(".service"));
  EXPECT_NE(Service.find("ExecStart=\"" + std::string(TWDV_BINARY_DIR) +
                         "/twdv\" \"optimize\" \"D\" \"--quiet\"\n"),
            std::string::npos)
      << Service;
  // No graphical session needed, the program folder goes along.
  EXPECT_EQ(Service.find("graphical-session"), std::string::npos);
  EXPECT_NE(Service.find("Environment=\"TWDV_APP_DIR=" + Dir.Path().string() + "\""), std::string::npos);
  EXPECT_NE(ReadWholeFile(Unit(".timer")).find("OnCalendar=Sun 2026-12-16..31 03:00:00\n"),
            std::string::npos);
  EXPECT_EQ(ReadWholeFile(Dir.File("systemctl.log")),
            "--user daemon-reload\n--user enable --now TwDaraVudade\\x20D.timer\n");

  Run = Twdv("schedule list");
  EXPECT_EQ(Run.Code, 0);
  EXPECT_EQ(Run.Out, "TwDaraVudade D  weekly on Sundays from 2026-12-16 at 03:00  " +
                         std::string(TWDV_BINARY_DIR) + "/twdv optimize D --quiet\n");

  // The drive's task is replaced, whatever it was.
  Run = Twdv("schedule add d: fast-defrag once 2027-01-05 22:30:45");
  ASSERT_EQ(Run.Code, 0) << Run.Err;
  Run = Twdv("schedule list");
  EXPECT_EQ(Run.Out, "TwDaraVudade D  once on 2027-01-05 at 22:30  " + std::string(TWDV_BINARY_DIR) +
                         "/twdv defrag D --fast --quiet\n");

  EXPECT_EQ(Twdv("schedule remove D").Code, 0);
  EXPECT_FALSE(fs::exists(Unit(".timer")));
  EXPECT_FALSE(fs::exists(Unit(".service")));
  Run = Twdv("schedule remove D");
  EXPECT_EQ(Run.Code, 1);
  EXPECT_EQ(Run.Err, "twdv: no scheduled task for drive D:\n");
  EXPECT_EQ(Twdv("schedule list").Out.rfind("No scheduled tasks.", 0), 0u);
}

TEST_F(CliScheduleTest, Refusals) {
  struct TCase {
    const char* Arguments;
    int Code;
  };
  const TCase Cases[] = {
      {"schedule add E defrag daily 2026-12-16 03:00", 3},   // not in drives.ini
      {"schedule add D defrag hourly 2026-12-16 03:00", 2},  // no such period
      {"schedule add D analyze daily 2026-12-16 03:00", 2},  // no such job
      {"schedule add D defrag daily 16.12.2026 03:00", 2},   // not a date
      {"schedule add D defrag daily 2026-12-16 24:00", 2},   // not a time
      {"schedule add DD defrag daily 2026-12-16 03:00", 2},  // not a letter
      {"schedule add D defrag daily 2026-02-30 03:00", 1},   // no such day
      {"schedule add D defrag daily 2026-12-16", 2},         // missing time
      {"schedule", 2},
  };
  for (const TCase& C : Cases) EXPECT_EQ(Twdv(C.Arguments).Code, C.Code) << C.Arguments;
  EXPECT_FALSE(fs::exists(Unit(".timer")));

  // The service manager refuses: no task stays behind.
  Dir.Write("systemctl.status", "1\n");
  const TRun Run = Twdv("schedule add D defrag daily 2026-12-16 03:00");
  EXPECT_EQ(Run.Code, 1);
  EXPECT_NE(Run.Err.find("could not be created"), std::string::npos);
  EXPECT_FALSE(fs::exists(Unit(".timer")));
}

}  // namespace
