#pragma once
// The small dialog that adds one entry to the exclusion list: a file, a
// folder or a file-name pattern. It writes no file; the options dialog's OK
// saves the list.

#include <QDialog>
#include <string>

class IVolumeControl;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class Tfrm_AddExclusions : public QDialog {
  Q_OBJECT

 public:
  // Files and folders are looked up through Control (the engine's volume
  // layer when none is given).
  explicit Tfrm_AddExclusions(IVolumeControl* Control = nullptr, QWidget* Parent = nullptr);

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  enum class TRow { File, Directory, Extension };
  void ChooseRow(TRow Row);
  void btnBrowseClick();
  void btnBrowseDirClick();
  void btnOKClick();
  // Adds Entry to ExcludedList (once) and closes the dialog.
  void AddAndClose(const std::string& Entry);

  IVolumeControl* Control;
  QRadioButton* rbFile;
  QRadioButton* rbDirectory;
  QRadioButton* rbExtension;
  QLineEdit* edtFiles;
  QLineEdit* edtDirs;
  QLineEdit* edtExtension;
  QPushButton* btnBrowse;
  QPushButton* btnBrowseDir;
  QLabel* lblEgExt;
  QPushButton* btnOK;
  QPushButton* btnCancel;
  // What the file and folder pickers chose last (empty at first).
  std::string FileDialogName;
  std::string FolderDialogName;
};
