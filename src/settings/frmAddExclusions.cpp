/*
 * Builds a fixed-size dialog with three rows (file, folder, pattern), and only one row is active
 * at a time. ChooseRow is the one place that checks a row's radio button, enables only that row's
 * box and button, and moves the focus into its box. It runs on clicks and, through eventFilter,
 * when the focus enters a radio button. The two Browse buttons open Tfrm_BrowseVolume on the same
 * Control and remember the last pick for each row. OK or Enter checks the active row's text, then
 * either adds it and accepts the dialog or shows an error and stays open.
 */
#include "settings/frmAddExclusions.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

#include "engine/TWunit_Exclusions.h"
#include "engine/TWunit_Kernel.h"
#include "engine/TWunit_Volume.h"
#include "settings/TWExclusionEntry.h"
#include "settings/frmBrowseVolume.h"
#include "settings/frmControls.h"
#include "ui/TWMessages.h"

namespace {

// A 16-pixel right-arrow icon from the application style, one marking each row.
QLabel* MakeArrow(QWidget* Parent, const char* Name) {
  auto* Arrow = MakeNamed<QLabel>(Parent, Name);
  Arrow->setPixmap(QApplication::style()->standardIcon(QStyle::SP_ArrowRight).pixmap(16, 16));
  return Arrow;
}

}  // namespace

Tfrm_AddExclusions::Tfrm_AddExclusions(IVolumeControl* ControlIn, QWidget* Parent)
    : QDialog(Parent), Control(ControlIn) {
  // With no Control passed, the engine's Volume supplies its Control when a Volume exists.
  // Otherwise Control stays null, and the pickers show drives with no contents.
  if (Control == nullptr && Volume != nullptr) Control = Volume->Control;
  setObjectName("frm_AddExclusions");
  setWindowTitle("Exclusions");
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  rbFile = MakeNamed<QRadioButton>(this, "rbFile", "File");
  rbDirectory = MakeNamed<QRadioButton>(this, "rbDirectory", "Directory");
  rbExtension = MakeNamed<QRadioButton>(this, "rbExtension", "Extension");
  edtFiles = MakeNamed<QLineEdit>(this, "edtFiles");
  edtDirs = MakeNamed<QLineEdit>(this, "edtDirs");
  edtExtension = MakeNamed<QLineEdit>(this, "edtExtension");
  btnBrowse = MakeNamed<QPushButton>(this, "btnBrowse", "Browse...");
  btnBrowseDir = MakeNamed<QPushButton>(this, "btnBrowseDir", "Browse...");
  lblEgExt = MakeNamed<QLabel>(this, "lblEgExt", "e.g *.zip");
  btnOK = MakeNamed<QPushButton>(this, "btnOK", "OK");
  btnCancel = MakeNamed<QPushButton>(this, "btnCancel", "Cancel");
  // Enter belongs to the entry boxes (it presses OK there), not to a default button.
  for (QPushButton* Button : {btnBrowse, btnBrowseDir, btnOK, btnCancel}) Button->setAutoDefault(false);
  // The dialog keeps the three rows exclusive itself, so that Tab reaches every radio button.
  for (QRadioButton* Radio : {rbFile, rbDirectory, rbExtension}) {
    Radio->setAutoExclusive(false);
    // Routes each radio button's events, focus-in included, through eventFilter below.
    Radio->installEventFilter(this);
  }

  // Four columns: arrow, radio button, entry box, then the Browse button or the pattern example.
  // Column 2 takes any spare width.
  auto* Rows = new QGridLayout;
  Rows->setHorizontalSpacing(8);
  Rows->setVerticalSpacing(10);
  Rows->addWidget(MakeArrow(this, "imgArrowFile"), 0, 0);
  Rows->addWidget(rbFile, 0, 1);
  Rows->addWidget(edtFiles, 0, 2);
  Rows->addWidget(btnBrowse, 0, 3);
  Rows->addWidget(MakeArrow(this, "imgArrowDirectory"), 1, 0);
  Rows->addWidget(rbDirectory, 1, 1);
  Rows->addWidget(edtDirs, 1, 2);
  Rows->addWidget(btnBrowseDir, 1, 3);
  Rows->addWidget(MakeArrow(this, "imgArrowExtension"), 2, 0);
  Rows->addWidget(rbExtension, 2, 1);
  Rows->addWidget(edtExtension, 2, 2);
  Rows->addWidget(lblEgExt, 2, 3);
  Rows->setColumnStretch(2, 1);
  auto* Line = MakeNamed<QFrame>(this, "bvlLine");
  Line->setFrameShape(QFrame::HLine);
  Line->setFrameShadow(QFrame::Sunken);
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch(1);
  Buttons->addWidget(btnOK);
  Buttons->addWidget(btnCancel);
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(16, 16, 16, 12);
  Layout->addLayout(Rows);
  // The stretch keeps the rows at the top and the rule and buttons at the bottom.
  Layout->addStretch(1);
  Layout->addWidget(Line);
  Layout->addLayout(Buttons);
  // The order runs row by row, then OK and Cancel. Disabled widgets are skipped, so Tab from the
  // active row reaches the next radio button, whose focus-in switches to that row.
  setTabOrder(rbFile, edtFiles);
  setTabOrder(edtFiles, btnBrowse);
  setTabOrder(btnBrowse, rbDirectory);
  setTabOrder(rbDirectory, edtDirs);
  setTabOrder(edtDirs, btnBrowseDir);
  setTabOrder(btnBrowseDir, rbExtension);
  setTabOrder(rbExtension, edtExtension);
  setTabOrder(edtExtension, btnOK);
  setTabOrder(btnOK, btnCancel);
  // The client size of the original window, grown where this font needs more.
  resize(QSize(519, 186).expandedTo(sizeHint()));
  // Fixed at that size, so the window cannot be resized.
  setFixedSize(size());

  // Starts on the file row, in the state ChooseRow(TRow::File) would leave, but without moving the
  // focus.
  rbFile->setChecked(true);
  edtDirs->setEnabled(false);
  btnBrowseDir->setEnabled(false);
  edtExtension->setEnabled(false);
  lblEgExt->setEnabled(false);

  connect(btnBrowse, &QPushButton::clicked, this, [this] { btnBrowseClick(); });
  connect(btnBrowseDir, &QPushButton::clicked, this, [this] { btnBrowseDirClick(); });
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // A click on the chosen row's radio button must not uncheck it.
  connect(rbFile, &QRadioButton::clicked, this, [this] { ChooseRow(TRow::File); });
  connect(rbDirectory, &QRadioButton::clicked, this, [this] { ChooseRow(TRow::Directory); });
  connect(rbExtension, &QRadioButton::clicked, this, [this] { ChooseRow(TRow::Extension); });
  // Enter in any box acts as OK, since no button is default.
  for (QLineEdit* Edit : {edtFiles, edtDirs, edtExtension})
    connect(Edit, &QLineEdit::returnPressed, this, [this] { btnOKClick(); });
}

