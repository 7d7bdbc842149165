#pragma once
// twdv schedule: scheduled jobs for machines without the desktop program, on
// the same task store (one task per drive, named after the program and the
// letter). The task runs twdv with the job instead of the desktop program.

#include <string>

#include "schedule/TWunit_ScheduledDefrag.h"

namespace CLI {
class App;
}

// What a twdv task runs: "defrag D --quiet", "defrag D --fast --quiet", "optimize D ..."
TScheduledProgram TwdvProgram();

class TCliSchedule {
 public:
  // Adds the schedule command and its three subcommands to App.
  explicit TCliSchedule(CLI::App& App);
  // Whether the command line chose the schedule command.
  bool Chosen() const;
  // Runs the chosen subcommand; an exit code of twdv.
  int Run();

 private:
  CLI::App* Command = nullptr;
  CLI::App* Add = nullptr;
  CLI::App* List = nullptr;
  CLI::App* Remove = nullptr;
  std::string Letter, Job, Period, Date, Time;
};
