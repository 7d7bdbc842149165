/*
 * Builds the shared banner dialog frame and helpers that add rows to its Body layout. The
 * constructor places icon, caption and title inside imgTop through a layout owned by that label,
 * then stacks banner, Body, a rule and the OK row in the dialog's own layout; subclasses fill Body
 * after it returns.
 */
#include "ui/TWunit_Banner.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/TWunit_Controls.h"
#include "widgets/TWunit_ClearTypeLabel.h"

namespace {
// The banner picture: a dark band for the caption line over a light one for the title.
constexpr int BannerHeight = 64;
// Of the 64-pixel band the caption takes 24, leaving the rest for the title line, which stretches
// into it.
constexpr int CaptionBandHeight = 24;
}  // namespace

void AddValueLine(QVBoxLayout* Body, QWidget* Owner, const char* Name, const QString& Caption,
                  const char* ValueName, const QString& Value) {
  auto* Line = new QHBoxLayout;
  Line->setSpacing(16);
  auto* Head = Make<TWClearTypeLabel>(Owner, Name, Caption);
  // A fixed minimum caption width makes the values of stacked lines start at the same column.
  Head->setMinimumWidth(110);
  Line->addWidget(Head);
  // Stretch 1 gives the value all the spare width of the line.
  Line->addWidget(Make<TWClearTypeLabel>(Owner, ValueName, Value), 1);
  Body->addLayout(Line);
}

void AddDriveCounts(QVBoxLayout* Body, QWidget* Owner, const QString& Drive, std::int32_t Files,
                    std::int32_t Directories) {
  AddValueLine(Body, Owner, "lblDrive", "Drive:", "lblValueDrive", Drive);
  AddValueLine(Body, Owner, "lblFiles", "Files:", "lblValueFiles", QString::number(Files));
  AddValueLine(Body, Owner, "lblDirs", "Directories:", "lblValueDirs", QString::number(Directories));
}

void SetWhiteBackground(QWidget* Window) {
  QPalette Colors = Window->palette();
  Colors.setColor(QPalette::Window, Qt::white);
  Window->setPalette(Colors);
  // Without auto-fill the palette's Window colour would not be painted behind the widget.
  Window->setAutoFillBackground(true);
}

TWBannerDialog::TWBannerDialog(const QString& WindowCaption, QSize ClientSize, const TBannerNames& Names,
                               const QString& Icon, const QString& Caption, const QString& Title,
                               QWidget* Parent)
    : QDialog(Parent) {
  setWindowTitle(WindowCaption);
  SetWhiteBackground(this);
  resize(ClientSize);

  imgTop = Make<QLabel>(this, "imgTop");
  imgTop->setPixmap(Picture("banner.png"));
  imgTop->setScaledContents(true);
  imgTop->setFixedHeight(BannerHeight);
  // An ignored width lets the scaled picture follow the dialog's width instead of dictating it.
  imgTop->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);

  BannerIcon = Make<QLabel>(imgTop, Names.Icon);
  BannerIcon->setFixedSize(32, 32);
  BannerIcon->setPixmap(Picture(Icon));
  CaptionLine = Make<TWClearTypeLabel>(imgTop, Names.Caption, Caption);
  SetBold(CaptionLine);
  CaptionLine->setFixedHeight(CaptionBandHeight);
  SetTextColor(CaptionLine, Qt::white);
  TitleLine = Make<TWClearTypeLabel>(imgTop, Names.Title, Title);
  QFont TitleFont = TitleLine->font();
  TitleFont.setBold(true);
  TitleFont.setPointSize(TitleFont.pointSize() + 3);
  TitleLine->setFont(TitleFont);
  SetTextColor(TitleLine, WinColor(BannerBlue));

  auto* Lines = new QVBoxLayout;
  Lines->setContentsMargins(0, 0, 0, 4);
  Lines->setSpacing(0);
  Lines->addWidget(CaptionLine);
  Lines->addWidget(TitleLine, 1);
  // Laying out on imgTop itself places the icon and both lines over the picture.
  auto* Row = new QHBoxLayout(imgTop);
  Row->setContentsMargins(12, 0, 12, 2);
  Row->setSpacing(12);
  Row->addWidget(BannerIcon, 0, Qt::AlignBottom);
  Row->addLayout(Lines, 1);

  // Body has no parent until it is added to the dialog's layout below.
  Body = new QVBoxLayout;
  Body->setContentsMargins(16, 12, 16, 8);

  auto* Line = Make<QFrame>(this, "bvlBottom");
  Line->setFrameShape(QFrame::HLine);
  Line->setFrameShadow(QFrame::Sunken);
  btnOK = Make<QPushButton>(this, "btnOK", "OK");
  btnOK->setDefault(true);
  btnOK->setMinimumWidth(80);
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  auto* Buttons = new QHBoxLayout;
  Buttons->setContentsMargins(16, 0, 16, 12);
  Buttons->addStretch(1);
  Buttons->addWidget(btnOK);

  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->setSpacing(0);
  Layout->addWidget(imgTop);
  // Stretch 1 gives Body the spare height, keeping the rule and OK at the bottom.
  Layout->addLayout(Body, 1);
  Layout->addWidget(Line);
  Layout->addSpacing(10);
  Layout->addLayout(Buttons);
}
