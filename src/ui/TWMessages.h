#pragma once
// Every message box of the program goes through one service, so that tests
// can answer them.

#include <QMessageBox>
#include <QString>

class QWidget;

enum class TMessageKind { Information, Warning, Question, Error };

class IMessageService {
 public:
  virtual ~IMessageService() = default;
  // Shows Text with Caption and the icon of Kind, and returns the button the
  // user chose.
  virtual QMessageBox::StandardButton Show(QWidget* Parent, const QString& Caption, const QString& Text,
                                           TMessageKind Kind, QMessageBox::StandardButtons Buttons) = 0;
};

// The service in force: real message boxes unless a test set another.
IMessageService& MessageService();
// Replaces the service; nullptr brings back the real message boxes.
void SetMessageService(IMessageService* Service);

// The usual forms: OK alone, or Yes and No for a question.
void ShowMessage(QWidget* Parent, const QString& Caption, const QString& Text, TMessageKind Kind);
bool AskYesNo(QWidget* Parent, const QString& Caption, const QString& Text);
