// The scheduler wrapper and the scheduled defragmentation task, on a task
// store in a temporary folder.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/linux/TWSystemdTasks.h"
#include "schedule/TScheduleFixture.h"
#include "schedule/TWunit_ScheduledDefrag.h"
#include "schedule/tw_schd.h"
#include "system/TWunit_Session.h"
#include "system/TWunit_Version.h"
#include "testutil/TShell.h"

namespace {

class ScheduleTest : public TScheduleFixture {
 protected:
  // The OnCalendar= lines of a stored task's timer.
  std::vector<std::string> CalendarLines(const std::string& TaskName) {
    // The timer file is named after the escaped task name. Each OnCalendar= line is kept without
    // its 11-character key, and a missing file gives an empty list.
    std::vector<std::string> Lines;
    std::ifstream In(UnitFolder() + EscapeUnitName(TaskName) + ".timer");
    for (std::string Line; std::getline(In, Line);)
      if (Line.rfind("OnCalendar=", 0) == 0) Lines.push_back(Line.substr(11));
    return Lines;
  }

  // The first Count starts of a stored task after Base (UTC), as systemd computes
  // them: "2026-12-20 03:00" each.
  std::vector<std::string> NextStarts(const std::string& TaskName, const std::string& Base, int Count) {
    // The base is given in UTC and TZ=UTC prints in UTC too. Every OnCalendar line of the timer is
    // passed, so all of its expressions are evaluated.
    std::string Command = "TZ=UTC systemd-analyze calendar --base-time=" + QuoteForShell(Base + " UTC") +
                          " --iterations=" + std::to_string(Count);
    for (const std::string& Line : CalendarLines(TaskName)) Command += " " + QuoteForShell(Line);
    // A set sorts and merges the starts of several expressions. The fixed text form makes text
    // order match time order, and a start given by two lines counts once.
    std::set<std::string> Starts;
    std::istringstream Output(ShellOutput(Command + " 2>/dev/null"));
    for (std::string Line; std::getline(Output, Line);) {
      if (Line.find("Next elapse:") == std::string::npos && Line.find("Iter. #") == std::string::npos)
        continue;
      // "    Next elapse: Sun 2026-12-20 03:00:00 UTC"
      const std::size_t Date = Line.find(": ") + 6;
      // Date skipped the ": " separator and a three-letter weekday with its space, 6 characters.
      // The 16 characters kept are the date, a space and hours:minutes.
      if (Line.size() >= Date + 16) Starts.insert(Line.substr(Date, 16));
    }
    std::vector<std::string> First(Starts.begin(), Starts.end());
    // Each expression yields up to Count starts, so the merged set can hold more; only the
    // earliest Count are returned.
    if (static_cast<int>(First.size()) > Count) First.resize(static_cast<std::size_t>(Count));
    return First;
  }

  // Writes a one-line shell script with owner read, write and execute permission. The temporary
  // folder, with a trailing slash, is the working folder, and the two flags give the bits 0x2001.
  TScheduledProgram Program() {
    const std::string Path = Dir.File("program");
    std::ofstream(Path) << "#!/bin/sh\n";
    std::filesystem::permissions(Path, std::filesystem::perms::owner_all);
    return {Path, Dir.Path().string() + "/", ScheduleParameters, {tfInteractive, tfRunOnlyIfLoggedOn}};
  }

  // A work item of the wrapper that runs Application once, on 2030-01-01.
  static TWScheduledTask& SaveOnceTask(TWTaskSchedule& Schedule, const std::string& Name,
                                       const std::string& Application) {
    TWScheduledTask& Task = Schedule.NewTask(Name);
    Task.SetApplication(Application);
    // CreateTrigger reports the new trigger's index through this variable.
    std::uint16_t Index = 0;
    TASK_TRIGGER Record{};
    // The record size is set, and every other field stays zero except the start year, month and
    // day.
    Record.cbTriggerSize = sizeof(Record);
    Record.wBeginYear = 2030;
    Record.wBeginMonth = Record.wBeginDay = 1;
    Task.CreateTrigger(Index)->SetTrigger(Record);
    Task.SaveItem();
    return Task;
  }

