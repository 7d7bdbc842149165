/*
 * Parses the schedule command line, checks its drive letter, date and time, and turns it into a
 * scheduled task through CreateScheduledTask, ScheduledTaskName and RemoveExistingTask.
 * TCliSchedule's constructor registers the subcommands so that CLI11 fills the shared string
 * fields, and Run then sends them to CommandAdd, CommandList or CommandRemove. Job and period
 * names are passed on as their index in Jobs and Periods, so the order of those lists is what the
 * task store receives. TwdvProgram decides the twdv command line that a task starts.
 */
#include "cli/TCliSchedule.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <cstdio>

#include "cli/TCliJob.h"
#include "platform/drives/TDriveTable.h"
#include "system/TWunit_Version.h"

namespace {

// The index of a name here is the action number CommandAdd hands to CreateScheduledTask, so
// reordering the list changes which job a task runs.
const std::vector<std::string> Jobs = {"defrag", "fast-defrag", "optimize", "fast-optimize"};
// Cast to TSchedulePeriod by index: "once" is 0 and "monthly" is 3.
const std::vector<std::string> Periods = {"once", "daily", "weekly", "monthly"};

// Linear search that gives -1 when Item is absent; the CLI::IsMember checks on JOB and PERIOD mean
// CommandAdd only looks up names that are present.
int IndexOf(const std::vector<std::string>& List, const std::string& Item) {
  for (std::size_t I = 0; I < List.size(); ++I)
    if (List[I] == Item) return static_cast<int>(I);
  return -1;
}

// "D", "d:" or "D:\": the upper-case letter, or 0.
char LetterOf(const std::string& Text) {
  // Accepts one to three characters: a letter, then an optional colon, then an optional backslash
  // or slash after the colon; "DE" fails at the colon test.
  if (Text.empty() || Text.size() > 3 || !std::isalpha(static_cast<unsigned char>(Text[0]))) return 0;
  if (Text.size() >= 2 && Text[1] != ':') return 0;
  if (Text.size() == 3 && Text[2] != '\\' && Text[2] != '/') return 0;
  return static_cast<char>(std::toupper(static_cast<unsigned char>(Text[0])));
}

bool ParseDate(const std::string& Text, TScheduleDate& Date) {
  char End = 0;
  // The trailing %c makes trailing text fail: "2026-12-16" fills three fields, "2026-12-16x" fills
  // four. No range check is made here; CreateScheduledTask rejects days that do not exist.
  return std::sscanf(Text.c_str(), "%4d-%2d-%2d%c", &Date.Year, &Date.Month, &Date.Day, &End) == 3;
}

bool ParseTime(const std::string& Text, TScheduleTime& Time) {
  char End = 0;
  // Reset first because "03:00" fills only two fields and leaves Second untouched.
  Time.Second = 0;
  const int Fields = std::sscanf(Text.c_str(), "%2d:%2d:%2d%c", &Time.Hour, &Time.Minute, &Time.Second, &End);
  // Either HH:MM or HH:MM:SS is accepted, and every field is checked against its range; "24:00"
  // and "3:60" both fail.
  return (Fields == 2 || Fields == 3) && Time.Hour >= 0 && Time.Hour < 24 && Time.Minute >= 0 &&
         Time.Minute < 60 && Time.Second >= 0 && Time.Second < 60;
}

std::string Two(int Value) {
  char Text[8];
  std::snprintf(Text, sizeof(Text), "%02d", Value);
  return Text;
}

// "weekly on Sundays from 2026-12-16 at 03:00" and the like.
std::string TriggerText(const TASK_TRIGGER& Trigger) {
  std::string Text;
  switch (Trigger.TriggerType) {
    case TASK_TIME_TRIGGER_ONCE:
      Text = "once on";
      break;
    case TASK_TIME_TRIGGER_DAILY:
      Text = "daily from";
      break;
    case TASK_TIME_TRIGGER_WEEKLY:
      Text = Trigger.Type.Weekly.rgfDaysOfTheWeek == TASK_SUNDAY ? "weekly on Sundays from" : "weekly from";
      break;
    case TASK_TIME_TRIGGER_MONTHLYDATE:
      Text = Trigger.Type.MonthlyDate.rgfDays == 1 ? "monthly on day 1 from" : "monthly from";
      break;
    default:
      Text = "from";
  }
  // Example: a daily trigger starting 2026-12-16 at 3:05 gives "daily from 2026-12-16 at 03:05".
  return Text + " " + std::to_string(Trigger.wBeginYear) + "-" + Two(Trigger.wBeginMonth) + "-" +
         Two(Trigger.wBeginDay) + " at " + Two(Trigger.wStartHour) + ":" + Two(Trigger.wStartMinute);
}

int CommandAdd(const std::string& LetterText, const std::string& Job, const std::string& Period,
               const std::string& DateText, const std::string& TimeText) {
  // Every argument is checked before the drive table is read, so a usage error never touches the
  // file system.
  const char Letter = LetterOf(LetterText);
  TScheduleDate Date;
  TScheduleTime Time;
  if (!Letter) {
    std::fprintf(stderr, "twdv: not a drive letter: %s\n", LetterText.c_str());
    return ExitUsage;
  }
  if (!ParseDate(DateText, Date)) {
    std::fprintf(stderr, "twdv: not a date (YYYY-MM-DD): %s\n", DateText.c_str());
    return ExitUsage;
  }
  if (!ParseTime(TimeText, Time)) {
    std::fprintf(stderr, "twdv: not a time (HH:MM): %s\n", TimeText.c_str());
    return ExitUsage;
  }
  TDriveTable Table;
  Table.Load(TDriveTable::DefaultFileName());
  // Only letters mapped in the drive table can be scheduled; an empty target means the letter is
  // unmapped.
  if (Table.Target(Letter).empty()) {
    std::fprintf(stderr, "twdv: drive %c: is not in %s\n", Letter, TDriveTable::DefaultFileName().c_str());
    return ExitNoDrive;
  }
  const std::string Drive = std::string(1, Letter) + ":\\";
  // Job and Period passed CLI::IsMember, so both indexes are in range here.
  if (!CreateScheduledTask(Drive, IndexOf(Jobs, Job), static_cast<TSchedulePeriod>(IndexOf(Periods, Period)),
                           Date, Time, TwdvProgram())) {
    std::fprintf(
        stderr,
        "twdv: the task could not be created (a date that does not exist, or no user service manager "
        "running: systemctl --user)\n");
    return ExitError;
  }
  std::printf("%s: %s %s %04d-%02d-%02d %02d:%02d\n", ScheduledTaskName(Drive).c_str(), Job.c_str(),
              Period.c_str(), Date.Year, Date.Month, Date.Day, Time.Hour, Time.Minute);
  return ExitDone;
}

int CommandList() {
  TWTaskSchedule Schedule;
  Schedule.Refresh();
  const std::string Prefix = ProgramShortName() + " ";
  int Shown = 0;
  for (int Index = 0; Index < Schedule.TaskCount(); ++Index) {
    TWScheduledTask& Task = Schedule.TaskAt(Index);
    // Task names in the store carry a ".job" suffix, which is cut off before the prefix test and
    // the printout.
    std::string Name = Task.TaskName.substr(0, Task.TaskName.size() - 4);  // without ".job"
    // rfind at position 0 is a starts-with test: only tasks whose names begin with the program's
    // short name and a space are listed.
    if (Name.rfind(Prefix, 0) != 0) continue;
    std::string Application, Parameters;
    Task.TaskInterface().GetApplicationName(Application);
    Task.TaskInterface().GetParameters(Parameters);
    std::string When;
    for (int T = 0; T < Task.Triggers.Count(); ++T) {
      TASK_TRIGGER Trigger{};
      Task.Triggers.Item(T).TriggerInterface->GetTrigger(Trigger);
      // A task with several triggers shows them joined by commas, in store order.
      When += (When.empty() ? "" : ", ") + TriggerText(Trigger);
    }
    std::printf("%s  %s  %s %s\n", Name.c_str(), When.c_str(), Application.c_str(), Parameters.c_str());
    ++Shown;
  }
  if (Shown == 0)
    std::printf("No scheduled tasks. Add one with: twdv schedule add LETTER JOB PERIOD DATE TIME\n");
  return ExitDone;
}

int CommandRemove(const std::string& LetterText) {
  const char Letter = LetterOf(LetterText);
  if (!Letter) {
    std::fprintf(stderr, "twdv: not a drive letter: %s\n", LetterText.c_str());
    return ExitUsage;
  }
  const std::string Name = ScheduledTaskName(std::string(1, Letter));
  TWTaskSchedule Schedule;
  Schedule.Refresh();
  bool Found = false;
  // Scans every task rather than stopping at the first match; a match exists only when the stored
  // name is the letter's task name plus ".job".
  for (int Index = 0; Index < Schedule.TaskCount(); ++Index)
    Found |= Schedule.TaskAt(Index).TaskName == Name + ".job";
  if (!Found) {
    std::fprintf(stderr, "twdv: no scheduled task for drive %c:\n", Letter);
    return ExitError;
  }
  RemoveExistingTask(Name);
  return ExitDone;
}

}  // namespace

