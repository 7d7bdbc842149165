#pragma once
// The options dialog opened for the main window: the dialog reads and clears
// the window's Schedule Task request, and on OK sets its tray icon and its
// drive-list flag. The window reloads its legend colours and refills its drive
// list itself once the dialog has closed.

class IOptionsServices;
class Tfrm_Main;

void ShowOptionsDialog(Tfrm_Main& Main, IOptionsServices& Services);
