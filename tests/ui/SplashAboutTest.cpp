// The splash: 17 ticks of fade-in to full alpha with the bar at 17, the
// kernel text and the close on the 18th, the fade-out with the bar at its
// maximum and Tag 99 at the end. The About window's version line.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "system/TWunit_Version.h"
#include "testutil/TTempDir.h"
#include "testutil/gui/TGuiTestUtil.h"
#include "ui/TWunit_Controls.h"
#include "ui/TWunit_Forms.h"
#include "ui/frmAbout.h"
#include "ui/frmSplash.h"

namespace {

QString TextOf(QWidget* Window, const char* Name) {
  auto* Label = Window->findChild<QLabel*>(Name);
  return Label ? Label->text() : QString("<no %1>").arg(Name);
}

}  // namespace

TEST(Tfrm_Splash, BuildsTheRoundedBorderlessWindow) {
  Tfrm_Splash Splash("1.16 BETA");
  EXPECT_EQ(Splash.size(), QSize(400, 250));
  EXPECT_TRUE(Splash.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(Splash.Alpha(), 0);
  EXPECT_EQ(Splash.Tag, 0);
  EXPECT_EQ(TextOf(&Splash, "lblVersion"), "1.16 BETA");
  EXPECT_TRUE(Splash.findChild<QLabel*>("lblVersion")->alignment() & Qt::AlignRight);
  EXPECT_EQ(TextOf(&Splash, "lblProgress"), "Loading interface...");
  auto* Bar = Splash.findChild<QProgressBar*>("prgBar");
  ASSERT_NE(Bar, nullptr);
  EXPECT_EQ(Bar->size(), QSize(287, 16));
  EXPECT_EQ(Bar->minimum(), 0);
  EXPECT_EQ(Bar->maximum(), 100);
  auto* Timer = Splash.findChild<QTimer*>("tmrFadeIn");
  ASSERT_NE(Timer, nullptr);
  EXPECT_TRUE(Timer->isActive());
  EXPECT_EQ(Timer->interval(), 50);
  // Rounded corners: the corner pixel lies outside the window's region, the middle inside.
  EXPECT_FALSE(Splash.mask().contains(QPoint(0, 0)));
  EXPECT_FALSE(Splash.mask().contains(QPoint(399, 249)));
  EXPECT_TRUE(Splash.mask().contains(QPoint(200, 125)));
  Timer->stop();
  Splash.show();
  for (int Tick = 0; Tick < 9; ++Tick) Splash.tmrFadeInTimer();  // half way, for the picture
  SaveScreenshot(&Splash, "splash");
}

TEST(Tfrm_Splash, FadeInTicksThenCloseFadesOutToTag99) {
  Tfrm_Splash Splash("1.16 BETA");
  Splash.findChild<QTimer*>("tmrFadeIn")->stop();  // the test gives the ticks
  Splash.show();
  auto* Bar = Splash.findChild<QProgressBar*>("prgBar");
  for (int Tick = 1; Tick <= 17; ++Tick) {
    Splash.tmrFadeInTimer();
    EXPECT_EQ(Splash.Alpha(), 15 * Tick);
    EXPECT_EQ(Bar->value(), Tick);
  }
  EXPECT_EQ(Splash.Alpha(), 255);
  EXPECT_EQ(Bar->value(), 17);
  EXPECT_EQ(TextOf(&Splash, "lblProgress"), "Loading interface...");
  EXPECT_TRUE(Splash.isVisible());

  // The 18th tick shows the kernel text, pauses and closes; watch the fade-out from a timer.
  std::vector<int> AlphaSeen, BarSeen;
  QString TextSeen;
  QTimer Watch;
  QObject::connect(&Watch, &QTimer::timeout, [&] {
    AlphaSeen.push_back(Splash.Alpha());
    BarSeen.push_back(Bar->value());
    if (TextSeen.isEmpty()) TextSeen = TextOf(&Splash, "lblProgress");
  });
  Watch.start(20);
  Splash.tmrFadeInTimer();
  Watch.stop();
  EXPECT_EQ(TextSeen, "Loading defrag kernel...");
  EXPECT_EQ(Splash.Tag, 99);
  EXPECT_EQ(Splash.Alpha(), 0);
  EXPECT_FALSE(Splash.isVisible());
  // Alpha went down through values between full and none while the bar stood at its maximum.
  bool Between = false;
  for (std::size_t K = 0; K < AlphaSeen.size(); ++K) {
    if (AlphaSeen[K] > 0 && AlphaSeen[K] < 255) {
      Between = true;
      EXPECT_EQ(BarSeen[K], 100);
    }
  }
  EXPECT_TRUE(Between);
}

TEST(Tfrm_Splash, RunsByItselfToTag99) {
  Tfrm_Splash Splash("1.16 BETA");
  Splash.show();
  bool TimedOut = false;
  // A broken fade must fail the test rather than hang it.
  QTimer::singleShot(15000, [&] {
    TimedOut = true;
    Splash.Tag = 99;
  });
  QElapsedTimer Clock;
  Clock.start();
  Splash.WaitUntilFinished();
  EXPECT_FALSE(TimedOut);
  EXPECT_EQ(Splash.Alpha(), 0);
  EXPECT_FALSE(Splash.isVisible());
  EXPECT_EQ(Splash.findChild<QProgressBar*>("prgBar")->value(), 100);
  // 17 ticks in, a 350-ms pause, 17 steps out: about two seconds, never much less.
  EXPECT_GE(Clock.elapsed(), 1500);
}

TEST(StartupSplash, OnlyWithoutSwitchesAndWithTheSetting) {
  TTempDir AppDir;
  ::setenv("TWDV_APP_DIR", AppDir.Path().c_str(), 1);
  struct TCase {
    bool HasSwitches;
    const char* Setting;  // nullptr: no config.ini, the default (on)
    bool Shown;
  } Cases[] = {{false, nullptr, true},
               {false, "1", true},
               {false, "0", false},
               {true, nullptr, false},
               {true, "1", false}};
  for (const TCase& Case : Cases) {
    std::filesystem::remove(AppDir.File("config.ini"));
    if (Case.Setting)
      AppDir.Write("config.ini", std::string("[Interface]\nSplashScreen=") + Case.Setting + "\n");
    std::unique_ptr<Tfrm_Splash> Splash = ShowStartupSplash(Case.HasSwitches, "1.16 BETA");
    EXPECT_EQ(Splash != nullptr, Case.Shown) << Case.HasSwitches << (Case.Setting ? Case.Setting : "-");
    EXPECT_EQ(frm_Splash, Splash.get());
    if (Splash) {
      EXPECT_TRUE(Splash->isVisible());
      EXPECT_EQ(Splash->findChild<QLabel*>("lblVersion")->text(), "1.16 BETA");
    }
    QElapsedTimer Clock;
    Clock.start();
    FinishStartupSplash(Splash);  // waits for the fade-out, or returns at once without a splash
    EXPECT_EQ(Splash, nullptr);
    EXPECT_EQ(frm_Splash, nullptr);
    if (!Case.Shown) {
      EXPECT_LT(Clock.elapsed(), 500);
    }
  }
  ::unsetenv("TWDV_APP_DIR");
}

TEST(Tfrm_About, VersionLineAndTitle) {
  Tfrm_About About("1.16 BETA", "13");
  EXPECT_EQ(About.windowTitle(), "About");
  EXPECT_EQ(TextOf(&About, "lblVersion"), "Corvina Edition - Version 1.16 BETA (Build 13)");
  auto* Title = About.findChild<QLabel*>("lblTitle");
  ASSERT_NE(Title, nullptr);
  EXPECT_EQ(Title->text(), "Tarnwell Dara Vudade ");
  EXPECT_TRUE(Title->font().bold());
  EXPECT_EQ(Title->palette().color(QPalette::WindowText), QColor(0x0E, 0x61, 0xC7));
  EXPECT_FALSE(About.findChild<QLabel*>("imgTarnwell")->pixmap().isNull());
  EXPECT_TRUE(About.findChild<QLabel*>("lblIcon")->openExternalLinks());
  About.show();
  SaveScreenshot(&About, "about");
}

TEST(Tfrm_About, ShowsTheRunningProgramsTextsAndOkCloses) {
  // This test program carries no version note: the texts are what the helpers give for it.
  Tfrm_About About;
  EXPECT_EQ(TextOf(&About, "lblVersion"), "Corvina Edition - Version " +
                                              QString::fromStdString(VersionText()) + " (Build " +
                                              QString::fromStdString(BuildText()) + ")");

  TModalDriver Driver([](QWidget* Modal) { Modal->findChild<QPushButton*>("btnOK")->click(); });
  Tfrm_About* Slot = nullptr;
  EXPECT_EQ(ShowModalForm(Slot, QString("1.16 BETA"), QString("13")), QDialog::Accepted);
  EXPECT_TRUE(Driver.Ran());
}
