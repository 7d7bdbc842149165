#pragma once
// The About window: the program's picture, name, version line, rights notice
// and the credit line of the icons.

#include <QDialog>
#include <QString>

class Tfrm_About : public QDialog {
  Q_OBJECT

 public:
  // The version texts of the running program.
  explicit Tfrm_About(QWidget* Parent = nullptr);
  // Given version texts, e.g. "1.16 BETA" and "13".
  Tfrm_About(const QString& Version, const QString& Build, QWidget* Parent = nullptr);
};

// "Corvina Edition - Version 1.16 BETA (Build 13)".
QString AboutVersionLine(const QString& Version, const QString& Build);

// The window while its modal run lasts (the slot of ShowModalForm); none otherwise.
extern Tfrm_About* frm_About;
