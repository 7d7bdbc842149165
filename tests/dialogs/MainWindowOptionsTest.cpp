// The main window's Options and Schedule Task buttons open the options dialog;
// afterwards the window shows the new legend colours and takes back the
// drive-list flag.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QThread>
#include <cstdlib>
#include <memory>

#include "engine/TWunit_Kernel.h"
#include "platform/IPower.h"
#include "platform/TWThreads.h"
#include "settings/frmOptions.h"
#include "testutil/TFakeMains.h"
#include "testutil/TTempDir.h"
#include "testutil/gui/TGuiTestUtil.h"
#include "ui/TSimDrives.h"
#include "ui/TWShowOptions.h"
#include "ui/TWTrayIcon.h"
#include "ui/frmMain.h"
#include "widgets/TWColorSelector.h"

namespace {

// Tray implementation that only records visibility in Shown, so the test can see whether the
// Options dialog's tray-icon choice reached the window; it always reports itself as available.
class TQuietTray : public ITrayIcon {
 public:
  bool Available() const override { return true; }
  void SetIcon(const QIcon&) override {}
  void SetVisible(bool Visible) override { Shown = Visible; }
  bool Visible() const override { return Shown; }
  void SetHint(const QString&) override {}
  QString Hint() const override { return {}; }
  void SetMenu(QMenu*) override {}
  void ShowBalloon(const QString&, const QString&, int) override {}
  bool Shown = false;
};

// Every entry call does nothing and task creation always reports failure, so pressing OK in the
// dialog changes no start-up or menu entries.
class TNoServices : public IOptionsServices {
 public:
  bool CreateScheduledTask(const TScheduleChoice&) override { return false; }
  void AddStartupEntry() override {}
  void RemoveStartupEntry() override {}
  void AddMyComputerEntry(const std::string&) override {}
  void RemoveMyComputerEntry() override {}
};

// Pumps the Qt event loop until Done returns true, and gives up after 30000 ms so a stuck engine
// makes the caller's ASSERT fail instead of hanging. Each pass processes events for at most 20 ms,
// then sleeps 500 microseconds.
bool WaitUntil(const std::function<bool()>& Done) {
  QElapsedTimer Clock;
  Clock.start();
  while (!Done()) {
    if (Clock.elapsed() > 30000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::usleep(500);
  }
  return true;
}

class MainWindowOptions : public ::testing::Test {
 protected:
  // TWDV_APP_DIR is pointed at the temporary folder before the window is built, because the window
  // reads that variable when it is constructed.
  void SetUp() override {
    ::setenv("TWDV_APP_DIR", AppDir.Path().c_str(), 1);
    SetPower(&Mains);
    TSimGeometry Geo;
    Geo.Letter = 'C';
    // One simulated volume, letter C, is registered in Drives, which serves as both Control and
    // Drives for the window.
    Drive = std::make_unique<TSimVolume>(Geo);
    Drives.Add(Drive.get());
    TMainWindowServices Services;
    Services.Control = &Drives;
    Services.Drives = &Drives;
    Services.Tray = &Tray;
    // The lambda reads Window only when it is called, so it still works even though Window is
    // assigned on the next line.
    Services.ShowOptions = [this] { ShowOptionsDialog(*Window, OptionsServices); };
    Window = std::make_unique<Tfrm_Main>(std::move(Services));
    ASSERT_TRUE(Window->EngineStarted());
    // Stops the parameter timer, then waits until the engine is idle and no TThread runs, so no
    // tick or background work changes the window while the dialogs are driven.
    Window->tmrParams->stop();
    ASSERT_TRUE(WaitUntil([] { return EngineIdle() && TThread::Running() == 0; }));
  }
  void TearDown() override {
    // The window is destroyed before the power source is unregistered, so it never holds a power
    // pointer that has been cleared.
    Window.reset();
    SetPower(nullptr);
    ::unsetenv("TWDV_APP_DIR");
  }
  // Samples pixel (6, 6) of the pbFree legend pixmap, which is the colour of the free-space
  // swatch.
  QColor Swatch() const { return Window->pbFree->pixmap().toImage().pixelColor(6, 6); }

  TTempDir AppDir;
  TFakeMains Mains;
  std::unique_ptr<TSimVolume> Drive;
  TSimDrives Drives;
  TQuietTray Tray;
  TNoServices OptionsServices;
  std::unique_ptr<Tfrm_Main> Window;
};

}  // namespace

TEST_F(MainWindowOptions, ScheduleTaskThenOptions) {
  QString Page;
  TModalDriver First([&](QWidget* Modal) {
    Page = Modal->findChild<QTabWidget*>("pcOptions")->currentWidget()->objectName();
    Modal->findChild<QPushButton*>("btnCancel")->click();
  });
  Window->btnScheduleClick();
  EXPECT_TRUE(First.Ran());
  EXPECT_EQ(Page, "tsSchedule");
  // Taking the schedule request clears the flag, even though the dialog was cancelled.
  EXPECT_FALSE(Window->ScheduleRequested);

  TModalDriver Second([&](QWidget* Modal) {
    Page = Modal->findChild<QTabWidget*>("pcOptions")->currentWidget()->objectName();
    // The selector takes a Windows-order value, with red in the low byte, which is why the legend
    // is expected to read QColor(255, 0, 0).
    Modal->findChild<TWColorSelector*>("clorFree")->SetSelectedColor(0x0000FF);  // red
    Modal->findChild<QCheckBox*>("chkRemovable")->click();
    // The tray box starts checked, so this click unchecks it and OK hides the tray.
    Modal->findChild<QCheckBox*>("chkTrayIcon")->click();
    Modal->findChild<QPushButton*>("btnOK")->click();
  });
  Window->btnOptionsClick();
  EXPECT_TRUE(Second.Ran());
  EXPECT_EQ(Page, "tsGeneral");
  EXPECT_EQ(Swatch(), QColor(255, 0, 0));  // the legend reloaded
  EXPECT_FALSE(Window->DriveListChanged);  // refilled and cleared
  EXPECT_FALSE(Tray.Shown);
}
