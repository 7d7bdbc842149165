// The add-exclusion dialog: its rows, the three checks and their messages,
// and the entry added to the exclusion list exactly as typed, once.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include "dialogs/TDialogFixture.h"
#include "settings/frmAddExclusions.h"
#include "settings/frmBrowseVolume.h"

namespace {

// The fixture creates a fresh dialog for each test after the fixture's own SetUp.
class AddExclusions : public TDialogFixture {
 protected:
  template <class T>
  T* Find(const char* Name) {
    T* Control = Form->findChild<T*>(Name);
    EXPECT_NE(Control, nullptr) << Name;
    return Control;
  }
  // Types Text into the row of Radio and presses OK.
  void Enter(const char* Radio, const char* Edit, const QString& Text) {
    // Focusing the radio button, rather than clicking it, is what switches its row on, as
    // FocusOnARadioButtonSwitchesItsRowOn shows.
    Find<QRadioButton>(Radio)->setFocus();
    Find<QLineEdit>(Edit)->setText(Text);
    QTest::mouseClick(Find<QPushButton>("btnOK"), Qt::LeftButton);
  }
  // Collects the texts of every message box recorded so far, in order.
  std::vector<QString> ShownTexts() const {
    std::vector<QString> Texts;
    for (const auto& Shown : Messages.Shown) Texts.push_back(Shown.Text);
    return Texts;
  }
  void SetUp() override {
    TDialogFixture::SetUp();
    Form = std::make_unique<Tfrm_AddExclusions>();  // after the engine's volume exists
  }
  // The dialog is destroyed before the fixture tears down its own state.
  void TearDown() override {
    Form.reset();
    TDialogFixture::TearDown();
  }
  std::unique_ptr<Tfrm_AddExclusions> Form;
};

}  // namespace

// At the start only the file row is on. The folder and pattern rows have their edits and Browse
// buttons disabled.
TEST_F(AddExclusions, ControlsAtStart) {
  struct TRow {
    const char* Name;
    const char* Caption;
    bool Enabled;
  };
  const TRow Rows[] = {
      {"rbFile", "File", true},
      {"edtFiles", "", true},
      {"btnBrowse", "Browse...", true},
      {"rbDirectory", "Directory", true},
      {"edtDirs", "", false},
      {"btnBrowseDir", "Browse...", false},
      {"rbExtension", "Extension", true},
      {"edtExtension", "", false},
      {"lblEgExt", "e.g *.zip", false},
      {"btnOK", "OK", true},
      {"btnCancel", "Cancel", true},
  };
  EXPECT_EQ(Form->windowTitle(), "Exclusions");
  for (const TRow& Row : Rows) {
    QWidget* Control = Find<QWidget>(Row.Name);
    ASSERT_NE(Control, nullptr);
    QString Caption;
    // The caption is read from a button, a label or an edit, depending on the widget's type; any
    // other widget is compared as empty.
    if (auto* Button = qobject_cast<QAbstractButton*>(Control)) Caption = Button->text();
    if (auto* Label = qobject_cast<QLabel*>(Control)) Caption = Label->text();
    if (auto* Edit = qobject_cast<QLineEdit*>(Control)) Caption = Edit->text();
    EXPECT_EQ(Caption, Row.Caption) << Row.Name;
    EXPECT_EQ(Control->isEnabled(), Row.Enabled) << Row.Name;
  }
  EXPECT_TRUE(Find<QRadioButton>("rbFile")->isChecked());
  EXPECT_FALSE(Find<QRadioButton>("rbDirectory")->isChecked());
  EXPECT_FALSE(Find<QRadioButton>("rbExtension")->isChecked());
  ShowActive(Form.get());
  SaveScreenshot(Form.get(), "add-exclusion");
}

