#pragma once
// The task scheduler on systemd user timers. Each work item is a timer unit
// and its service unit in the user's unit folder ($XDG_CONFIG_HOME/systemd/user/),
// named after the work item with systemd's escaping (a blank becomes "\x20":
// "TwDaraVudade C" is "TwDaraVudade\x20C.timer"). The timer's X-Task keys keep
// every setting of the work item, so that it reads back as it was saved; the
// triggers become OnCalendar= lines, the application and its parameters the
// service's ExecStart=. Units are loaded and removed with `systemctl --user`.
//
// Flags honoured: delete-when-done (a work item whose triggers are all "once"
// removes its units when its run ends), disabled (saved but not enabled),
// interactive (the service belongs to the graphical session). Run-only-if-
// logged-on holds by itself: a user's timers run while the user's manager
// does. The other flags are kept and read back only.

#include <optional>
#include <string>
#include <vector>

#include "platform/ISystemctl.h"
#include "platform/ITaskScheduler.h"

class TSystemdTaskScheduler : public ITaskScheduler {
 public:
  // Folder: the unit folder; empty means $XDG_CONFIG_HOME/systemd/user/ (~/.config when unset).
  explicit TSystemdTaskScheduler(std::string Folder = {}, ISystemctl* Runner = nullptr);

  int SetTargetComputer(const std::string& Name) override;
  int Enum(std::vector<std::string>& Names) override;
  int Activate(const std::string& Name, std::shared_ptr<ITask>& Task) override;
  int NewWorkItem(const std::string& Name, std::shared_ptr<ITask>& Task) override;
  int Delete(const std::string& Name) override;

  const std::string& Folder() const { return UnitFolder; }
  // The file name of the unit of a stored work item, without its suffix.
  std::optional<std::string> StoredUnit(const std::string& Name) const;

 private:
  std::string UnitFolder;
  ISystemctl* Runner;
};

// systemd's escaping of a text into a unit name: letters, digits, ':', '_' and
// '.' (but for a leading one) stay, '/' becomes '-', every other byte \xNN.
std::string EscapeUnitName(const std::string& Text);
std::string UnescapeUnitName(const std::string& Name);

// The OnCalendar= expressions of a trigger (one or more, together exact);
// nothing when the trigger cannot be expressed: a date that does not exist,
// an end date, repetition within a day, intervals other than 1, random delays,
// day-of-week-in-month and event triggers.
std::vector<std::string> CalendarSpecs(const TASK_TRIGGER& Trigger);

// One argument of an ExecStart= line, quoted so that systemd passes it as it is.
std::string QuoteExecArgument(const std::string& Text);
