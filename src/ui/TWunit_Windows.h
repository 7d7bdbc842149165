#pragma once
// The main window's other windows: what each hook of the main window opens,
// built from the window's state when the hook runs.

#include "ui/frmMain.h"

// Fills the unset window hooks of Services with the real windows. Main is
// read when a hook runs; it must name the window by then.
void InstallWindows(TMainWindowServices& Services, Tfrm_Main* const& Main);
