/*
 * Wraps the scheduler interfaces so that each checked call turns a negative result into
 * ETaskSchedulerError. TWTaskSchedule owns the scheduler and a list of work items: Refresh
 * rebuilds the list from the scheduler's names and loads each item's triggers, NewTask appends an
 * unsaved item, and the delete methods remove an item from the scheduler and the list. Task flags
 * travel as a set and are converted to and from the scheduler's bit word through one table indexed
 * by the flag enum.
 */
#include "schedule/tw_schd.h"

#include <cstring>

namespace {

// Zero and positive results pass; only negative codes throw.
void Check(int Result) {
  if (Result < 0) throw ETaskSchedulerError(Result);
}

constexpr std::uint32_t FlagBits[] = {
    TASK_FLAG_INTERACTIVE,
    TASK_FLAG_DELETE_WHEN_DONE,
    TASK_FLAG_DISABLED,
    TASK_FLAG_START_ONLY_IF_IDLE,
    TASK_FLAG_KILL_ON_IDLE_END,
    TASK_FLAG_DONT_START_IF_ON_BATTERIES,
    TASK_FLAG_KILL_IF_GOING_ON_BATTERIES,
    TASK_FLAG_RUN_ONLY_IF_DOCKED,
    TASK_FLAG_HIDDEN,
    TASK_FLAG_RUN_IF_CONNECTED_TO_INTERNET,
    TASK_FLAG_RESTART_ON_IDLE_RESUME,
    TASK_FLAG_SYSTEM_REQUIRED,
    TASK_FLAG_RUN_ONLY_IF_LOGGED_ON,
};
// Keeps one table entry per TWTaskFlag, so a flag added to the enum without its bit fails to
// compile.
static_assert(std::size(FlagBits) == tfRunOnlyIfLoggedOn + 1);

bool SameWithoutCase(const std::string& A, const std::string& B) {
  return A.size() == B.size() && ::strncasecmp(A.c_str(), B.c_str(), A.size()) == 0;
}

}  // namespace

// Code is a negative errno value, so its negation selects the system message.
ETaskSchedulerError::ETaskSchedulerError(int Code)
    : std::runtime_error("Task scheduler error " + std::to_string(Code) + ": " + std::strerror(-Code)),
      ErrorCode(Code) {}

std::uint32_t TaskFlagBits(const TWTaskFlags& Flags) {
  std::uint32_t Bits = 0;
  for (TWTaskFlag Flag : Flags) Bits |= FlagBits[Flag];
  return Bits;
}

TWTaskFlags TaskFlagsOf(std::uint32_t Bits) {
  TWTaskFlags Flags;
  // A flag is reported only when every bit of its value is set in Bits; bits outside the table are
  // dropped.
  for (int Flag = tfInteractive; Flag <= tfRunOnlyIfLoggedOn; ++Flag)
    if ((Bits & FlagBits[Flag]) == FlagBits[Flag]) Flags.insert(static_cast<TWTaskFlag>(Flag));
  return Flags;
}

TWTaskTrigger& TWTaskTriggers::Add() {
  Items.push_back(std::make_unique<TWTaskTrigger>());
  return *Items.back();
}

TWTaskTrigger& TWTaskTriggers::AddTrigger(std::shared_ptr<ITaskTrigger> Trigger) {
  TWTaskTrigger& Item = Add();
  Item.TriggerInterface = std::move(Trigger);
  return Item;
}

TWScheduledWorkItem::TWScheduledWorkItem(std::string Name, std::shared_ptr<ITask> Item)
    : TaskName(std::move(Name)), WorkItem(std::move(Item)), Triggers(this) {}

TWScheduledWorkItem::~TWScheduledWorkItem() = default;

void TWScheduledWorkItem::LoadTriggers() {
  std::uint16_t Count = 0;
  Check(WorkItem->GetTriggerCount(Count));
  // Cleared only after the count is read; a failure inside the loop leaves the triggers fetched so
  // far.
  Triggers.Clear();
  for (std::uint16_t Index = 0; Index < Count; ++Index) {
    std::shared_ptr<ITaskTrigger> Trigger;
    Check(WorkItem->GetTrigger(Index, Trigger));
    Triggers.AddTrigger(std::move(Trigger));
  }
}

