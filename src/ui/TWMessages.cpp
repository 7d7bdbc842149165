/*
 * Routes message boxes through a replaceable IMessageService: a file-local QMessageBox service is
 * in force at start, SetMessageService swaps it, and ShowMessage and AskYesNo both go through
 * whatever MessageService returns.
 */
#include "ui/TWMessages.h"

namespace {

class TBoxMessages : public IMessageService {
 public:
  QMessageBox::StandardButton Show(QWidget* Parent, const QString& Caption, const QString& Text,
                                   TMessageKind Kind, QMessageBox::StandardButtons Buttons) override {
    // Information stays as the fallback icon should Kind match no case.
    QMessageBox::Icon Icon = QMessageBox::Information;
    switch (Kind) {
      case TMessageKind::Information:
        Icon = QMessageBox::Information;
        break;
      case TMessageKind::Warning:
        Icon = QMessageBox::Warning;
        break;
      case TMessageKind::Question:
        Icon = QMessageBox::Question;
        break;
      case TMessageKind::Error:
        Icon = QMessageBox::Critical;
        break;
    }
    QMessageBox Box(Icon, Caption, Text, Buttons, Parent);
    // exec returns the pressed standard button as an int, which is cast back here.
    return static_cast<QMessageBox::StandardButton>(Box.exec());
  }
};

TBoxMessages BoxMessages;
IMessageService* Current = &BoxMessages;

}  // namespace

IMessageService& MessageService() {
  return *Current;
}

void SetMessageService(IMessageService* Service) {
  // The service is not owned; the caller keeps it alive while it is in force.
  Current = Service != nullptr ? Service : &BoxMessages;
}

void ShowMessage(QWidget* Parent, const QString& Caption, const QString& Text, TMessageKind Kind) {
  MessageService().Show(Parent, Caption, Text, Kind, QMessageBox::Ok);
}

bool AskYesNo(QWidget* Parent, const QString& Caption, const QString& Text) {
  // Only Yes counts as true; No or any other result gives false.
  return MessageService().Show(Parent, Caption, Text, TMessageKind::Question,
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}