  // The stored tasks: name, parameters, flags.
  struct TStored {
    std::string Name, Parameters;
    std::uint32_t Flags;
    bool operator==(const TStored&) const = default;
  };
  // Reads through a new wrapper refreshed from the store, so it shows what was saved rather than
  // what another wrapper holds in memory.
  std::vector<TStored> Stored() {
    TWTaskSchedule Schedule;
    Schedule.Refresh();
    std::vector<TStored> List;
    for (int I = 0; I < Schedule.TaskCount(); ++I) {
      TWScheduledTask& Task = Schedule.TaskAt(I);
      std::string Parameters;
      Task.TaskInterface().GetParameters(Parameters);
      List.push_back({Task.TaskName, Parameters, TaskFlagBits(Task.GetTaskFlags())});
    }
    return List;
  }
};

TEST_F(ScheduleTest, FlagSetsAndBits) {
  const TWTaskFlags Set = {tfInteractive, tfDeleteWhenDone, tfRunOnlyIfLoggedOn};
  // 0x2003 is 0x2001, the interactive and logged-on bits, plus 0x2 for tfDeleteWhenDone.
  EXPECT_EQ(TaskFlagsOf(0x2003), Set);
  EXPECT_EQ(TaskFlagBits(Set), 0x2003u);
  EXPECT_EQ(TaskFlagBits({tfInteractive, tfRunOnlyIfLoggedOn}), 0x2001u);
  // 0x3FF7 sets bits 0 to 13 except 0x8: 3 low bits plus 10 more, so 13 flags that convert back to
  // the same number.
  const std::uint32_t All = 0x3FF7;
  EXPECT_EQ(TaskFlagBits(TaskFlagsOf(All)), All);
  EXPECT_EQ(TaskFlagsOf(All).size(), 13u);
  // The bit 0x8 stands for nothing.
  EXPECT_TRUE(TaskFlagsOf(0x8).empty());
}

TEST_F(ScheduleTest, WrapperListsDeletesAndSetsAccounts) {
  const TScheduledProgram Given = Program();
  TWTaskSchedule Schedule;
  Schedule.Refresh();
  EXPECT_EQ(Schedule.TaskCount(), 0);

  for (const char* Name : {"Alpha", "Beta"}) {
    // NewTask returns the name as given; after Refresh the stored name carries the .job suffix.
    EXPECT_EQ(SaveOnceTask(Schedule, Name, Given.Application).TaskName, Name);
  }
  Schedule.Refresh();
  ASSERT_EQ(Schedule.TaskCount(), 2);
  EXPECT_EQ(Schedule.TaskAt(0).TaskName, "Alpha.job");
  EXPECT_EQ(Schedule.TaskAt(1).Triggers.Count(), 1);
  // Each trigger list points back to the task that owns it.
  EXPECT_EQ(Schedule.TaskAt(1).Triggers.Owner(), &Schedule.TaskAt(1));
  EXPECT_THROW(Schedule.TaskAt(2), std::out_of_range);

  // SetAccount: "SYSTEM" and empty mean the system account, other spellings are names.
  const std::vector<std::pair<std::string, std::string>> Accounts = {
      {"SYSTEM", ""}, {"", ""}, {"system", "system"}, {"someone", "someone"}};
  for (const auto& [Given, Stored] : Accounts) {
    Schedule.TaskAt(0).SetAccount(Given);
    std::string Account = "?";
    Schedule.TaskAt(0).TaskInterface().GetAccountInformation(Account);
    EXPECT_EQ(Account, Stored) << Given;
  }

  // DeleteByName ignores case. It returns -1 when nothing matches and 1 when a task was removed,
  // and the count drops at once, before any Refresh.
  EXPECT_EQ(Schedule.DeleteByName("GAMMA.JOB"), -1);
  EXPECT_EQ(Schedule.TaskCount(), 2);
  EXPECT_EQ(Schedule.DeleteByName("BETA.JOB"), 1);
  EXPECT_EQ(Schedule.TaskCount(), 1);
  Schedule.Refresh();
  ASSERT_EQ(Schedule.TaskCount(), 1);
  EXPECT_EQ(Schedule.TaskAt(0).TaskName, "Alpha.job");

  // A stored name in another case is the same work item: a new one is refused.
  try {
    // ALPHA matches the stored Alpha.job regardless of case, so NewTask throws with -EEXIST.
    Schedule.NewTask("ALPHA");
    ADD_FAILURE() << "a second work item of the same name was made";
  } catch (const ETaskSchedulerError& Error) {
    EXPECT_EQ(Error.Code(), -EEXIST);
  }
  // Choosing another computer throws ETaskSchedulerError.
  EXPECT_THROW(Schedule.SelectComputer("elsewhere"), ETaskSchedulerError);
}

TEST_F(ScheduleTest, WeeklyOptimizeOnAWednesdayStartsOnSundays) {
  ASSERT_TRUE(CreateScheduledTask("D:\\", saOptimize, spWeekly, {2026, 12, 16}, {3, 0, 0}, Program()));
  // The arguments hold the drive letter and the action switch, o for optimize. The stored flag
  // bits are 0x2001.
  EXPECT_EQ(Stored(), (std::vector<TStored>{{"TwDaraVudade D.job", "-D -o -t -n -n", 0x2001}}));
  TWTaskSchedule Schedule;
  Schedule.Refresh();
  TASK_TRIGGER Record{};
  Schedule.TaskAt(0).Triggers.Item(0).TriggerInterface->GetTrigger(Record);
  EXPECT_EQ(Record.TriggerType, TASK_TIME_TRIGGER_WEEKLY);
  EXPECT_EQ(Record.Type.Weekly.rgfDaysOfTheWeek, TASK_SUNDAY);
  EXPECT_EQ(Record.Type.Weekly.WeeksInterval, 1);
  std::string Account;
  Schedule.TaskAt(0).TaskInterface().GetAccountInformation(Account);
  // The account is the current user, not the system account.
  EXPECT_EQ(Account, TWWindowsUser::UserName());
  std::string Folder;
  Schedule.TaskAt(0).TaskInterface().GetWorkingDirectory(Folder);
  EXPECT_EQ(Folder, Dir.Path().string() + "/");
}

TEST_F(ScheduleTest, NextStartsOfEveryPeriod) {
  // The starts are computed by systemd-analyze itself, so without it the cases cannot be checked.
  if (!HaveProgram("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  struct TCase {
    TSchedulePeriod Period;
    TScheduleDate Date;
    TScheduleTime Time;
    const char* Base;
    std::vector<std::string> Starts;
  };
  const std::vector<TCase> Cases = {
      {spOnce, {2026, 12, 16}, {3, 0, 0}, "2026-12-15 12:00:00", {"2026-12-16 03:00"}},
      {spOnce, {2026, 12, 16}, {3, 0, 0}, "2026-12-16 03:00:01", {}},
      // Seconds are dropped: 23:59:45 starts at 23:59; the year turns.
      {spDaily,
       {2026, 12, 30},
       {23, 59, 45},
       "2026-12-15 12:00:00",
       {"2026-12-30 23:59", "2026-12-31 23:59", "2027-01-01 23:59", "2027-01-02 23:59"}},
      // Not before the chosen date, also later in the day.
      {spDaily,
       {2027, 2, 27},
       {8, 30, 0},
       "2027-02-27 09:00:00",
       {"2027-02-28 08:30", "2027-03-01 08:30", "2027-03-02 08:30", "2027-03-03 08:30"}},
      {spWeekly,
       {2026, 12, 16},
       {3, 0, 0},
       "2026-12-15 12:00:00",
       {"2026-12-20 03:00", "2026-12-27 03:00", "2027-01-03 03:00", "2027-01-10 03:00"}},
      // A Sunday date starts that very day.
      {spWeekly,
       {2027, 1, 3},
       {22, 15, 0},
       "2026-12-15 12:00:00",
       {"2027-01-03 22:15", "2027-01-10 22:15", "2027-01-17 22:15", "2027-01-24 22:15"}},
      {spMonthly,
       {2026, 12, 16},
       {3, 0, 0},
       "2026-12-15 12:00:00",
       {"2027-01-01 03:00", "2027-02-01 03:00", "2027-03-01 03:00", "2027-04-01 03:00"}},
      {spMonthly,
       {2026, 11, 1},
       {0, 0, 0},
       "2026-10-20 12:00:00",
       {"2026-11-01 00:00", "2026-12-01 00:00", "2027-01-01 00:00", "2027-02-01 00:00"}},
  };
  const TScheduledProgram Given = Program();
  // Monthly cases start on the first of a month: a mid-month date waits for the next month, and a
  // date on the first starts that same day. A once task whose base lies after its start has none
  // left.
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::to_string(C.Period) + " from " + std::to_string(C.Date.Year) + "-" +
                 std::to_string(C.Date.Month) + "-" + std::to_string(C.Date.Day) + ", base " + C.Base);
    // Each case creates the task for drive C again, which replaces the task of the previous case,
    // so only this case's timer is read.
    ASSERT_TRUE(CreateScheduledTask("C:\\", saDefrag, C.Period, C.Date, C.Time, Given));
    EXPECT_EQ(NextStarts("TwDaraVudade C", C.Base, 4), C.Starts);
  }
}