bool Tfrm_AddExclusions::eventFilter(QObject* Watched, QEvent* Event) {
  // A radio button that receives the focus, by click or by Tab, switches its row on.
  if (Event->type() == QEvent::FocusIn) {
    if (Watched == rbFile)
      ChooseRow(TRow::File);
    else if (Watched == rbDirectory)
      ChooseRow(TRow::Directory);
    else if (Watched == rbExtension)
      ChooseRow(TRow::Extension);
  }
  // The event is never consumed, so the radio button still receives its focus.
  return QDialog::eventFilter(Watched, Event);
}

// Sets all three rows from Row, so exactly one radio button ends up checked and only its row is
// enabled. For example, Directory checks rbDirectory and enables edtDirs and btnBrowseDir, while
// it disables edtFiles, btnBrowse, edtExtension and lblEgExt. It then moves the focus into that
// row's box, off the radio button, so that the button's focus-in can fire again when it is
// re-entered.
void Tfrm_AddExclusions::ChooseRow(TRow Row) {
  const bool File = Row == TRow::File;
  const bool Directory = Row == TRow::Directory;
  const bool Extension = Row == TRow::Extension;
  rbFile->setChecked(File);
  rbDirectory->setChecked(Directory);
  rbExtension->setChecked(Extension);
  edtFiles->setEnabled(File);
  btnBrowse->setEnabled(File);
  edtDirs->setEnabled(Directory);
  btnBrowseDir->setEnabled(Directory);
  edtExtension->setEnabled(Extension);
  lblEgExt->setEnabled(Extension);
  (File ? edtFiles : Directory ? edtDirs : edtExtension)->setFocus(Qt::OtherFocusReason);
}

void Tfrm_AddExclusions::btnBrowseClick() {
  // The picker lists files through the same Control that OK later uses to check them.
  Tfrm_BrowseVolume Browser(Control, Tfrm_BrowseVolume::TMode::Files, this);
  if (Browser.exec() == QDialog::Accepted) FileDialogName = Browser.SelectedPath();
  // Whatever the result: a cancelled picker gives back the name it held last.
  edtFiles->setText(QString::fromStdString(FileDialogName));
  // The focus returns to the box so Enter can confirm the name at once.
  edtFiles->setFocus(Qt::OtherFocusReason);
}

void Tfrm_AddExclusions::btnBrowseDirClick() {
  Tfrm_BrowseVolume Browser(Control, Tfrm_BrowseVolume::TMode::Folders, this);
  // A cancelled picker leaves the folder chosen last time.
  if (Browser.exec() == QDialog::Accepted) FolderDialogName = Browser.SelectedPath();
  edtDirs->setText(QString::fromStdString(FolderDialogName));
  edtDirs->setFocus(Qt::OtherFocusReason);
}

void Tfrm_AddExclusions::btnOKClick() {
  // Only the checked row's box is read; the others keep their text but are ignored. After a failed
  // check the message is shown, and the dialog stays open with the text as it was.
  if (rbFile->isChecked()) {
    const std::string Text = edtFiles->text().toStdString();
    // The text is used as typed, untrimmed. Any result of ProbeVolumePath other than
    // TPathKind::File shows the error.
    if (ProbeVolumePath(Control, Text) == TPathKind::File) return AddAndClose(Text);
    ShowMessage(this, SettingsMessageCaption, "File not exists!", TMessageKind::Error);
  } else if (rbDirectory->isChecked()) {
    const std::string Text = edtDirs->text().toStdString();
    if (ProbeVolumePath(Control, Text) == TPathKind::Folder) return AddAndClose(Text);
    ShowMessage(this, SettingsMessageCaption, "Directory not exists!", TMessageKind::Error);
  } else if (rbExtension->isChecked()) {
    const std::string Text = edtExtension->text().toStdString();
    // Only IsValidExtensionPattern judges the pattern; no file is looked up.
    if (IsValidExtensionPattern(Text)) return AddAndClose(Text);
    ShowMessage(this, SettingsMessageCaption, "Invalid extension!", TMessageKind::Error);
  }
}

void Tfrm_AddExclusions::AddAndClose(const std::string& Entry) {
  // accept() comes after the add, so the caller's exec() returns Accepted with the entry already
  // in the list.
  AddExclusion(Entry);  // an entry the list holds already is not added again
  accept();
}
