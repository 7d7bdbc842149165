#pragma once
// Picks a file or a folder on one of the program's drives. The files the
// engine works on live inside the drives' volumes, not in the machine's own
// file system, so the picker lists them through the volume layer.

#include <QDialog>
#include <string>

class IVolumeControl;
class QTreeWidget;
class QTreeWidgetItem;
class QPushButton;

class Tfrm_BrowseVolume : public QDialog {
  Q_OBJECT

 public:
  enum class TMode { Files, Folders };
  // Drives are those of TWDrives (removable ones included); their contents
  // come from Control.
  Tfrm_BrowseVolume(IVolumeControl* Control, TMode Mode, QWidget* Parent = nullptr);

  // The full path of the chosen item ("D:\data\big.iso"), empty when none.
  std::string SelectedPath() const;

 private:
  void FillChildren(QTreeWidgetItem* Item);
  void SelectionChanged();
  bool Acceptable(const QTreeWidgetItem* Item) const;

  IVolumeControl* Control;
  TMode Mode;
  QTreeWidget* tvItems;
  QPushButton* btnOK;
};