TEST_F(AddExclusions, FocusOnARadioButtonSwitchesItsRowOn) {
  // Tabbing from the file row's Browse button lands on rbDirectory. Focus then moves on into its
  // edit and disables the file row.
  ShowActive(Form.get());
  // Tab from the file row's Browse button reaches the folder row's radio button.
  Find<QPushButton>("btnBrowse")->setFocus();
  QTest::keyClick(Form.get(), Qt::Key_Tab);
  EXPECT_TRUE(Find<QRadioButton>("rbDirectory")->isChecked());
  EXPECT_FALSE(Find<QRadioButton>("rbFile")->isChecked());
  EXPECT_EQ(QApplication::focusWidget(), Find<QLineEdit>("edtDirs"));
  EXPECT_TRUE(Find<QPushButton>("btnBrowseDir")->isEnabled());
  EXPECT_FALSE(Find<QLineEdit>("edtFiles")->isEnabled());
  EXPECT_FALSE(Find<QPushButton>("btnBrowse")->isEnabled());

  // A mouse click on a radio button has the same effect as focus.
  QTest::mouseClick(Find<QRadioButton>("rbExtension"), Qt::LeftButton);
  EXPECT_TRUE(Find<QRadioButton>("rbExtension")->isChecked());
  EXPECT_FALSE(Find<QRadioButton>("rbDirectory")->isChecked());
  EXPECT_EQ(QApplication::focusWidget(), Find<QLineEdit>("edtExtension"));
  EXPECT_TRUE(Find<QLabel>("lblEgExt")->isEnabled());
  EXPECT_FALSE(Find<QLineEdit>("edtDirs")->isEnabled());
}

// Each text goes into a new dialog. Accepted texts close it with no message. Rejected ones show
// one error, keep the dialog open and keep the text for correction.
TEST_F(AddExclusions, PatternTexts) {
  struct TCase {
    const char* Text;
    bool Valid;
  };
  const TCase Cases[] = {{"*.zip", true}, {"a.b", true},  {"*", true}, {"zip", false},
                         {".zip", false}, {"*.*", false}, {"", false}};
  for (const TCase& Case : Cases) {
    Tfrm_AddExclusions Dialog;
    ShowActive(&Dialog);
    const std::size_t ShownBefore = Messages.Shown.size();
    Dialog.findChild<QRadioButton*>("rbExtension")->setFocus();
    Dialog.findChild<QLineEdit*>("edtExtension")->setText(Case.Text);
    QTest::mouseClick(Dialog.findChild<QPushButton*>("btnOK"), Qt::LeftButton);
    const std::vector<std::string> List = Exclusions();
    const bool Added = std::find(List.begin(), List.end(), Case.Text) != List.end();
    EXPECT_EQ(Added, Case.Valid) << Case.Text;
    EXPECT_EQ(Dialog.result() == QDialog::Accepted && !Dialog.isVisible(), Case.Valid) << Case.Text;
    if (Case.Valid) {
      EXPECT_EQ(Messages.Shown.size(), ShownBefore) << Case.Text;
    } else {
      ASSERT_EQ(Messages.Shown.size(), ShownBefore + 1) << Case.Text;
      EXPECT_EQ(Messages.Shown.back().Text, "Invalid extension!");
      EXPECT_EQ(Messages.Shown.back().Caption, "Tarnwell Dara Vudade");
      EXPECT_EQ(Messages.Shown.back().Kind, TMessageKind::Error);
      EXPECT_EQ(Dialog.findChild<QLineEdit*>("edtExtension")->text(), Case.Text);  // kept for a correction
    }
  }
  // The expected list is "*", "*.zip", "a.b", although they were added as *.zip, a.b, *.
  EXPECT_EQ(Exclusions(), (std::vector<std::string>{"*", "*.zip", "a.b"}));
}