TEST_F(ScheduleTest, OneTaskPerDriveWithThePeriodsFlags) {
  const TScheduledProgram Given = Program();
  ASSERT_TRUE(CreateScheduledTask("C:\\", saFastOptimize, spMonthly, {2026, 12, 16}, {3, 0, 0}, Given));
  // A second task for drive C replaces the monthly one, so only the daily defrag is stored, with
  // switch d.
  ASSERT_TRUE(CreateScheduledTask("C:\\", saDefrag, spDaily, {2026, 12, 16}, {3, 0, 0}, Given));
  // The lowercase drive letter is stored in upper case. The once period adds 0x2, the
  // delete-when-done bit, giving 0x2003.
  ASSERT_TRUE(CreateScheduledTask("e:\\", saFastDefrag, spOnce, {2026, 12, 16}, {3, 0, 0}, Given));
  const std::vector<TStored> Expected = {{"TwDaraVudade C.job", "-C -d -t -n -n", 0x2001},
                                         {"TwDaraVudade E.job", "-E -e -t -n -n", 0x2003}};
  EXPECT_EQ(Stored(), Expected);
  const std::vector<std::string> Daily = CalendarLines("TwDaraVudade C");
  ASSERT_FALSE(Daily.empty());
  // A daily timer has no weekday in its calendar line.
  EXPECT_EQ(Daily.front().find("Sun"), std::string::npos);
}

