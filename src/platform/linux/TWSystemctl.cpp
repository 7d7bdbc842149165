/*
 * Runs systemctl with --user ahead of the caller's arguments through RunProgram. Systemctl() hands
 * out one process-wide object, or the replacement last given to SetSystemctl.
 */
#include <atomic>

#include "platform/ISystemctl.h"
#include "platform/linux/TWSpawn.h"

namespace {

class TSystemctl : public ISystemctl {
 public:
  int Run(const std::vector<std::string>& Arguments, std::string* Output) override {
    std::vector<std::string> Command = {"systemctl", "--user"};
    Command.insert(Command.end(), Arguments.begin(), Arguments.end());
    return RunProgram(Command, Output);
  }
};

std::atomic<ISystemctl*> Replaced{nullptr};

}  // namespace

ISystemctl& Systemctl() {
  static TSystemctl System;
  ISystemctl* Other = Replaced.load();
  return Other ? *Other : System;
}

void SetSystemctl(ISystemctl* Replacement) {
  Replaced.store(Replacement);
}