// Each of the five rejected entries shows exactly one message and adds nothing. The three accepted
// ones that follow show none, so the count stays at 5.
TEST_F(AddExclusions, FileAndFolderRowsCheckTheDrive) {
  ShowActive(Form.get());
  // The file row rejects a folder with the file message, and the folder row rejects a file with
  // the folder message.
  Enter("rbFile", "edtFiles", "S:\\Data");  // a folder in the file row
  Enter("rbFile", "edtFiles", "");
  Enter("rbFile", "edtFiles", "S:\\Data\\missing.iso");
  Enter("rbDirectory", "edtDirs", "S:\\Data\\big.iso");  // a file in the folder row
  Enter("rbDirectory", "edtDirs", "");
  EXPECT_EQ(ShownTexts(), (std::vector<QString>{"File not exists!", "File not exists!", "File not exists!",
                                                "Directory not exists!", "Directory not exists!"}));
  EXPECT_TRUE(Form->isVisible());
  EXPECT_TRUE(Exclusions().empty());

  // Accepted as typed: case and trailing delimiter kept.
  struct TCase {
    const char* Radio;
    const char* Edit;
    const char* Text;
  };
  // Each accepted entry is stored exactly as typed, with lowercase drive, mixed case and trailing
  // backslash intact.
  const TCase Accepted[] = {{"rbFile", "edtFiles", "s:\\data\\BIG.iso"},
                            {"rbDirectory", "edtDirs", "S:\\Data"},
                            {"rbDirectory", "edtDirs", "S:\\Data\\Sub\\"}};
  for (const TCase& Case : Accepted) {
    Tfrm_AddExclusions Dialog;
    ShowActive(&Dialog);
    Dialog.findChild<QRadioButton*>(Case.Radio)->setFocus();
    Dialog.findChild<QLineEdit*>(Case.Edit)->setText(Case.Text);
    QTest::mouseClick(Dialog.findChild<QPushButton*>("btnOK"), Qt::LeftButton);
    EXPECT_EQ(Dialog.result(), QDialog::Accepted) << Case.Text;
  }
  // The expected order fits a case-insensitive sort, not the order the entries were added.
  EXPECT_EQ(Exclusions(), (std::vector<std::string>{"S:\\Data", "s:\\data\\BIG.iso", "S:\\Data\\Sub\\"}));
  EXPECT_EQ(Messages.Shown.size(), 5u);
}

// Return in the pattern edit acts as OK: the dialog accepts, closes and adds the entry exactly
// once.
TEST_F(AddExclusions, EnterInThePatternBoxAddsOnceAndCloses) {
  ShowActive(Form.get());
  Find<QRadioButton>("rbExtension")->setFocus();
  QTest::keyClicks(Find<QLineEdit>("edtExtension"), "*.tmp");
  QTest::keyClick(Find<QLineEdit>("edtExtension"), Qt::Key_Return);
  EXPECT_EQ(Form->result(), QDialog::Accepted);
  EXPECT_FALSE(Form->isVisible());
  EXPECT_EQ(Exclusions(), std::vector<std::string>{"*.tmp"});
}

// "*.ZIP" matches the existing "*.zip" regardless of case. The dialog accepts silently and the
// list keeps the single original spelling.
TEST_F(AddExclusions, ADuplicateClosesAndLeavesOneCopy) {
  ASSERT_TRUE(AddExclusion("*.zip"));
  ShowActive(Form.get());
  Enter("rbExtension", "edtExtension", "*.ZIP");
  EXPECT_EQ(Form->result(), QDialog::Accepted);
  EXPECT_EQ(Exclusions(), std::vector<std::string>{"*.zip"});
  EXPECT_TRUE(Messages.Shown.empty());
}

// Cancel and Escape both close without adding anything.
TEST_F(AddExclusions, CancelAndEscAddNothing) {
  ShowActive(Form.get());
  Find<QRadioButton>("rbExtension")->setFocus();
  Find<QLineEdit>("edtExtension")->setText("*.zip");
  QTest::mouseClick(Find<QPushButton>("btnCancel"), Qt::LeftButton);
  EXPECT_EQ(Form->result(), QDialog::Rejected);
  EXPECT_FALSE(Form->isVisible());

  Tfrm_AddExclusions Dialog;
  ShowActive(&Dialog);
  Dialog.findChild<QRadioButton*>("rbExtension")->setFocus();
  Dialog.findChild<QLineEdit*>("edtExtension")->setText("*.zip");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_FALSE(Dialog.isVisible());
  EXPECT_TRUE(Exclusions().empty());
  // The exclusion file reads as "(missing)", so nothing was written for it.
  EXPECT_EQ(ReadAppFile("excluded.txt"), "(missing)");
}

