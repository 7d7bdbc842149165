/*
 * Fills a tree with one top-level item per drive, and reads a folder's children only the first
 * time it is expanded, through Control's FindFirstFile and FindNextFile. Each item keeps three
 * facts in data roles of column 0: its full path, whether it is a folder, and whether it has been
 * filled. Mode decides what is listed (folders only, or files too) and which items may be chosen.
 * Acceptable gates the OK button, activation and SelectedPath alike.
 */
#include "settings/frmBrowseVolume.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "platform/IVolumeControl.h"
#include "settings/frmControls.h"
#include "system/TWunit_Drives.h"

namespace {

constexpr int PathRole = Qt::UserRole;
constexpr int FolderRole = Qt::UserRole + 1;
constexpr int FilledRole = Qt::UserRole + 2;

QTreeWidgetItem* NewItem(const QString& Caption, const QString& Path, bool Folder) {
  auto* Item = new QTreeWidgetItem(QStringList{Caption});
  Item->setData(0, PathRole, Path);
  Item->setData(0, FolderRole, Folder);
  Item->setIcon(0, QApplication::style()->standardIcon(Folder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon));
  // Folders show an expander before their contents are read.
  if (Folder) Item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  return Item;
}

}  // namespace

Tfrm_BrowseVolume::Tfrm_BrowseVolume(IVolumeControl* ControlIn, TMode ModeIn, QWidget* Parent)
    : QDialog(Parent), Control(ControlIn), Mode(ModeIn) {
  setObjectName(Mode == TMode::Files ? "fileDialog" : "folderDialog");
  setWindowTitle(Mode == TMode::Files ? "Open" : "Select the folder:");
  resize(420, 400);
  tvItems = MakeNamed<QTreeWidget>(this, "tvItems");
  tvItems->setHeaderHidden(true);
  auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  btnOK = Buttons->button(QDialogButtonBox::Ok);
  btnOK->setObjectName("btnOK");
  // OK stays off until an acceptable item is current.
  btnOK->setEnabled(false);
  Buttons->button(QDialogButtonBox::Cancel)->setObjectName("btnCancel");
  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(tvItems);
  Layout->addWidget(Buttons);

  // Each drive line is split at ';': piece 0 is the label and piece 1 the drive letter. For
  // example, "Data;d" gives the caption "Data (D:\)" and the path "D:\", and an empty label leaves
  // the caption "D:\".
  for (const std::string& Line : TWDrives::ListDrives(true)) {
    std::vector<std::string> Pieces;
    SplitText(Line, ';', Pieces);
    if (Pieces.size() < 2 || Pieces[1].empty()) continue;
    const QString Root = QString::fromStdString(Pieces[1]).toUpper() + ":\\";
    const QString Label = QString::fromStdString(Pieces[0]);
    tvItems->addTopLevelItem(NewItem(Label.isEmpty() ? Root : Label + " (" + Root + ")", Root, true));
  }
  connect(tvItems, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* Item) { FillChildren(Item); });
  connect(tvItems, &QTreeWidget::itemSelectionChanged, this, [this] { SelectionChanged(); });
  connect(tvItems, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* Item) {
    // Activation closes the dialog only for an item that may be chosen, so in Files mode a folder
    // never closes it.
    if (Acceptable(Item) && !(Mode == TMode::Files && Item->data(0, FolderRole).toBool())) accept();
  });
  connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

std::string Tfrm_BrowseVolume::SelectedPath() const {
  const QTreeWidgetItem* Item = tvItems->currentItem();
  // Empty when no item is current or when it is of the wrong kind, such as a folder in Files mode.
  if (Item == nullptr || !Acceptable(Item)) return {};
  // For example, "D:\data\" becomes "D:\data", while "D:\" (three characters) stays.
  std::string Path = Item->data(0, PathRole).toString().toStdString();
  // A folder is chosen without its trailing delimiter, as the exclusion list keeps it; a root keeps it.
  if (Path.size() > 3 && Path.back() == '\\') Path.pop_back();
  return Path;
}

bool Tfrm_BrowseVolume::Acceptable(const QTreeWidgetItem* Item) const {
  if (Item == nullptr) return false;
  const bool Folder = Item->data(0, FolderRole).toBool();
  // Drive roots count as folders here.
  return Mode == TMode::Folders ? Folder : !Folder;
}

void Tfrm_BrowseVolume::SelectionChanged() {
  btnOK->setEnabled(Acceptable(tvItems->currentItem()));
}

void Tfrm_BrowseVolume::FillChildren(QTreeWidgetItem* Item) {
  // FilledRole makes a second expansion do nothing, so children are never added twice. It is set
  // before the read, so a folder whose read fails is not read again.
  if (Item->data(0, FilledRole).toBool()) return;
  Item->setData(0, FilledRole, true);
  const QString Folder = Item->data(0, PathRole).toString();
  struct TEntry {
    QString Name;
    bool IsFolder;
  };
  std::vector<TEntry> Entries;
  if (Control != nullptr) {
    TFindData Data;
    // Folder always ends in a backslash, so the pattern reads, for example, "D:\data\*.*".
    const THandle Find = Control->FindFirstFile((Folder + "*.*").toStdString(), Data);
    if (IsValidHandle(Find)) {
      do {
        if (Data.FileName == "." || Data.FileName == "..") continue;
        const bool IsFolder = (Data.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (IsFolder || Mode == TMode::Files)
          Entries.push_back({QString::fromStdString(Data.FileName), IsFolder});
      } while (Control->FindNextFile(Find, Data));
      Control->FindClose(Find);
    }
  }
  // Folders first, then by name without case, as file pickers show them.
  std::sort(Entries.begin(), Entries.end(), [](const TEntry& A, const TEntry& B) {
    if (A.IsFolder != B.IsFolder) return A.IsFolder;
    return A.Name.compare(B.Name, Qt::CaseInsensitive) < 0;
  });
  for (const TEntry& Entry : Entries) {
    // Folder paths get a trailing backslash so a later search pattern or child name can be
    // appended.
    const QString Path = Folder + Entry.Name + (Entry.IsFolder ? "\\" : "");
    Item->addChild(NewItem(Entry.Name, Path, Entry.IsFolder));
  }
  // A folder with nothing to list, such as one holding only files in Folders mode, loses its
  // expander after the first expansion.
  if (Entries.empty()) Item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
}
