/*
 * Loads the drive table into a router, and binds the engine's singletons, drive system pointer and
 * synchronizer to the lifetime of one session object.
 */
#include "frontend/TEngineSession.h"

#include "engine/TWunit_Kernel.h"
#include "map/TWunit_Painter.h"
#include "system/TWunit_Drives.h"

std::unique_ptr<TDriveRouter> OpenDriveTable(bool ReadOnly) {
  TDriveTable Table;
  Table.Load(TDriveTable::DefaultFileName());
  return std::make_unique<TDriveRouter>(Table, ReadOnly);
}

TEngineSession::TEngineSession(IVolumeControl* Control, IDriveSystem* Drives, ISynchronizer* Sync) {
  Ok = CreateSingletons(Control, Sync);
  // A failed start cleans up right here, because the destructor skips all cleanup while Ok is
  // false.
  if (!Ok) {
    FreeSingletons();
    MainSynchronizer = nullptr;
    return;
  }
  TWDrives::System = Drives;
  LoadMapColors();
}

TEngineSession::~TEngineSession() {
  if (!Ok) return;
  FreeSingletons();
  TWDrives::System = nullptr;
  MainSynchronizer = nullptr;
}
