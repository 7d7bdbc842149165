/*
 * Test doubles for the desktop program. TQueuedMessages is installed as the message service for
 * its lifetime, records each message and answers from its queue. TModalDriver polls every 10 ms
 * for a modal widget and runs its action on it. SaveScreenshot writes pictures only on request.
 */
#include "testutil/gui/TGuiTestUtil.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>
#include <cstdlib>

TQueuedMessages::TQueuedMessages() {
  SetMessageService(this);
}

TQueuedMessages::~TQueuedMessages() {
  SetMessageService(nullptr);
}

QMessageBox::StandardButton TQueuedMessages::Show(QWidget*, const QString& Caption, const QString& Text,
                                                  TMessageKind Kind, QMessageBox::StandardButtons Buttons) {
  Shown.push_back({Caption, Text, Kind, Buttons});
  if (!Answers.empty()) {
    const QMessageBox::StandardButton Answer = Answers.front();
    Answers.pop_front();
    return Answer;
  }
  // Scans bits from lowest to highest until the shift overflows to 0, returning the lowest-valued
  // button offered: for Ok|Cancel that is Ok (0x400 before 0x400000).
  for (unsigned Bit = 1; Bit != 0; Bit <<= 1)
    if (Buttons.testFlag(static_cast<QMessageBox::StandardButton>(Bit)))
      return static_cast<QMessageBox::StandardButton>(Bit);
  return QMessageBox::NoButton;
}

TModalDriver::TModalDriver(std::function<void(QWidget*)> ActionIn, int DeadlineMs)
    : Action(std::move(ActionIn)), Remaining(DeadlineMs) {
  QObject::connect(&Timer, &QTimer::timeout, [this] { Poll(); });
  Timer.start(10);
}

// Each tick without a modal widget takes 10 off Remaining, so the default 5000 allows 500 ticks.
// On timeout every modal widget is closed, so the caller's blocking modal run returns.
void TModalDriver::Poll() {
  if (QWidget* Modal = QApplication::activeModalWidget()) {
    Timer.stop();
    RanAction = true;
    Action(Modal);
    return;
  }
  Remaining -= 10;
  if (Remaining <= 0) {
    Timer.stop();
    ADD_FAILURE() << "no modal dialog opened in time";
    while (QWidget* Modal = QApplication::activeModalWidget()) Modal->close();
  }
}

void SaveScreenshot(QWidget* Window, const std::string& Name) {
  if (std::getenv("TWDV_SCREENSHOTS") == nullptr) return;
  // TWDV_SOURCE_DIR is a compile-time string literal joined to the folder name.
  const QString Folder = QStringLiteral(TWDV_SOURCE_DIR "/docs/screenshots");
  QDir().mkpath(Folder);
  Window->grab().save(Folder + "/" + QString::fromStdString(Name) + ".png");
}
