// The task store on systemd user timers: unit names, unit files that systemd
// accepts, settings that read back, and the systemctl calls.

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/linux/TWSystemdTasks.h"
#include "schedule/TScheduleFixture.h"
#include "testutil/TShell.h"

namespace {

// Builds a weekly trigger record for Sundays with an interval of one week. The date and time come
// from the arguments and every other field stays zero. The casts do not check ranges, so
// RefusedRecordsAndItems can pass a 29 February 2027 or an hour of 24 straight through to
// SetTrigger, which rejects them. Tests that need another trigger type overwrite TriggerType on
// the returned record.
TASK_TRIGGER WeeklyTrigger(int Year, int Month, int Day, int Hour, int Minute) {
  TASK_TRIGGER Trigger{};
  Trigger.cbTriggerSize = sizeof(TASK_TRIGGER);
  Trigger.wBeginYear = static_cast<std::uint16_t>(Year);
  Trigger.wBeginMonth = static_cast<std::uint16_t>(Month);
  Trigger.wBeginDay = static_cast<std::uint16_t>(Day);
  Trigger.wStartHour = static_cast<std::uint16_t>(Hour);
  Trigger.wStartMinute = static_cast<std::uint16_t>(Minute);
  Trigger.TriggerType = TASK_TIME_TRIGGER_WEEKLY;
  Trigger.Type.Weekly.WeeksInterval = 1;
  Trigger.Type.Weekly.rgfDaysOfTheWeek = TASK_SUNDAY;
  return Trigger;
}

// Dir, UnitFolder() and Runner come from TScheduleFixture. The tests compare Runner.Calls with
// systemctl argument lists such as {"daemon-reload"}, and set Runner.FailOn to make a named
// command fail.
class TaskStoreTest : public TScheduleFixture {
 protected:
  // An executable script whose folder has blanks, quotes, '$' and '%' in its name.
  std::string MakeProgram(const std::string& FolderName) {
    const std::string Folder = Dir.File(FolderName);
    std::filesystem::create_directories(Folder);
    // The script's own name also has a blank, so both the folder part and the file part of the
    // path must survive quoting in the unit file.
    const std::string Program = Folder + "/run me";
    // The temporary stream writes and closes the file at the end of this statement, before chmod
    // makes it executable.
    std::ofstream(Program) << "#!/bin/sh\nexit 0\n";
    ::chmod(Program.c_str(), 0755);
    return Program;
  }

  // Runs the whole authoring sequence on a new work item, expecting 0 from every step, and returns
  // the task so a test can change it and save it again. The parameters hold a quoted pair of
  // words, to check that quoting survives the unit file and reads back unchanged.
  std::shared_ptr<ITask> SavedTask(TSystemdTaskScheduler& Store, const std::string& Name,
                                   const std::string& Program, std::uint32_t Flags,
                                   const TASK_TRIGGER& Record) {
    std::shared_ptr<ITask> Task;
    EXPECT_EQ(Store.NewWorkItem(Name, Task), 0);
    EXPECT_EQ(Task->SetApplicationName(Program), 0);
    EXPECT_EQ(Task->SetParameters("-D -o -t \"two words\" -n"), 0);
    // The working directory is the program's folder with its trailing slash: ".../plain/run me"
    // gives ".../plain/".
    EXPECT_EQ(Task->SetWorkingDirectory(Program.substr(0, Program.rfind('/') + 1)), 0);
    EXPECT_EQ(Task->SetAccountInformation("someone", nullptr), 0);
    EXPECT_EQ(Task->SetFlags(Flags), 0);
    // Starts at 9 rather than 0, so the check after CreateTrigger proves that the call wrote 0 for
    // the first trigger of a new item.
    std::uint16_t Index = 9;
    std::shared_ptr<ITaskTrigger> Trigger;
    EXPECT_EQ(Task->CreateTrigger(Index, Trigger), 0);
    EXPECT_EQ(Index, 0);
    EXPECT_EQ(Trigger->SetTrigger(Record), 0);
    EXPECT_EQ(Task->Save(), 0);
    return Task;
  }

