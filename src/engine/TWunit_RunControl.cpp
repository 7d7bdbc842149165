#include "engine/TWunit_RunControl.h"

#include <sys/resource.h>
#include <unistd.h>

#include "engine/TWunit_Analyzer.h"
#include "engine/TWunit_Kernel.h"
#include "platform/IPower.h"
#include "platform/IPrivileges.h"
#include "platform/TWThreads.h"
#include "settings/TWunit_OptionsAdvanced.h"
#include "system/tw_hrd_batt.h"

bool ReadBatterySwitch() {
  return TOptionsAdvanced().GetStopBattery();
}

bool ContinuePass(TAnalyzer* Engine, bool BatterySwitch) {
  if (Engine->StopFlag) return false;
  while (Engine->Paused && !Engine->StopFlag) SleepMs(PauseStepMs);
  if (Engine->StopFlag) return false;
  if (BatterySwitch && TWBattery::OnBattery()) {
    Engine->BatteryAbort = true;
    return false;
  }
  return true;
}

TPassScope::TPassScope(TAnalyzer* Engine) : Engine(Engine) {
  // An unreadable setting reads as off rather than ending the pass before it starts.
  try {
    Battery = ReadBatterySwitch();
  } catch (...) {
    Battery = false;
  }
  Power().SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED);
  PrivilegeChanged = Privileges().AdjustBackupPrivilege(true, &PrivilegeWasEnabled) && !PrivilegeWasEnabled;
}

TPassScope::~TPassScope() {
  if (PrivilegeChanged) Privileges().AdjustBackupPrivilege(false, nullptr);
  Power().SetThreadExecutionState(ES_CONTINUOUS);
}

int ProcessClassNice(int Level) {
  switch (Level) {
    case 0:
      return 5;
    case 2:
      return -10;
    default:
      return 0;
  }
}

bool SetProcessPriorityClass(int Level) {
  return ::setpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()), ProcessClassNice(Level)) == 0;
}

void SetEnginePriority(TAnalyzer* /*Engine*/, int Level) {
  const int Priority = Level == 0 ? -1 : Level == 2 ? 2 : 0;
  WorkerPriority = Priority;
  // Only while a job runs, as the main window does; the class first, since a
  // thread's priority is set relative to it.
  if (auto Thread = CurrentThreadHandle()) {
    SetProcessPriorityClass(Level);
    Thread->SetPriority(Priority);
  }
}
