/*
 * The About dialog: a fixed layout of picture, title, version line, notice, a rich-text credit
 * line and an OK button, with the version texts either passed in or read from the running program
 * through the delegating constructor.
 */
#include "ui/frmAbout.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "system/TWunit_Version.h"
#include "ui/TWunit_Banner.h"
#include "ui/TWunit_Controls.h"
#include "widgets/TWunit_ClearTypeLabel.h"

Tfrm_About* frm_About = nullptr;

QString AboutVersionLine(const QString& Version, const QString& Build) {
  return "Corvina Edition - Version " + Version + " (Build " + Build + ")";
}

Tfrm_About::Tfrm_About(QWidget* Parent)
    : Tfrm_About(QString::fromStdString(VersionText()), QString::fromStdString(BuildText()), Parent) {}

Tfrm_About::Tfrm_About(const QString& Version, const QString& Build, QWidget* Parent) : QDialog(Parent) {
  setObjectName("frm_About");
  setWindowTitle("About");
  SetWhiteBackground(this);
  resize(456, 196);

  auto* imgTarnwell = Make<QLabel>(this, "imgTarnwell");
  imgTarnwell->setFixedSize(64, 64);
  imgTarnwell->setPixmap(Picture("program.png"));

  auto* lblTitle = Make<TWClearTypeLabel>(this, "lblTitle", "Tarnwell Dara Vudade ");
  QFont TitleFont = lblTitle->font();
  TitleFont.setBold(true);
  // Four points above the default size, set on a copy of the label's font so its other font
  // settings stay.
  TitleFont.setPointSize(TitleFont.pointSize() + 4);
  lblTitle->setFont(TitleFont);
  SetTextColor(lblTitle, WinColor(0xC7610E));

  auto* lblVersion = Make<TWClearTypeLabel>(this, "lblVersion", AboutVersionLine(Version, Build));
  auto* lblCopyright =
      Make<TWClearTypeLabel>(this, "lblCopyright", "Copyright \u00A9 Tarnwell. All rights reserved.");
  auto* lblIcon = Make<TWClearTypeLabel>(
      this, "lblIcon",
      "Drive and player icons from the <a href=\"https://gitlab.gnome.org/GNOME/adwaita-icon-theme\">Adwaita "
      "icon theme</a> by the GNOME Project, under <a "
      "href=\"https://creativecommons.org/licenses/by-sa/3.0/\">CC "
      "BY-SA 3.0</a>.");
  // Rich text turns the anchors into links, and opening external links hands clicks to the desktop
  // instead of leaving them to a linkActivated handler.
  lblIcon->setTextFormat(Qt::RichText);
  lblIcon->setOpenExternalLinks(true);
  // Word wrap lets the long credit line break within the text column.
  lblIcon->setWordWrap(true);

  auto* btnOK = Make<QPushButton>(this, "btnOK", "OK");
  btnOK->setDefault(true);
  btnOK->setMinimumWidth(80);
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);

  auto* Texts = new QVBoxLayout;
  Texts->setSpacing(4);
  Texts->addWidget(lblTitle);
  Texts->addWidget(lblVersion);
  Texts->addWidget(lblCopyright);
  Texts->addSpacing(6);
  Texts->addWidget(lblIcon);
  auto* Top = new QHBoxLayout;
  Top->setSpacing(16);
  // Top alignment keeps the 64 x 64 picture level with the title however tall the text column
  // grows.
  Top->addWidget(imgTarnwell, 0, Qt::AlignTop);
  Top->addLayout(Texts, 1);
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch(1);
  Buttons->addWidget(btnOK);
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(16, 16, 16, 12);
  Layout->addLayout(Top);
  // The stretch pushes the OK row to the bottom when the window is taller than its content.
  Layout->addStretch(1);
  Layout->addLayout(Buttons);
}
