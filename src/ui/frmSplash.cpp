/*
 * Shows the start-up splash and runs its fade-in and fade-out. ShowStartupSplash creates and shows
 * it unless switches were given or the setting is off. The constructor starts a 50-ms timer whose
 * ticks raise alpha by 15 and the bar by one; at alpha 255 the timer calls close(), and closeEvent
 * then runs a blocking fade-out that sets Tag to 99 at its end. FinishStartupSplash spins the
 * event loop until Tag is 99, then frees the splash and clears frm_Splash.
 */
#include "ui/frmSplash.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QTimer>
#include <algorithm>

#include "settings/TWunit_OptionsInterface.h"
#include "ui/TWunit_Controls.h"
#include "ui/TWunit_Forms.h"
#include "widgets/TWunit_ClearTypeLabel.h"

Tfrm_Splash* frm_Splash = nullptr;

namespace {

// 255 / 15 = 17 ticks from transparent to opaque, so the fade-in takes about 17 x 50 = 850 ms and
// leaves the bar at 17.
constexpr int AlphaStep = 15;
constexpr int TickMs = 50;
constexpr int KernelPauseMs = 350;

// Platforms whose windows take a per-window alpha; elsewhere the fade is
// skipped and only its timing kept.
bool WindowOpacityAvailable() {
  const QString Platform = QGuiApplication::platformName();
  // Any other platform name gets no opacity call.
  return Platform == "xcb" || Platform == "windows" || Platform == "cocoa";
}

}  // namespace

std::unique_ptr<Tfrm_Splash> ShowStartupSplash(bool HasSwitches, const QString& Version) {
  // Returns null and leaves frm_Splash untouched when switches were given or the setting is off.
  if (HasSwitches || !TOptionsInterface().GetSplashScreen()) return nullptr;
  auto Splash = std::make_unique<Tfrm_Splash>(Version);
  frm_Splash = Splash.get();
  Splash->show();
  // Paints at once, so the picture appears before start-up goes on.
  Splash->repaint();
  return Splash;
}

void FinishStartupSplash(std::unique_ptr<Tfrm_Splash>& Splash) {
  if (!Splash) return;
  // Blocks until closeEvent has set Tag; reset then destroys a widget with no fade left to run.
  Splash->WaitUntilFinished();
  Splash.reset();
  frm_Splash = nullptr;
}

void WaitProcessingMessages(int Ms) {
  QEventLoop Loop;
  // The loop is the timer's context, so the quit never reaches a destroyed loop; every window's
  // events are served while it runs.
  QTimer::singleShot(Ms, &Loop, &QEventLoop::quit);
  Loop.exec();
}

Tfrm_Splash::Tfrm_Splash(const QString& Version, QWidget* Parent)
    : QWidget(Parent, Qt::SplashScreen | Qt::FramelessWindowHint) {
  setObjectName("frm_Splash");
  setFixedSize(400, 250);
  QPalette Colors = palette();
  Colors.setColor(QPalette::Window, Qt::white);
  setPalette(Colors);
  setAutoFillBackground(true);
  // Starts fully transparent; the first tick raises alpha to 15.
  SetAlpha(0);

  imgSplash = Make<QLabel>(this, "imgSplash");
  imgSplash->setGeometry(rect());
  imgSplash->setPixmap(Picture("splash.png"));
  // The picture covers the whole window, so presses anywhere on it reach eventFilter and start a
  // window drag.
  imgSplash->installEventFilter(this);

  lblVersion = Make<TWClearTypeLabel>(this, "lblVersion");
  lblVersion->setGeometry(200, 10, 188, 18);
  lblVersion->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  SetTextColor(lblVersion, Qt::white);

  lblProgress = Make<TWClearTypeLabel>(this, "lblProgress");
  lblProgress->setGeometry(56, 178, 287, 18);
  SetTextColor(lblProgress, Qt::white);

  prgBar = Make<QProgressBar>(this, "prgBar");
  prgBar->setGeometry(56, 198, 287, 16);
  prgBar->setRange(0, 100);
  prgBar->setValue(0);
  prgBar->setTextVisible(false);

  lblRights = Make<TWClearTypeLabel>(this, "lblRights", "Copyright \u00A9 Tarnwell. All rights reserved.");
  lblRights->setGeometry(0, 226, 400, 16);
  lblRights->setAlignment(Qt::AlignCenter);
  QFont Small = lblRights->font();
  Small.setPointSize(7);
  lblRights->setFont(Small);
  SetTextColor(lblRights, QColor(0xC0, 0xC0, 0xC0));

  tmrFadeIn = new QTimer(this);
  tmrFadeIn->setObjectName("tmrFadeIn");
  tmrFadeIn->setInterval(TickMs);
  connect(tmrFadeIn, &QTimer::timeout, this, &Tfrm_Splash::tmrFadeInTimer);

  CenterOnScreen(this);
  SetRoundedWindowRegion(this, 15);
  lblVersion->setText(Version);
  lblProgress->setText("Loading interface...");
  lblProgress->repaint();
  // Started last, after lblProgress and prgBar exist, because its slot uses both.
  tmrFadeIn->start();
}

void Tfrm_Splash::SetAlpha(int Value) {
  // The clamp keeps the opacity within 0.0 to 1.0.
  FAlpha = std::clamp(Value, 0, 255);
  if (WindowOpacityAvailable()) setWindowOpacity(FAlpha / 255.0);
}

void Tfrm_Splash::tmrFadeInTimer() {
  // Alpha reaches exactly 255 because 15 divides 255 and SetAlpha clamps: the values run 0, 15,
  // ..., 255.
  if (FAlpha == 255) {
    // No further tick while the pause lets messages through.
    tmrFadeIn->stop();
    lblProgress->setText("Loading defrag kernel...");
    lblProgress->repaint();
    // Nested event loop: the new text stays visible for 350 ms before close() runs closeEvent.
    WaitProcessingMessages(KernelPauseMs);
    close();
    return;
  }
  SetAlpha(FAlpha + AlphaStep);
  prgBar->setValue(prgBar->value() + 1);
}

void Tfrm_Splash::closeEvent(QCloseEvent* Event) {
  tmrFadeIn->stop();
  // The bar shows full for the whole fade-out.
  prgBar->setValue(prgBar->maximum());
  while (FAlpha > 0) {
    prgBar->setValue(std::min(prgBar->maximum(), prgBar->value() + AlphaStep));
    // From 255 alpha runs 240, 225, ..., 15, then 0, because any value below 16 drops straight to
    // 0; that makes 17 waits of 50 ms, and the loop also ends when closing starts mid-fade.
    SetAlpha(FAlpha < 16 ? 0 : FAlpha - AlphaStep);
    WaitProcessingMessages(TickMs);
  }
  // Set only after the last wait, so WaitUntilFinished returns only once the fade is over.
  Tag = 99;
  Event->accept();
}

// Tag changes only inside event processing (the timer tick and the nested waits it starts), so
// each wake-up rechecks it.
void Tfrm_Splash::WaitUntilFinished() {
  while (Tag != 99) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

bool Tfrm_Splash::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == imgSplash && Event->type() == QEvent::MouseButtonPress) {
    BeginWindowDrag(this, static_cast<QMouseEvent*>(Event)->buttons());
    // The press is consumed and never reaches the label.
    return true;
  }
  return QWidget::eventFilter(Watched, Event);
}
