#pragma once
// Helpers of the desktop-program suites: answered message boxes and modal
// dialogs driven from a timer.

#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ui/TWMessages.h"

class QWidget;

// Records every message and answers from a queue (the first button offered
// when the queue is empty). Installs itself for its lifetime.
class TQueuedMessages : public IMessageService {
 public:
  struct TShown {
    QString Caption;
    QString Text;
    TMessageKind Kind;
    QMessageBox::StandardButtons Buttons;
  };
  TQueuedMessages();
  ~TQueuedMessages() override;
  QMessageBox::StandardButton Show(QWidget* Parent, const QString& Caption, const QString& Text,
                                   TMessageKind Kind, QMessageBox::StandardButtons Buttons) override;
  std::deque<QMessageBox::StandardButton> Answers;
  std::vector<TShown> Shown;
};

// Runs Action on the next modal dialog that opens (polled every 10 ms) while
// the caller blocks in its own modal run. Records a test failure and closes
// every modal dialog when none has opened before the deadline, so that a
// broken test fails instead of hanging.
class TModalDriver {
 public:
  explicit TModalDriver(std::function<void(QWidget*)> Action, int DeadlineMs = 5000);
  bool Ran() const { return RanAction; }

 private:
  void Poll();
  std::function<void(QWidget*)> Action;
  int Remaining;
  bool RanAction = false;
  QTimer Timer;
};

// Saves a picture of Window as docs/screenshots/<Name>.png under the source
// tree when the environment variable TWDV_SCREENSHOTS is set.
void SaveScreenshot(QWidget* Window, const std::string& Name);
