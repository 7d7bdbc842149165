/*
 * Builds one task-scheduler work item per drive that reruns the program unattended.
 * CreateScheduledTask checks the drive text and the action, derives the task name, deletes any
 * listed task of that name, then fills a new work item (program, folder, current user, flags,
 * arguments) and one trigger before saving it. The Arguments callback receives the drive letter
 * taken from the end of the task name, and ScheduleParameters turns it and the action into
 * switches. Scheduler exceptions thrown inside CreateScheduledTask become a false result.
 */
#include "schedule/TWunit_ScheduledDefrag.h"

#include <cctype>
#include <memory>

#include "system/TWunit_Session.h"
#include "system/TWunit_Version.h"

namespace {

// Indexed by the action value (saDefrag 0 to saFastOptimize 3), so the order here must follow
// TScheduleAction.
constexpr const char* ActionSwitches[] = {"-d", "-e", "-o", "-f"};

}  // namespace

// Action must lie in 0..3, which CreateScheduledTask checks before calling; for example Letter 'c'
// with Action 1 gives "-C -e -t -n -n".
std::string ScheduleParameters(char Letter, int Action) {
  const char Upper = static_cast<char>(std::toupper(static_cast<unsigned char>(Letter)));
  // Appended piece by piece: GCC 12 misreads "literal" + string as overlapping copies at -O3.
  std::string Text = "-";
  Text += Upper;
  Text += ' ';
  Text += ActionSwitches[Action];
  Text += " -t -n -n";
  return Text;
}

TScheduledProgram DesktopProgram() {
  return {ApplicationPath(), ApplicationFolder(), ScheduleParameters, {tfInteractive, tfRunOnlyIfLoggedOn}};
}

// Only the first character of DriveText counts, so "d:" and "D:\" both give the short name, a
// blank and "D"; an empty text throws std::out_of_range from at().
std::string ScheduledTaskName(const std::string& DriveText) {
  return ProgramShortName() + " " +
         std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(DriveText.at(0)))));
}

void RemoveExistingTask(const std::string& TaskName) {
  TWTaskSchedule Schedule;
  Schedule.Refresh();
  for (int Index = 0; Index < Schedule.TaskCount(); ++Index) {
    // Listed items carry the ".job" ending, so it is appended before the case-sensitive compare;
    // only the first match is deleted, and the scan stops because deletion shifts the indexes.
    if (Schedule.TaskAt(Index).TaskName == TaskName + ".job") {
      Schedule.DeleteAt(Index);
      Schedule.Refresh();
      return;
    }
  }
}

bool CreateScheduledTask(const std::string& DriveText, int ScheduleAction, TSchedulePeriod Period,
                         const TScheduleDate& Date, const TScheduleTime& Time,
                         const TScheduledProgram& Program) {
  try {
    if (DriveText.empty() || ScheduleAction < saDefrag || ScheduleAction > saFastOptimize) return false;
    const std::string Name = ScheduledTaskName(DriveText);
    TWTaskSchedule Schedule;
    RemoveExistingTask(Name);
    TWScheduledTask& Task = Schedule.NewTask(Name);
    Task.SetApplication(Program.Application);
    Task.SetWorkingFolder(Program.WorkingFolder);
    Task.SetAccount(TWWindowsUser::UserName());
    Task.SetTaskFlags(Program.Flags);
    std::uint16_t Index = 0;
    const std::shared_ptr<ITaskTrigger> Trigger = Task.CreateTrigger(Index);
    // Name.back() is the upper-case letter ScheduledTaskName put last, so the arguments name the
    // same drive as the task.
    Task.SetArguments(Program.Arguments(Name.back(), ScheduleAction));

    TASK_TRIGGER Record{};
    Record.cbTriggerSize = sizeof(TASK_TRIGGER);
    Record.wBeginYear = static_cast<std::uint16_t>(Date.Year);
    Record.wBeginMonth = static_cast<std::uint16_t>(Date.Month);
    Record.wBeginDay = static_cast<std::uint16_t>(Date.Day);
    // The seconds of the chosen time are dropped.
    Record.wStartHour = static_cast<std::uint16_t>(Time.Hour);
    Record.wStartMinute = static_cast<std::uint16_t>(Time.Minute);
    switch (Period) {
      case spOnce: {
        Record.TriggerType = TASK_TIME_TRIGGER_ONCE;
        TWTaskFlags Flags = Task.GetTaskFlags();
        // A one-time task adds delete-when-done to the program's flags, so the scheduler drops it
        // after it runs.
        Flags.insert(tfDeleteWhenDone);
        Task.SetTaskFlags(Flags);
        break;
      }
      case spDaily:
        Record.TriggerType = TASK_TIME_TRIGGER_DAILY;
        Record.Type.Daily.DaysInterval = 1;
        break;
      case spWeekly:
        Record.TriggerType = TASK_TIME_TRIGGER_WEEKLY;
        Record.Type.Weekly.WeeksInterval = 1;
        Record.Type.Weekly.rgfDaysOfTheWeek = TASK_SUNDAY;
        break;
      case spMonthly:
        Record.TriggerType = TASK_TIME_TRIGGER_MONTHLYDATE;
        // Bit 0 of rgfDays selects day 1, and the twelve low bits of rgfMonths select every month.
        Record.Type.MonthlyDate.rgfDays = 0x1;
        Record.Type.MonthlyDate.rgfMonths = 0xFFF;
        break;
    }
    // A refused record is not tested here: saving a work item without a valid trigger fails.
    Trigger->SetTrigger(Record);
    Task.SaveItem();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}