TEST_F(ScheduleTest, Refusals) {
  const TScheduledProgram Given = Program();
  // No drive selected, an action out of range, a date that does not exist.
  EXPECT_FALSE(CreateScheduledTask("", saDefrag, spDaily, {2026, 12, 16}, {3, 0, 0}, Given));
  // Actions run from saDefrag to saFastOptimize, indices 0 to 3, so 4 is outside the range.
  EXPECT_FALSE(CreateScheduledTask("C:\\", 4, spDaily, {2026, 12, 16}, {3, 0, 0}, Given));
  EXPECT_FALSE(CreateScheduledTask("C:\\", saDefrag, spDaily, {2026, 2, 30}, {3, 0, 0}, Given));
  EXPECT_TRUE(Stored().empty());

  // A task of the drive whose name differs in case is not removed, so no new one can be made.
  TWTaskSchedule Schedule;
  // Saved through the wrapper with a lowercase name, so it differs from the name that
  // CreateScheduledTask uses only in case.
  SaveOnceTask(Schedule, "twdaravudade C", Given.Application);
  EXPECT_FALSE(CreateScheduledTask("C:\\", saDefrag, spDaily, {2026, 12, 16}, {3, 0, 0}, Given));
  // The wrapper's task has no parameters and flag bits 0.
  EXPECT_EQ(Stored(), (std::vector<TStored>{{"twdaravudade C.job", "", 0}}));

  // The manager refuses the timer: no task.
  Runner.FailOn = {"daemon-reload"};
  // The recorder fails any systemctl call whose first argument is daemon-reload, so creation
  // fails.
  EXPECT_FALSE(CreateScheduledTask("D:\\", saDefrag, spDaily, {2026, 12, 16}, {3, 0, 0}, Given));
  // The unit file name uses the escaped task name, in which the space appears as \x20.
  EXPECT_FALSE(std::filesystem::exists(UnitFolder() + "TwDaraVudade\\x20D.timer"));
}

TEST_F(ScheduleTest, DesktopProgramRunsItselfWithTheSwitches) {
  const TScheduledProgram Desktop = DesktopProgram();
  EXPECT_EQ(Desktop.Application, ApplicationPath());
  EXPECT_EQ(Desktop.WorkingFolder, ApplicationFolder());
  EXPECT_EQ(TaskFlagBits(Desktop.Flags), 0x2001u);
  const std::vector<std::string> Lines = {"-D -d -t -n -n", "-D -e -t -n -n", "-D -o -t -n -n",
                                          "-D -f -t -n -n"};
  // Actions 0 to 3 map to the switches d, e, o and f. The drive letter is given in lower case and
  // appears in upper case.
  for (int Action = saDefrag; Action <= saFastOptimize; ++Action)
    EXPECT_EQ(Desktop.Arguments('d', Action), Lines[static_cast<std::size_t>(Action)]);
  // The drive text is reduced to its letter in upper case and appended to the fixed name.
  EXPECT_EQ(ScheduledTaskName("c:\\"), "TwDaraVudade C");
}

}  // namespace
