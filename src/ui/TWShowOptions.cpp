/*
 * Adapts the main window to IOptionsOwner and runs the options dialog modally in the file-local
 * slot; Owner lives on the stack only as long as that blocking modal run.
 */
#include "ui/TWShowOptions.h"

#include "settings/frmOptions.h"
#include "ui/TWTrayIcon.h"
#include "ui/TWunit_Forms.h"
#include "ui/frmMain.h"

namespace {

class TMainOptionsOwner : public IOptionsOwner {
 public:
  explicit TMainOptionsOwner(Tfrm_Main& MainIn) : Main(MainIn) {}
  bool TakeScheduleRequested() override {
    // Read-and-clear: a second call returns false until the window sets the request again.
    const bool Requested = Main.ScheduleRequested;
    Main.ScheduleRequested = false;
    return Requested;
  }
  void SetDriveListChanged() override { Main.DriveListChanged = true; }
  // Minimising to the tray follows the icon's visibility in the main window.
  void SetTrayIcon(bool Shown) override { Main.Tray().SetVisible(Shown); }

 private:
  Tfrm_Main& Main;
};

Tfrm_Options* frm_Options = nullptr;

}  // namespace

void ShowOptionsDialog(Tfrm_Main& Main, IOptionsServices& Services) {
  TMainOptionsOwner Owner(Main);
  ShowModalForm(frm_Options, Owner, Services);
}
