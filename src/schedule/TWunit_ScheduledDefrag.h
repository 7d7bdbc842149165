#pragma once
// The scheduled defragmentation task: one task per drive, named after the
// program and the drive letter, that starts the program with the switches of
// an unattended run once, daily, weekly (Sundays) or monthly (day 1) from a
// chosen date and minute.

#include <functional>
#include <string>

#include "schedule/tw_schd.h"

// The action box of the Schedule page: 0 Defrag, 1 Fast Defrag, 2 Optimize, 3 Fast Optimize.
enum TScheduleAction { saDefrag = 0, saFastDefrag = 1, saOptimize = 2, saFastOptimize = 3 };
enum TSchedulePeriod { spOnce, spDaily, spWeekly, spMonthly };

struct TScheduleDate {
  int Year = 0, Month = 0, Day = 0;
};
struct TScheduleTime {
  int Hour = 0, Minute = 0, Second = 0;
};

// What a scheduled task starts: the program, its folder, its arguments for a
// drive letter and an action, and the flags besides delete-when-done.
struct TScheduledProgram {
  std::string Application;
  std::string WorkingFolder;
  std::function<std::string(char Letter, int Action)> Arguments;
  TWTaskFlags Flags;
};

// The desktop program: ApplicationPath in ApplicationFolder with the five
// switches ("-%s -d -t -n -n" ...), interactive, only while the user is logged on.
TScheduledProgram DesktopProgram();
// "-%s -d -t -n -n", "-%s -e ...", "-%s -o ...", "-%s -f ..." with the upper-case letter.
std::string ScheduleParameters(char Letter, int Action);

// ProgramShortName, a blank and the drive letter (the first character of the drive text, upper case).
std::string ScheduledTaskName(const std::string& DriveText);

// Replaces the drive's task with a new one; true when it was saved, false
// after any failure (no drive, an action out of range, a scheduler error).
bool CreateScheduledTask(const std::string& DriveText, int ScheduleAction, TSchedulePeriod Period,
                         const TScheduleDate& Date, const TScheduleTime& Time,
                         const TScheduledProgram& Program = DesktopProgram());
// Deletes the scheduler's task named TaskName (".job" appended, case matters), if there is one.
void RemoveExistingTask(const std::string& TaskName);
