#pragma once
// The engine as a front end runs it: the drives of drives.ini behind one
// router, and the engine's singletons over a volume-control interface for the
// lifetime of one object. The command line and the desktop program both
// start the engine through this.

#include <memory>

#include "platform/IDriveSystem.h"
#include "platform/ISynchronizer.h"
#include "platform/IVolumeControl.h"
#include "platform/drives/TDriveRouter.h"

// The drive table of the program folder behind a router. ReadOnly: moves fail.
std::unique_ptr<TDriveRouter> OpenDriveTable(bool ReadOnly);

// Creates the singletons (Volume served by Control, Painter, Analyzer,
// ExcludedList from excluded.txt), lists drives through Drives and loads the
// map colours; frees them again, in reverse, when it goes. Whoever owns it
// must have waited for the engine's threads first.
class TEngineSession {
 public:
  TEngineSession(IVolumeControl* Control, IDriveSystem* Drives, ISynchronizer* Sync);
  ~TEngineSession();
  TEngineSession(const TEngineSession&) = delete;
  TEngineSession& operator=(const TEngineSession&) = delete;

  // False when the singletons could not be created (nothing else is set then).
  bool Started() const { return Ok; }

 private:
  bool Ok = false;
};