TScheduledProgram TwdvProgram() {
  return {ApplicationPath(),
          ApplicationFolder(),
          [](char Letter, int Action) {
            // Action is the index taken from Jobs in CommandAdd; the fast flag and the optimize
            // verb are set independently, so all four jobs map onto two verbs.
            const bool Fast = Action == saFastDefrag || Action == saFastOptimize;
            const bool Optimize = Action == saOptimize || Action == saFastOptimize;
            // Example: Letter 'D' with a fast optimize action gives "optimize D --fast --quiet".
            return std::string(Optimize ? "optimize " : "defrag ") + Letter + (Fast ? " --fast" : "") +
                   " --quiet";
          },
          {tfRunOnlyIfLoggedOn}};
}

TCliSchedule::TCliSchedule(CLI::App& App) {
  // require_subcommand(1) makes CLI11 reject "schedule" with no subcommand or with more than one.
  Command = App.add_subcommand("schedule", "Schedule jobs as systemd user timers (one task per drive)");
  Command->require_subcommand(1);
  Add = Command->add_subcommand("add", "Schedule JOB on drive LETTER, replacing the drive's task");
  Add->add_option("LETTER", Letter, "Drive letter (D or D:)")->required();
  Add->add_option("JOB", Job, "defrag, fast-defrag, optimize or fast-optimize")
      ->required()
      ->check(CLI::IsMember(Jobs));
  Add->add_option("PERIOD", Period, "once, daily, weekly (Sundays) or monthly (day 1)")
      ->required()
      ->check(CLI::IsMember(Periods));
  Add->add_option("DATE", Date, "First day (YYYY-MM-DD)")->required();
  Add->add_option("TIME", Time, "Start time (HH:MM)")->required();
  List = Command->add_subcommand("list", "List the scheduled tasks");
  Remove = Command->add_subcommand("remove", "Remove the task of drive LETTER");
  // Add and Remove share the Letter field, which works because only one subcommand is parsed.
  Remove->add_option("LETTER", Letter, "Drive letter (D or D:)")->required();
}

bool TCliSchedule::Chosen() const {
  // Command is null only before the constructor has run.
  return Command && Command->parsed();
}

int TCliSchedule::Run() {
  if (Add->parsed()) return CommandAdd(Letter, Job, Period, Date, Time);
  if (List->parsed()) return CommandList();
  if (Remove->parsed()) return CommandRemove(Letter);
  // Reached only if no subcommand was parsed, which require_subcommand(1) should already have
  // stopped.
  return ExitUsage;
}
