// The five switches of an unattended run.

#include <gtest/gtest.h>

#include "cmdline/tw_params.h"

namespace {

struct TCase {
  std::vector<std::string> Arguments;  // after the program path
  bool Has;
  const char* Drive;
  int Job;
  int Flags;
};

class ParamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ParamInfo = TParamTInfo{};
    HasParameters = false;
  }
  static void Read(const std::vector<std::string>& Arguments) {
    std::vector<std::string> All = {"/opt/twdv/TwDaraVudade"};
    All.insert(All.end(), Arguments.begin(), Arguments.end());
    ReadCommandLine(TWParameters(All));
  }
};

TEST_F(ParamsTest, SwitchSets) {
  const std::vector<TCase> Cases = {
      {{"-D", "-o", "-t", "-n", "-n"}, true, "-D", 3, pfHideToTray},
      {{"C", "-e", "-n", "-c", "-n"}, true, "C", 2, pfCloseWhenDone},
      {{"-d", "-f", "-t", "-c", "-s"}, true, "-D", 4, pfHideToTray | pfCloseWhenDone | pfTurnOffWhenDone},
      {{"-C", "-d", "-t", "-n", "-n"}, true, "-C", 1, pfHideToTray},
      // Case matters: -E is no fast defrag and -T does not hide.
      {{"D", "-E", "-T", "-C", "-S"}, true, "D", 1, 0},
      // Unknown texts: Defrag, options off.
      {{"D", "--optimize", "t", "c", "s"}, true, "D", 1, 0},
      {{"D", "-o", "-n", "-n", "-s"}, true, "D", 3, pfTurnOffWhenDone},
      // Wrong counts: no job.
      {{"-D", "-o", "-t", "-n"}, false, "", 0, 0},
      {{"-D", "-o", "-t", "-n", "-n", "-n"}, false, "", 0, 0},
      {{}, false, "", 0, 0},
      // An empty argument ends the collection.
      {{"-D", "-o", "", "-n", "-n"}, false, "", 0, 0},
      {{"-D", "-o", "-t", "-n", "-n", "", "extra"}, true, "-D", 3, pfHideToTray},
  };
  for (const auto& C : Cases) {
    SetUp();
    Read(C.Arguments);
    std::string Shown;
    for (const auto& A : C.Arguments) Shown += "[" + A + "]";
    EXPECT_EQ(HasParameters, C.Has) << Shown;
    EXPECT_EQ(ParamInfo.Drive, C.Drive) << Shown;
    EXPECT_EQ(ParamInfo.Job, C.Job) << Shown;
    EXPECT_EQ(ParamInfo.Flags, C.Flags) << Shown;
  }
}

TEST_F(ParamsTest, WrongCountLeavesEarlierValues) {
  Read({"-D", "-o", "-t", "-n", "-n"});
  Read({"-E", "-f"});
  EXPECT_TRUE(HasParameters);
  EXPECT_EQ(ParamInfo.Drive, "-D");
  EXPECT_EQ(ParamInfo.Job, 3);
}

TEST_F(ParamsTest, ParametersList) {
  const char* Argv[] = {"prog", "a", "b", "", "c"};
  const TWParameters Parameters(5, Argv);
  EXPECT_EQ(Parameters.Count(), 3);
  EXPECT_EQ(Parameters.Param(0), "prog");
  EXPECT_EQ(Parameters.Param(2), "b");
  EXPECT_EQ(Parameters.Param(3), "");
  EXPECT_EQ(Parameters.Param(255), "");
}

TEST_F(ParamsTest, OwnProcessHasNoSwitchSet) {
  // The suite runs with gtest's own arguments, never with five switches.
  const TWParameters Own;
  ASSERT_GE(Own.Count(), 1);
  EXPECT_NE(Own.Param(0).find("test_cmdline"), std::string::npos);
}

}  // namespace
