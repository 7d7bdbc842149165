#pragma once
// The task scheduler: named work items, each starting one program with its
// arguments on one or more time triggers. Every call answers 0 on success or
// a negative errno value.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Work-item flag bits.
constexpr std::uint32_t TASK_FLAG_INTERACTIVE = 0x1;
constexpr std::uint32_t TASK_FLAG_DELETE_WHEN_DONE = 0x2;
constexpr std::uint32_t TASK_FLAG_DISABLED = 0x4;
constexpr std::uint32_t TASK_FLAG_START_ONLY_IF_IDLE = 0x10;
constexpr std::uint32_t TASK_FLAG_KILL_ON_IDLE_END = 0x20;
constexpr std::uint32_t TASK_FLAG_DONT_START_IF_ON_BATTERIES = 0x40;
constexpr std::uint32_t TASK_FLAG_KILL_IF_GOING_ON_BATTERIES = 0x80;
constexpr std::uint32_t TASK_FLAG_RUN_ONLY_IF_DOCKED = 0x100;
constexpr std::uint32_t TASK_FLAG_HIDDEN = 0x200;
constexpr std::uint32_t TASK_FLAG_RUN_IF_CONNECTED_TO_INTERNET = 0x400;
constexpr std::uint32_t TASK_FLAG_RESTART_ON_IDLE_RESUME = 0x800;
constexpr std::uint32_t TASK_FLAG_SYSTEM_REQUIRED = 0x1000;
constexpr std::uint32_t TASK_FLAG_RUN_ONLY_IF_LOGGED_ON = 0x2000;

enum TASK_TRIGGER_TYPE : std::int32_t {
  TASK_TIME_TRIGGER_ONCE = 0,
  TASK_TIME_TRIGGER_DAILY = 1,
  TASK_TIME_TRIGGER_WEEKLY = 2,
  TASK_TIME_TRIGGER_MONTHLYDATE = 3,
  TASK_TIME_TRIGGER_MONTHLYDOW = 4,
  TASK_EVENT_TRIGGER_ON_IDLE = 5,
  TASK_EVENT_TRIGGER_AT_SYSTEMSTART = 6,
  TASK_EVENT_TRIGGER_AT_LOGON = 7,
};

// Days of the week of a weekly trigger.
constexpr std::uint16_t TASK_SUNDAY = 0x1;
constexpr std::uint16_t TASK_MONDAY = 0x2;
constexpr std::uint16_t TASK_TUESDAY = 0x4;
constexpr std::uint16_t TASK_WEDNESDAY = 0x8;
constexpr std::uint16_t TASK_THURSDAY = 0x10;
constexpr std::uint16_t TASK_FRIDAY = 0x20;
constexpr std::uint16_t TASK_SATURDAY = 0x40;

struct DAILY {
  std::uint16_t DaysInterval;
};
struct WEEKLY {
  std::uint16_t WeeksInterval;
  std::uint16_t rgfDaysOfTheWeek;
};
struct MONTHLYDATE {
  std::uint32_t rgfDays;    // bit 0 is day 1
  std::uint16_t rgfMonths;  // bit 0 is January
};
struct MONTHLYDOW {
  std::uint16_t wWhichWeek;
  std::uint16_t rgfDaysOfTheWeek;
  std::uint16_t rgfMonths;
};
union TRIGGER_TYPE_UNION {
  DAILY Daily;
  WEEKLY Weekly;
  MONTHLYDATE MonthlyDate;
  MONTHLYDOW MonthlyDOW;
};

// One time trigger: from the begin date (to the end date, when one is given)
// at the start time, repeated as TriggerType and Type say.
struct TASK_TRIGGER {
  std::uint16_t cbTriggerSize;
  std::uint16_t Reserved1;
  std::uint16_t wBeginYear;
  std::uint16_t wBeginMonth;
  std::uint16_t wBeginDay;
  std::uint16_t wEndYear;
  std::uint16_t wEndMonth;
  std::uint16_t wEndDay;
  std::uint16_t wStartHour;
  std::uint16_t wStartMinute;
  std::uint32_t MinutesDuration;
  std::uint32_t MinutesInterval;
  std::uint32_t rgFlags;
  TASK_TRIGGER_TYPE TriggerType;
  TRIGGER_TYPE_UNION Type;
  std::uint16_t Reserved2;
  std::uint16_t wRandomMinutesInterval;
};
static_assert(sizeof(TASK_TRIGGER) == 48);

class ITaskTrigger {
 public:
  virtual ~ITaskTrigger() = default;
  // -EINVAL for a record the scheduler cannot keep.
  virtual int SetTrigger(const TASK_TRIGGER& Trigger) = 0;
  virtual int GetTrigger(TASK_TRIGGER& Trigger) = 0;
};

// A work item. Changes stay in memory until Save.
class ITask {
 public:
  virtual ~ITask() = default;
  virtual int SetApplicationName(const std::string& Path) = 0;
  virtual int GetApplicationName(std::string& Path) = 0;
  virtual int SetParameters(const std::string& Parameters) = 0;
  virtual int GetParameters(std::string& Parameters) = 0;
  virtual int SetWorkingDirectory(const std::string& Folder) = 0;
  virtual int GetWorkingDirectory(std::string& Folder) = 0;
  // An empty account name means the local system account; Password may be null.
  virtual int SetAccountInformation(const std::string& Account, const char* Password) = 0;
  virtual int GetAccountInformation(std::string& Account) = 0;
  virtual int SetFlags(std::uint32_t Flags) = 0;
  virtual int GetFlags(std::uint32_t& Flags) = 0;
  virtual int GetTriggerCount(std::uint16_t& Count) = 0;
  virtual int GetTrigger(std::uint16_t Index, std::shared_ptr<ITaskTrigger>& Trigger) = 0;
  // A new trigger at the end of the list.
  virtual int CreateTrigger(std::uint16_t& Index, std::shared_ptr<ITaskTrigger>& Trigger) = 0;
  // Writes the work item to the scheduler's store, where it takes effect.
  virtual int Save() = 0;
};

class ITaskScheduler {
 public:
  virtual ~ITaskScheduler() = default;
  // Only the local computer (an empty name) is served.
  virtual int SetTargetComputer(const std::string& Name) = 0;
  // The names of the stored work items, each followed by ".job".
  virtual int Enum(std::vector<std::string>& Names) = 0;
  // Names are matched without regard to case, with or without ".job".
  virtual int Activate(const std::string& Name, std::shared_ptr<ITask>& Task) = 0;
  // A new work item in memory; -EEXIST when one of that name is stored.
  virtual int NewWorkItem(const std::string& Name, std::shared_ptr<ITask>& Task) = 0;
  virtual int Delete(const std::string& Name) = 0;
};

// The system's scheduler: the user's systemd timers on Linux.
std::unique_ptr<ITaskScheduler> CreateTaskScheduler();