TEST_F(AddExclusions, BrowseListsTheDrivesContents) {
  ShowActive(Form.get());
  // The file picker: open S:, choose Data\big.iso.
  TModalDriver PickFile([](QWidget* Modal) {
    auto* Tree = Modal->findChild<QTreeWidget*>("tvItems");
    QTreeWidgetItem* Drive = nullptr;
    for (int I = 0; I < Tree->topLevelItemCount(); ++I)
      if (Tree->topLevelItem(I)->text(0).contains("S:\\")) Drive = Tree->topLevelItem(I);
    ASSERT_NE(Drive, nullptr);
    Drive->setExpanded(true);
    // Folders are listed before files, so Data is the drive's first child.
    QTreeWidgetItem* Data = Drive->child(0);  // folders first
    ASSERT_EQ(Data->text(0), "Data");
    Data->setExpanded(true);
    ASSERT_EQ(Data->childCount(), 2);
    EXPECT_EQ(Data->child(0)->text(0), "Sub");
    Tree->setCurrentItem(Data);
    EXPECT_FALSE(Modal->findChild<QPushButton*>("btnOK")->isEnabled());  // a folder is no file
    Tree->setCurrentItem(Data->child(1));
    QTest::mouseClick(Modal->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
  });
  QTest::mouseClick(Find<QPushButton>("btnBrowse"), Qt::LeftButton);
  EXPECT_TRUE(PickFile.Ran());
  EXPECT_EQ(Find<QLineEdit>("edtFiles")->text(), "S:\\Data\\big.iso");

  // Cancel in the picker puts back the name it held last.
  Find<QLineEdit>("edtFiles")->setText("typed");
  // Rejecting the picker must restore the name last picked, overwriting the text typed since.
  TModalDriver Cancel([](QWidget* Modal) { static_cast<QDialog*>(Modal)->reject(); });
  QTest::mouseClick(Find<QPushButton>("btnBrowse"), Qt::LeftButton);
  EXPECT_EQ(Find<QLineEdit>("edtFiles")->text(), "S:\\Data\\big.iso");

  // The folder picker gives a folder without its trailing delimiter.
  ShowActive(Form.get());  // active again after the picker
  Find<QRadioButton>("rbDirectory")->setFocus();
  TModalDriver PickFolder([](QWidget* Modal) {
    EXPECT_EQ(Modal->windowTitle(), "Select the folder:");
    auto* Tree = Modal->findChild<QTreeWidget*>("tvItems");
    for (int I = 0; I < Tree->topLevelItemCount(); ++I) {
      QTreeWidgetItem* Drive = Tree->topLevelItem(I);
      if (!Drive->text(0).contains("S:\\")) continue;
      Drive->setExpanded(true);
      // The folder picker lists folders only, so S: shows just Data.
      ASSERT_EQ(Drive->childCount(), 1);  // folders only
      Tree->setCurrentItem(Drive->child(0));
    }
    QTest::mouseClick(Modal->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
  });
  QTest::mouseClick(Find<QPushButton>("btnBrowseDir"), Qt::LeftButton);
  EXPECT_EQ(Find<QLineEdit>("edtDirs")->text(), "S:\\Data");
  // After the picker closes, focus returns to the folder edit.
  EXPECT_EQ(Form->focusWidget(), Find<QLineEdit>("edtDirs"));
  QTest::mouseClick(Find<QPushButton>("btnOK"), Qt::LeftButton);
  EXPECT_EQ(Exclusions(), std::vector<std::string>{"S:\\Data"});
}
