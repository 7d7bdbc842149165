#pragma once
// A thin wrapper of the task scheduler: the schedule and its list of work
// items, one work item, and the triggers of one work item. Every scheduler
// call that fails raises ETaskSchedulerError; the wrapper catches nothing.

#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ITaskScheduler.h"

// A failed scheduler call: its code (a negative errno value) and the system's text for it.
class ETaskSchedulerError : public std::runtime_error {
 public:
  explicit ETaskSchedulerError(int Code);
  int Code() const { return ErrorCode; }

 private:
  int ErrorCode;
};

enum TWTaskFlag {
  tfInteractive,
  tfDeleteWhenDone,
  tfDisabled,
  tfStartOnlyIfIdle,
  tfKillOnIdleEnd,
  tfDontStartIfOnBatteries,
  tfKillIfGoingOnBatteries,
  tfRunOnlyIfDocked,
  tfHidden,
  tfRunIfConnectedToInternet,
  tfRestartOnIdleResume,
  tfSystemRequired,
  tfRunOnlyIfLoggedOn,
};
using TWTaskFlags = std::set<TWTaskFlag>;

// The scheduler's flag bits of a set, and the set of a flag word.
std::uint32_t TaskFlagBits(const TWTaskFlags& Flags);
TWTaskFlags TaskFlagsOf(std::uint32_t Bits);

class TWScheduledWorkItem;

class TWTaskTrigger {
 public:
  std::shared_ptr<ITaskTrigger> TriggerInterface;
};

// The triggers of one work item.
class TWTaskTriggers {
 public:
  explicit TWTaskTriggers(TWScheduledWorkItem* Owner) : OwnerTask(Owner) {}
  TWScheduledWorkItem* Owner() const { return OwnerTask; }
  // A new empty item.
  TWTaskTrigger& Add();
  // A new item holding Trigger.
  TWTaskTrigger& AddTrigger(std::shared_ptr<ITaskTrigger> Trigger);
  int Count() const { return static_cast<int>(Items.size()); }
  TWTaskTrigger& Item(int Index) { return *Items.at(static_cast<std::size_t>(Index)); }
  void Clear() { Items.clear(); }

 private:
  TWScheduledWorkItem* OwnerTask;
  std::vector<std::unique_ptr<TWTaskTrigger>> Items;
};

class TWScheduledWorkItem {
 public:
  TWScheduledWorkItem(std::string Name, std::shared_ptr<ITask> Item);
  virtual ~TWScheduledWorkItem();
  TWScheduledWorkItem(const TWScheduledWorkItem&) = delete;
  TWScheduledWorkItem& operator=(const TWScheduledWorkItem&) = delete;

  // The name as the scheduler reports it: ending in ".job" for listed items,
  // as created for new ones.
  std::string TaskName;
  std::shared_ptr<ITask> WorkItem;
  TWTaskTriggers Triggers;

  void LoadTriggers();
  TWTaskFlags GetTaskFlags();
  void SetTaskFlags(const TWTaskFlags& Flags);
  // Empty or exactly "SYSTEM": the system account; anything else is an account name.
  void SetAccount(const std::string& AccountName);
  void SetApplication(const std::string& Path);
  void SetArguments(const std::string& Text);
  void SetWorkingFolder(const std::string& Path);
  ITask& TaskInterface() { return *WorkItem; }
  // A new trigger of the work item: its index and its interface.
  std::shared_ptr<ITaskTrigger> CreateTrigger(std::uint16_t& Index);
  // Writes the work item to the scheduler's store.
  void SaveItem();
};

class TWScheduledTask : public TWScheduledWorkItem {
 public:
  using TWScheduledWorkItem::TWScheduledWorkItem;
};

class TWTaskSchedule {
 public:
  // The local scheduler; a computer name other than empty selects that computer.
  explicit TWTaskSchedule(const std::string& ComputerName = {});
  // Serves the given scheduler (tests).
  explicit TWTaskSchedule(std::unique_ptr<ITaskScheduler> Given);
  ~TWTaskSchedule();
  TWTaskSchedule(const TWTaskSchedule&) = delete;
  TWTaskSchedule& operator=(const TWTaskSchedule&) = delete;

  void SelectComputer(const std::string& Name);
  // Lists the scheduler's work items afresh.
  void Refresh();
  int TaskCount() const { return static_cast<int>(TaskList.size()); }
  // Raises std::out_of_range outside the list.
  TWScheduledTask& TaskAt(int Index) { return *TaskList.at(static_cast<std::size_t>(Index)); }
  // A new work item in memory, appended to the list; stored by SaveItem.
  TWScheduledTask& NewTask(const std::string& Name);
  // Deletes the work item from the scheduler (a failure is ignored) and from
  // the list; its former index, or -1 when it is not in the list.
  int DeleteItem(const TWScheduledTask* Item);
  int DeleteAt(int Index);
  // The first item whose TaskName equals Name without regard to case; -1 when none.
  int DeleteByName(const std::string& Name);

  ITaskScheduler& Scheduler() { return *TaskScheduler; }

 private:
  std::unique_ptr<ITaskScheduler> TaskScheduler;
  std::vector<std::unique_ptr<TWScheduledTask>> TaskList;
};