  // `systemd-analyze --user verify` of a unit file: its complaints, empty when none.
  std::string Verify(const std::string& UnitFile) {
    // Gives the --user run a runtime folder of its own, with mode 0700, inside the test's
    // temporary folder.
    const std::string Runtime = Dir.File("runtime");
    std::filesystem::create_directories(Runtime);
    ::chmod(Runtime.c_str(), 0700);
    int Status = 0;
    const std::string Output =
        ShellOutput("XDG_RUNTIME_DIR=" + QuoteForShell(Runtime) + " systemd-analyze --user verify " +
                        QuoteForShell(UnitFile) + " 2>&1",
                    &Status);
    // The exit status is appended, so a failing run that prints nothing still differs from "" and
    // fails the check.
    return Status == 0 ? std::string() : Output + "(status " + std::to_string(Status) + ")";
  }
};

// Each pair holds a task name and its unit name. A blank becomes \x20 and '-' becomes \x2d. A
// leading '.' becomes \x2e, '/' becomes '-', and ':', '_' and an inner '.' stay as they are. Each
// byte of a non-ASCII character is escaped on its own. Both directions are checked, and
// systemd-escape is asked too when it is installed.
TEST_F(TaskStoreTest, UnitNamesEscapeAsSystemdDoes) {
  const std::vector<std::pair<std::string, std::string>> Cases = {
      {"TwDaraVudade C", "TwDaraVudade\\x20C"},
      {"a-b", "a\\x2db"},
      {".hidden", "\\x2ehidden"},
      {"x/y", "x-y"},
      {"v1.2:z_q", "v1.2:z_q"},
      {"Dara\xc3\xa9", "Dara\\xc3\\xa9"},
  };
  const bool HaveEscape = HaveProgram("systemd-escape");
  for (const auto& [Text, Unit] : Cases) {
    EXPECT_EQ(EscapeUnitName(Text), Unit) << Text;
    EXPECT_EQ(UnescapeUnitName(Unit), Text) << Unit;
    if (HaveEscape) {
      // systemd-escape ends its output with a newline, hence the "\n". The "--" ends option
      // parsing for the text.
      EXPECT_EQ(ShellOutput("systemd-escape -- " + QuoteForShell(Text)), Unit + "\n") << Text;
    }
  }
}

// For each awkward folder name, saves one task, runs systemd-analyze on both unit files, then
// loads the task again and compares every setting with what was set.
TEST_F(TaskStoreTest, SavedUnitsPassSystemdVerifyAndReadBack) {
  if (!HaveProgram("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  struct TCase {
    const char* Folder;
    std::uint32_t Flags;
    TASK_TRIGGER_TYPE Type;
  };
  const TCase Cases[] = {
      {"plain", 0x2001, TASK_TIME_TRIGGER_WEEKLY},
      {"with blank $dollar %percent", 0x2001 | TASK_FLAG_DONT_START_IF_ON_BATTERIES,
       TASK_TIME_TRIGGER_WEEKLY},
      {"with \"quotes\" and 'single' \\back", 0x2003, TASK_TIME_TRIGGER_ONCE},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Folder);
    // Every case saves under the same task name, so the previous case's unit files are removed
    // first.
    std::filesystem::remove_all(UnitFolder());
    const std::string Program = MakeProgram(C.Folder);
    TSystemdTaskScheduler Store;
    TASK_TRIGGER Record = WeeklyTrigger(2026, 12, 16, 3, 0);
    // The third case keeps the weekly sub-fields but stores a once-only type. The byte comparison
    // below then also checks that the fields the type does not use come back unchanged.
    Record.TriggerType = C.Type;
    SavedTask(Store, "TwDaraVudade D", Program, C.Flags, Record);

    const std::string Unit = UnitFolder() + "TwDaraVudade\\x20D";
    EXPECT_EQ(Verify(Unit + ".timer"), "");
    EXPECT_EQ(Verify(Unit + ".service"), "");

    std::shared_ptr<ITask> Back;
    // The name differs in case and has a ".JOB" suffix, yet it finds the task saved as
    // "TwDaraVudade D". Lookup therefore ignores case and accepts the suffix in capitals.
    ASSERT_EQ(Store.Activate("twdaravudade d.JOB", Back), 0);
    std::string Text;
    Back->GetApplicationName(Text);
    EXPECT_EQ(Text, Program);
    Back->GetParameters(Text);
    EXPECT_EQ(Text, "-D -o -t \"two words\" -n");
    Back->GetWorkingDirectory(Text);
    EXPECT_EQ(Text, Program.substr(0, Program.rfind('/') + 1));
    Back->GetAccountInformation(Text);
    EXPECT_EQ(Text, "someone");
    std::uint32_t Flags = 0;
    Back->GetFlags(Flags);
    EXPECT_EQ(Flags, C.Flags);
    std::uint16_t Count = 0;
    Back->GetTriggerCount(Count);
    ASSERT_EQ(Count, 1);
    std::shared_ptr<ITaskTrigger> Trigger;
    ASSERT_EQ(Back->GetTrigger(0, Trigger), 0);
    TASK_TRIGGER Read{};
    Trigger->GetTrigger(Read);
    EXPECT_EQ(std::memcmp(&Read, &Record, sizeof(Read)), 0);

    // Only a once-only work item that asks for it removes itself after its run.
    const std::string Service = ReadWholeFile(Unit + ".service");
    EXPECT_EQ(Service.find("ExecStopPost=") != std::string::npos,
              (C.Flags & TASK_FLAG_DELETE_WHEN_DONE) != 0);
    // Every generated service must carry PartOf=graphical-session.target, whatever the flags.
    EXPECT_NE(Service.find("PartOf=graphical-session.target"), std::string::npos);
  }
}

// A save issues exactly two calls in order: daemon-reload, then enable --now on the escaped timer
// name. Enum reports the unescaped name with a ".job" suffix.
TEST_F(TaskStoreTest, SaveLoadsTheTimerAndDeleteRemovesIt) {
  const std::string Program = MakeProgram("bin");
  TSystemdTaskScheduler Store;
  auto Task = SavedTask(Store, "TwDaraVudade D", Program, 0x2001, WeeklyTrigger(2026, 12, 16, 3, 0));
  const std::vector<std::vector<std::string>> Loaded = {{"daemon-reload"},
                                                        {"enable", "--now", "TwDaraVudade\\x20D.timer"}};
  EXPECT_EQ(Runner.Calls, Loaded);
  std::vector<std::string> Names;
  ASSERT_EQ(Store.Enum(Names), 0);
  EXPECT_EQ(Names, std::vector<std::string>{"TwDaraVudade D.job"});

  // A disabled work item is stored but not started.
  Runner.Calls.clear();
  // Only the last recorded call is checked: the timer is disabled and stopped while the unit files
  // stay in place.
  Task->SetFlags(0x2001 | TASK_FLAG_DISABLED);
  ASSERT_EQ(Task->Save(), 0);
  EXPECT_EQ(Runner.Calls.back(), (std::vector<std::string>{"disable", "--now", "TwDaraVudade\\x20D.timer"}));

  Runner.Calls.clear();
  // Delete also matches the name regardless of case. It disables the timer before daemon-reload,
  // so systemd drops the timer while its file still exists, and it removes both files.
  EXPECT_EQ(Store.Delete("TWDARAVUDADE D.job"), 0);
  const std::vector<std::vector<std::string>> Removed = {{"disable", "--now", "TwDaraVudade\\x20D.timer"},
                                                         {"daemon-reload"}};
  EXPECT_EQ(Runner.Calls, Removed);
  EXPECT_FALSE(std::filesystem::exists(UnitFolder() + "TwDaraVudade\\x20D.timer"));
  EXPECT_FALSE(std::filesystem::exists(UnitFolder() + "TwDaraVudade\\x20D.service"));
  // Nothing is left to find, and a name without the ".job" suffix is accepted as well.
  EXPECT_EQ(Store.Delete("TwDaraVudade D"), -ENOENT);
}

TEST_F(TaskStoreTest, RefusedSaveLeavesNothingBehind) {
  const std::string Program = MakeProgram("bin");
  TSystemdTaskScheduler Store;
  // Makes the enable step fail. Save must then return a negative value and remove both unit files
  // it had written, so Enum finds nothing.
  Runner.FailOn = {"enable"};
  std::shared_ptr<ITask> Task;
  ASSERT_EQ(Store.NewWorkItem("TwDaraVudade E", Task), 0);
  Task->SetApplicationName(Program);
  std::uint16_t Index = 0;
  std::shared_ptr<ITaskTrigger> Trigger;
  Task->CreateTrigger(Index, Trigger);
  Trigger->SetTrigger(WeeklyTrigger(2026, 12, 16, 3, 0));
  EXPECT_LT(Task->Save(), 0);
  EXPECT_FALSE(std::filesystem::exists(UnitFolder() + "TwDaraVudade\\x20E.timer"));
  EXPECT_FALSE(std::filesystem::exists(UnitFolder() + "TwDaraVudade\\x20E.service"));
  std::vector<std::string> Names;
  Store.Enum(Names);
  EXPECT_TRUE(Names.empty());
}

// Each refusal comes back as -EINVAL before anything reaches systemctl, which the empty
// Runner.Calls at the end confirms. Two refusals come at Save rather than at a setter: Save with a
// trigger that was never set, and a relative program path that SetApplicationName accepts.
TEST_F(TaskStoreTest, RefusedRecordsAndItems) {
  TSystemdTaskScheduler Store;
  std::shared_ptr<ITask> Task;
  ASSERT_EQ(Store.NewWorkItem("T", Task), 0);
  Task->SetApplicationName(MakeProgram("bin"));
  std::uint16_t Index = 0;
  std::shared_ptr<ITaskTrigger> Trigger;
  Task->CreateTrigger(Index, Trigger);
  // No valid trigger yet: systemd would not load the timer.
  EXPECT_EQ(Task->Save(), -EINVAL);
  // 2027 is not a leap year.
  TASK_TRIGGER Record = WeeklyTrigger(2027, 2, 29, 3, 0);  // no such day
  EXPECT_EQ(Trigger->SetTrigger(Record), -EINVAL);
  Record = WeeklyTrigger(2027, 2, 28, 3, 0);
  // Only an interval of one week is accepted.
  Record.Type.Weekly.WeeksInterval = 2;
  EXPECT_EQ(Trigger->SetTrigger(Record), -EINVAL);
  Record = WeeklyTrigger(2027, 2, 28, 24, 0);
  EXPECT_EQ(Trigger->SetTrigger(Record), -EINVAL);
  EXPECT_EQ(Task->SetParameters("two\nlines"), -EINVAL);
  EXPECT_EQ(Task->SetApplicationName("relative/program"), 0);
  Trigger->SetTrigger(WeeklyTrigger(2027, 2, 28, 3, 0));
  EXPECT_EQ(Task->Save(), -EINVAL);
  // Only the local machine, given as an empty name, is allowed as the target.
  EXPECT_EQ(Store.SetTargetComputer("elsewhere"), -EOPNOTSUPP);
  EXPECT_EQ(Store.SetTargetComputer(""), 0);
  EXPECT_TRUE(Runner.Calls.empty());
}

// A timer file that the store did not write is neither listed by Enum nor removed by Delete.
TEST_F(TaskStoreTest, ForeignTimersAreNotTasks) {
  std::filesystem::create_directories(UnitFolder());
  std::ofstream(UnitFolder() + "backup.timer") << "[Timer]\nOnCalendar=daily\n";
  TSystemdTaskScheduler Store;
  std::vector<std::string> Names;
  ASSERT_EQ(Store.Enum(Names), 0);
  EXPECT_TRUE(Names.empty());
  EXPECT_EQ(Store.Delete("backup"), -ENOENT);
  EXPECT_TRUE(std::filesystem::exists(UnitFolder() + "backup.timer"));
}

// TWDV_APP_DIR as set in the process at save time is written into the service. It is quoted as a
// whole because the value has a blank.
TEST_F(TaskStoreTest, ProgramFolderInUseGoesWithTheTask) {
  ::setenv("TWDV_APP_DIR", "/srv/dara vudade", 1);
  TSystemdTaskScheduler Store;
  SavedTask(Store, "TwDaraVudade D", MakeProgram("bin"), 0x2001, WeeklyTrigger(2026, 12, 16, 3, 0));
  EXPECT_NE(ReadWholeFile(UnitFolder() + "TwDaraVudade\\x20D.service")
                .find("Environment=\"TWDV_APP_DIR=/srv/dara vudade\""),
            std::string::npos);
}

}  // namespace
