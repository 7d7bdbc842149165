#pragma once
// The borderless, rounded picture that fades in while the program starts and
// fades out before the main window shows. Its Tag turns 99 when the fade-out
// is over; start-up waits for that, then frees it.

#include <QString>
#include <QWidget>
#include <memory>

class QLabel;
class QProgressBar;
class QTimer;

class Tfrm_Splash : public QWidget {
  Q_OBJECT

 public:
  // Version: the version text shown at the top right, e.g. "1.16 BETA".
  explicit Tfrm_Splash(const QString& Version, QWidget* Parent = nullptr);

  // Each 50 ms: 15 more alpha and one more step of the bar; at full alpha,
  // "Loading defrag kernel...", a 350-ms pause and the close.
  void tmrFadeInTimer();
  // Processes window messages until the fade-out is over (Tag 99).
  void WaitUntilFinished();

  int Alpha() const { return FAlpha; }
  // 99 once the fade-out is over.
  int Tag = 0;

 protected:
  // Fades out, 15 alpha every 50 ms while messages are processed, then sets
  // Tag. (Qt lets no second close in while one runs.)
  void closeEvent(QCloseEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void SetAlpha(int Value);

  int FAlpha = 0;
  QLabel* imgSplash;
  QLabel* lblVersion;
  QLabel* lblProgress;
  QLabel* lblRights;
  QProgressBar* prgBar;
  QTimer* tmrFadeIn;
};

// Start-up's step before the main window: the splash, shown and painted, when
// no complete switch set was given and the SplashScreen setting is on;
// otherwise none.
std::unique_ptr<Tfrm_Splash> ShowStartupSplash(bool HasSwitches, const QString& Version);
// Start-up's step after the main window was created: waits, serving window
// messages, until the splash has faded out, then frees it. Nothing without one.
void FinishStartupSplash(std::unique_ptr<Tfrm_Splash>& Splash);

// Waits Ms milliseconds while window messages are processed.
void WaitProcessingMessages(int Ms);

// The splash while start-up shows it; none otherwise.
extern Tfrm_Splash* frm_Splash;
