/*
 * Opens files and links with xdg-open through a process-wide IOpener that SetOpener can replace.
 */
#include <atomic>

#include "platform/IOpener.h"
#include "platform/linux/TWSpawn.h"

namespace {

class TXdgOpener : public IOpener {
 public:
  bool Open(const std::string& Target) override {
    if (Target.empty()) return false;
    // A target that starts with '-' would read as an option.
    return StartProgram({"xdg-open", Target[0] == '-' ? "./" + Target : Target});
  }
};

std::atomic<IOpener*> Replaced{nullptr};

}  // namespace

// SetOpener(nullptr) returns to xdg-open; a replacement is not owned.
IOpener& Opener() {
  static TXdgOpener System;
  IOpener* Other = Replaced.load();
  return Other ? *Other : System;
}

void SetOpener(IOpener* Replacement) {
  Replaced.store(Replacement);
}
