#pragma once
// Run control of the defragment and optimise passes: pause, stop and the
// battery rule before each file; keeping the computer awake and the backup
// privilege for the length of a pass; the priority levels of the engine.

#include <cstdint>

class TAnalyzer;

// Step of the pause wait, in milliseconds.
constexpr std::uint32_t PauseStepMs = 1000;

// The pass's battery switch: [Advanced] StopBattery, read now (once per pass).
bool ReadBatterySwitch();

// Before each file of a pass: waits in steps of one second while Paused is
// set, then answers whether the pass goes on. False on a stop request
// (tested before and right after the wait) and, with the battery switch on,
// when the computer runs on battery (BatteryAbort is then set). With the
// switch off the power status is not read.
bool ContinuePass(TAnalyzer* Engine, bool BatterySwitch);

// Held for the length of one pass: reads the battery switch, keeps the
// computer and the display awake and enables the backup privilege; the
// destructor ends the requirement and puts the privilege back as it was, on
// every way out of the pass. Failures of either request are ignored.
class TPassScope {
 public:
  explicit TPassScope(TAnalyzer* Engine);
  ~TPassScope();
  TPassScope(const TPassScope&) = delete;
  TPassScope& operator=(const TPassScope&) = delete;

  // The battery switch read at the start of the pass.
  bool BatterySwitch() const { return Battery; }
  // ContinuePass with this pass's switch.
  bool ContinueWithNextFile() { return ContinuePass(Engine, Battery); }

 private:
  TAnalyzer* Engine;
  bool Battery = false;
  bool PrivilegeWasEnabled = false;
  bool PrivilegeChanged = false;
};

// The three priority levels of the main window: 0 low, 1 normal, 2 high.
// Sets WorkerPriority (-1, 0 or 2) and the process's priority class (below
// normal, normal or high), then gives a running worker thread the new
// priority at once. The class stays after the job.
void SetEnginePriority(TAnalyzer* Engine, int Level);
// The nice value that stands for the process priority class of a level.
int ProcessClassNice(int Level);
// Sets the priority class of the process (its main thread, from which the
// engine's threads take their base); false when the system refused.
bool SetProcessPriorityClass(int Level);