TWTaskFlags TWScheduledWorkItem::GetTaskFlags() {
  std::uint32_t Bits = 0;
  Check(WorkItem->GetFlags(Bits));
  return TaskFlagsOf(Bits);
}

void TWScheduledWorkItem::SetTaskFlags(const TWTaskFlags& Flags) {
  Check(WorkItem->SetFlags(TaskFlagBits(Flags)));
}

void TWScheduledWorkItem::SetAccount(const std::string& AccountName) {
  // Only the exact text "SYSTEM" maps to the system account; "system" is passed as an account
  // name. No password is given.
  Check(WorkItem->SetAccountInformation(AccountName.empty() || AccountName == "SYSTEM" ? "" : AccountName,
                                        nullptr));
}

void TWScheduledWorkItem::SetApplication(const std::string& Path) {
  Check(TaskInterface().SetApplicationName(Path));
}

void TWScheduledWorkItem::SetArguments(const std::string& Text) {
  Check(TaskInterface().SetParameters(Text));
}

void TWScheduledWorkItem::SetWorkingFolder(const std::string& Path) {
  Check(TaskInterface().SetWorkingDirectory(Path));
}

std::shared_ptr<ITaskTrigger> TWScheduledWorkItem::CreateTrigger(std::uint16_t& Index) {
  std::shared_ptr<ITaskTrigger> Trigger;
  Check(WorkItem->CreateTrigger(Index, Trigger));
  return Trigger;
}

void TWScheduledWorkItem::SaveItem() {
  Check(WorkItem->Save());
}

TWTaskSchedule::TWTaskSchedule(const std::string& ComputerName) : TaskScheduler(CreateTaskScheduler()) {
  if (!ComputerName.empty()) SelectComputer(ComputerName);
}

TWTaskSchedule::TWTaskSchedule(std::unique_ptr<ITaskScheduler> Given) : TaskScheduler(std::move(Given)) {}

TWTaskSchedule::~TWTaskSchedule() = default;

void TWTaskSchedule::SelectComputer(const std::string& Name) {
  Check(TaskScheduler->SetTargetComputer(Name));
}

void TWTaskSchedule::Refresh() {
  std::vector<std::string> Names;
  // A failed enumeration throws before the list is cleared, so the old list stays; a failed
  // activation later leaves a partial list.
  Check(TaskScheduler->Enum(Names));
  TaskList.clear();
  for (const std::string& Name : Names) {
    std::shared_ptr<ITask> Task;
    Check(TaskScheduler->Activate(Name, Task));
    auto Item = std::make_unique<TWScheduledTask>(Name, std::move(Task));
    Item->LoadTriggers();
    TaskList.push_back(std::move(Item));
  }
}

TWScheduledTask& TWTaskSchedule::NewTask(const std::string& Name) {
  std::shared_ptr<ITask> Task;
  Check(TaskScheduler->NewWorkItem(Name, Task));
  TaskList.push_back(std::make_unique<TWScheduledTask>(Name, std::move(Task)));
  return *TaskList.back();
}

int TWTaskSchedule::DeleteItem(const TWScheduledTask* Item) {
  for (std::size_t Index = 0; Index < TaskList.size(); ++Index) {
    if (TaskList[Index].get() != Item) continue;
    // The scheduler's result is not checked, so the item leaves the list even when the scheduler
    // kept it; erasing destroys it, so references obtained from TaskAt or NewTask become invalid.
    TaskScheduler->Delete(Item->TaskName);
    TaskList.erase(TaskList.begin() + static_cast<std::ptrdiff_t>(Index));
    return static_cast<int>(Index);
  }
  return -1;
}

int TWTaskSchedule::DeleteAt(int Index) {
  // TaskAt throws std::out_of_range for a bad index before anything is deleted.
  return DeleteItem(&TaskAt(Index));
}

int TWTaskSchedule::DeleteByName(const std::string& Name) {
  for (int Index = 0; Index < TaskCount(); ++Index)
    if (SameWithoutCase(TaskList[static_cast<std::size_t>(Index)]->TaskName, Name)) return DeleteAt(Index);
  return -1;
}
