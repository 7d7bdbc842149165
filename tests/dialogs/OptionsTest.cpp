// The options dialog: its pages and controls, what it loads and writes, the
// variants while a job runs, the exclusion list, the Schedule page and the
// failure of a refused write.
#include <gtest/gtest.h>

#include <QColorDialog>
#include <QComboBox>
#include <QDateEdit>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QTimeEdit>
#include <QToolButton>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

#include "dialogs/TDialogFixture.h"
#include "engine/TWunit_Analyzer.h"
#include "schedule/TScheduleFixture.h"
#include "settings/frmAddExclusions.h"
#include "settings/frmOptions.h"
#include "system/TWunit_Shell.h"
#include "system/TWunit_Version.h"
#include "widgets/TWClickLabel.h"
#include "widgets/TWColorSelector.h"
#include "widgets/TWHtmlCheckBox.h"

namespace {

// TakeScheduleRequested returns the flag and clears it, so only the first dialog opened after a
// request sees it. SetTrayIcon appends each call, which lets tests check both the value and how
// many times it was set.
class TRecordingOwner : public IOptionsOwner {
 public:
  bool TakeScheduleRequested() override {
    const bool Was = ScheduleRequested;
    ScheduleRequested = false;
    return Was;
  }
  void SetDriveListChanged() override { DriveListChanged = true; }
  void SetTrayIcon(bool Shown) override { TrayIcon.push_back(Shown); }
  bool ScheduleRequested = false;
  bool DriveListChanged = false;
  std::vector<bool> TrayIcon;
};

// Records each entry call as a string, in call order. CreateScheduledTask always succeeds and
// keeps the choice it was given for inspection.
class TRecordingServices : public IOptionsServices {
 public:
  bool CreateScheduledTask(const TScheduleChoice& Choice) override {
    Tasks.push_back(Choice);
    return true;
  }
  void AddStartupEntry() override {
    // The throw comes before the call is recorded, so a refused entry leaves Calls empty.
    if (RefuseStartupEntry) throw std::runtime_error("Unable to write the start-up entry");
    Calls.push_back("AddStartupEntry");
  }
  void RemoveStartupEntry() override { Calls.push_back("RemoveStartupEntry"); }
  // The menu text is joined after a space, so tests compare the exact caption that was passed.
  void AddMyComputerEntry(const std::string& MenuText) override {
    Calls.push_back("AddMyComputerEntry " + MenuText);
  }
  void RemoveMyComputerEntry() override { Calls.push_back("RemoveMyComputerEntry"); }
  bool RefuseStartupEntry = false;
  std::vector<TScheduleChoice> Tasks;
  std::vector<std::string> Calls;
};

// Owner and Services outlive each dialog, so flags and recorded calls carry across several Open
// calls in one test unless a test resets them.
class Options : public TDialogFixture {
 protected:
  void TearDown() override {
    // The dialog is destroyed before the base fixture cleans up.
    Form.reset();
    TDialogFixture::TearDown();
  }
  Tfrm_Options& Open() { return Open(Services); }
  // Each Open builds a new dialog and destroys the previous one, which then loads config.ini
  // afresh.
  Tfrm_Options& Open(IOptionsServices& With) {
    Form = std::make_unique<Tfrm_Options>(Owner, With);
    return *Form;
  }
  template <class T>
  T* Find(const char* Name) {
    T* Control = Form->findChild<T*>(Name);
    EXPECT_NE(Control, nullptr) << Name;
    return Control;
  }
  void ShowPage(const char* Page) { Find<QTabWidget>("pcOptions")->setCurrentWidget(Find<QWidget>(Page)); }
  void Click(const char* Button) { QTest::mouseClick(Find<QAbstractButton>(Button), Qt::LeftButton); }
  void ClickLink(const char* Label) {
    // Clicks at point (2, 2) inside the TWClickLabel rather than at its centre.
    QTest::mouseClick(Find<TWClickLabel>(Label), Qt::LeftButton, {}, QPoint(2, 2));
  }
  // config.ini in AppDir is the file the dialog loads when built and writes on OK.
  void WriteConfig(const std::string& Text) { AppDir.Write("config.ini", Text); }

  TRecordingOwner Owner;
  TRecordingServices Services;
  std::unique_ptr<Tfrm_Options> Form;
};

// The seven drive-map colour selectors on the Interface page, used to check their enabled state
// and which colour keys are written.
const char* const Pickers[] = {"clorFree",  "clorFiles",  "clorDirectories", "clorFragmented",
                               "clorMoved", "clorLocked", "clorMFT"};

}  // namespace

TEST_F(Options, PagesControlsAndCaptions) {
  Open();
  EXPECT_EQ(Form->windowTitle(), "Options");
  auto* Pages = Find<QTabWidget>("pcOptions");
  const char* const PageNames[] = {"tsGeneral", "tsInterface", "tsAdvanced", "tsExclusions", "tsSchedule"};
  const char* const PageCaptions[] = {"General", "Interface", "Advanced", "Exclusions", "Schedule"};
  // ASSERT rather than EXPECT, because the loop below indexes pages 0 to 4.
  ASSERT_EQ(Pages->count(), 5);
  for (int K = 0; K < 5; ++K) {
    EXPECT_EQ(Pages->widget(K)->objectName(), PageNames[K]);
    EXPECT_EQ(Pages->tabText(K), PageCaptions[K]);
  }
  EXPECT_EQ(Pages->currentWidget()->objectName(), "tsGeneral");

  // Every control: its caption and the group that holds it.
  struct TRow {
    const char* Name;
    const char* Caption;
    const char* Group;
  };
  const TRow Rows[] = {
      {"chkStartup", "Run <B>Tarnwell Dara Vudade</B> when the computer starts", "General"},
      {"chkMyComputer", "Add <B>Tarnwell Dara Vudade</B> option to My Computer context menu", "General"},
      {"chkTrayIcon", "Show system tray icon <B>(Recommended)</B>", "General"},
      {"chkAutoUpdate", "Automatically check for new updates on startup  <B>(Recommended)</B>", "Updates"},
      {"cbbLanguage", "English", "Language"},
      {"chkSplash", "Show splash screen during initialization", "Splash Screen"},
      {"chkConfAnalyze", "Show \"Analyze Results\" window after analysis", "Balloons and Dialogs"},
      {"chkConfDefrag", "Show \"General Results\" window after defragmentation or optimization",
       "Balloons and Dialogs"},
      {"chkBalloonHint", "Show ballon hint when defragmentation or optimization is finished",
       "Balloons and Dialogs"},
      {"lblCFreeSpace", "Free Space", "Drive Map Colors"},
      {"lblCFiles", "Files", "Drive Map Colors"},
      {"lblCDirectories", "Directories", "Drive Map Colors"},
      {"lblCFragmented", "Fragmented", "Drive Map Colors"},
      {"lblCMoved", "Moved", "Drive Map Colors"},
      {"lblCLocked", "Locked", "Drive Map Colors"},
      {"lblCMFT", "MFT (Master File Table)", "Drive Map Colors"},
      {"lblDefaultColors", "Default", "Drive Map Colors"},
      {"chkCleanTemp",
       "Clean user temporary files before defragmentation or optimization <B>(Recommended)</B>",
       "Drive Options"},
      {"chkRemovable", "Show removable drives <B>(Recommended)</B>", "Drive Options"},
      {"chkBatteryStop", "Abort defragmentation or optimization while using battery <B>(Recommended)</B>",
       "Power Management"},
      {"lblSizeLabel", "No skip files", "Skip Files"},
      {"btnAddExcluded", "Add...", "Files/Folders/Extensions to Exclude"},
      {"btnDelExcluded", "Delete", "Files/Folders/Extensions to Exclude"},
      {"lblSelectDrive", "Select:", "Drives"},
      {"lblAction", "Action:", "Settings"},
      {"lblPeriod", "Period:", "Settings"},
      {"rbOnce", "Once", "Settings"},
      {"rbDaily", "Daily", "Settings"},
      {"rbWeekly", "Weekly", "Settings"},
      {"rbMonthly", "Monthly", "Settings"},
      {"lblDate", "Date and Time:", "Settings"},
      {"lblScheduleSave", "Save Task", "Settings"},
      {"btnOK", "&OK", nullptr},
      {"btnCancel", "&Cancel", nullptr},
  };
  for (const TRow& Row : Rows) {
    QWidget* Control = Find<QWidget>(Row.Name);
    ASSERT_NE(Control, nullptr);
    QString Caption;
    // TWHtmlCheckBox is tried first so its Html is compared, not the plain button text.
    if (auto* Html = qobject_cast<TWHtmlCheckBox*>(Control))
      Caption = Html->Html();
    else if (auto* Button = qobject_cast<QAbstractButton*>(Control))
      Caption = Button->text();
    else if (auto* Label = qobject_cast<QLabel*>(Control))
      Caption = Label->text();
    else if (auto* Box = qobject_cast<QComboBox*>(Control))
      Caption = Box->currentText();
    EXPECT_EQ(Caption, Row.Caption) << Row.Name;
    QGroupBox* Group = nullptr;
    // Walks up the parents to the nearest QGroupBox. A row with a null Group expects no enclosing
    // box and is compared as an empty title.
    for (QWidget* Up = Control->parentWidget(); Up != nullptr && Group == nullptr; Up = Up->parentWidget())
      Group = qobject_cast<QGroupBox*>(Up);
    EXPECT_EQ(Group != nullptr ? Group->title() : QString(), Row.Group != nullptr ? Row.Group : "")
        << Row.Name;
  }
  // Only one language is offered.
  EXPECT_EQ(Find<QComboBox>("cbbLanguage")->count(), 1);
  auto* Actions = Find<QComboBox>("cbbAction");
  ASSERT_EQ(Actions->count(), 4);
  EXPECT_EQ(Actions->itemText(0), "Defrag");
  EXPECT_EQ(Actions->itemText(1), "Fast Defrag");
  EXPECT_EQ(Actions->itemText(2), "Optimize");
  EXPECT_EQ(Actions->itemText(3), "Fast Optimize");
  EXPECT_EQ(Actions->currentIndex(), 0);
  EXPECT_TRUE(Find<QRadioButton>("rbOnce")->isChecked());
  EXPECT_EQ(Find<QDateEdit>("edtDate")->date(), QDate::currentDate());
  EXPECT_TRUE(Find<QDateEdit>("edtDate")->calendarPopup());
  EXPECT_FALSE(Find<QPushButton>("btnDelExcluded")->isEnabled());
  auto* Slider = Find<QSlider>("trckbrSkipFilesSize");
  EXPECT_EQ(Slider->minimum(), 0);
  EXPECT_EQ(Slider->maximum(), 9);
  EXPECT_EQ(Slider->pageStep(), 1);
  EXPECT_EQ(Find<QGroupBox>("grpColors")->title(), "Drive Map Colors");
  EXPECT_EQ(Find<QGroupBox>("grpSkipFiles")->title(), "Skip Files");
  // The fixed drives only, in letter order, as roots.
  auto* DriveBox = Find<QComboBox>("cbbDrives");
  ASSERT_EQ(DriveBox->count(), 3);
  EXPECT_EQ(DriveBox->itemText(0), "C:\\");
  EXPECT_EQ(DriveBox->itemText(1), "D:\\");
  EXPECT_EQ(DriveBox->itemText(2), "S:\\");
  EXPECT_EQ(DriveBox->currentIndex(), 0);

  // Captures each of the five pages in turn for the screenshot set.
  ShowActive(Form.get());
  const char* const Shots[] = {"options-general", "options-interface", "options-advanced",
                               "options-exclusions", "options-schedule"};
  ASSERT_TRUE(AddExclusion("*.iso"));
  ASSERT_TRUE(AddExclusion("S:\\Data\\big.iso"));
  for (int K = 0; K < 5; ++K) {
    Pages->setCurrentIndex(K);
    SaveScreenshot(Form.get(), Shots[K]);
  }
}

TEST_F(Options, LoadsTheStoredSettings) {
  // The colours use three notations: a $ prefix, a 0x prefix and decimal. cFiles is absent, so its
  // selector must fall back to the default.
  WriteConfig(
      "[General]\nStartup=1\nMyComputer=1\nTrayIcon=0\nAutoUpdate=0\n"
      "[Interface]\nSplashScreen=0\nShowAnalyzeResults=0\nShowDefragResults=1\nBalloonHint=0\n"
      "cFreeSpace=$010203\ncDirs=0xFF6060\ncMFT=16711680\n"
      "[Advanced]\nCleanTemp=1\nShowRemovable=0\nStopBattery=1\nSkipFilePos=4\nSkipFileValue=1073741824\n");
  Open();
  const std::pair<const char*, bool> Boxes[] = {
      {"chkStartup", true},   {"chkMyComputer", true},   {"chkTrayIcon", false},   {"chkAutoUpdate", false},
      {"chkSplash", false},   {"chkConfAnalyze", false}, {"chkConfDefrag", true},  {"chkBalloonHint", false},
      {"chkCleanTemp", true}, {"chkRemovable", false},   {"chkBatteryStop", true},
  };
  for (const auto& [Name, Checked] : Boxes) EXPECT_EQ(Find<QCheckBox>(Name)->isChecked(), Checked) << Name;
  EXPECT_EQ(Find<TWColorSelector>("clorFree")->SelectedColor(), 0x010203u);
  EXPECT_EQ(Find<TWColorSelector>("clorFiles")->SelectedColor(), 0x00A000u);  // the default
  EXPECT_EQ(Find<TWColorSelector>("clorDirectories")->SelectedColor(), 0xFF6060u);
  // Both SkipFilePos=4 and SkipFileValue=1073741824 (1024^3) agree with the 1 GB caption.
  EXPECT_EQ(Find<QSlider>("trckbrSkipFilesSize")->value(), 4);
  EXPECT_EQ(Find<QLabel>("lblSizeLabel")->text(), "Larger than 1 GB");
  // No job is running at opening, so all seven selectors are enabled.
  for (const char* Picker : Pickers) EXPECT_TRUE(Find<TWColorSelector>(Picker)->isEnabled()) << Picker;
}

TEST_F(Options, ColorPickerPaletteAutomaticAndMoreColors) {
  const std::uint32_t Expected[40] = {
      0x000000, 0x003399, 0x003333, 0x003300, 0x663300, 0x800000, 0x353333, 0x333333, 0x000080, 0x0066FF,
      0x008080, 0x008000, 0x808000, 0xFF0000, 0x996666, 0x808080, 0x0000FF, 0x0099FF, 0x00CC99, 0x669933,
      0xCCCC33, 0xFF6633, 0x800080, 0x999999, 0xFF00FF, 0x00CCFF, 0x00FFFF, 0x00FF00, 0xFFFF00, 0xFFCC00,
      0x663399, 0xC0C0C0, 0xCC99FF, 0x99CCFF, 0x99FFFF, 0xCCFFCC, 0xFFFFCC, 0xFFCC99, 0xFF99CC, 0xFFFFFF};
  Open();
  auto* Picker = Find<TWColorSelector>("clorFragmented");
  ShowActive(Form.get());
  ShowPage("tsInterface");
  // Each of the 40 cells btnColor0 to btnColor39 is checked twice: its painted swatch, converted
  // back with WindowsFromColor, must give the expected value, and clicking it must select that
  // value.
  for (int K = 0; K < 40; ++K) {
    auto* Cell = Picker->DropDown()->findChild<QToolButton*>(QStringLiteral("btnColor%1").arg(K));
    ASSERT_NE(Cell, nullptr) << K;
    // The swatch shows the Windows value's red in the low byte.
    const QColor Shown = Cell->icon().pixmap(14, 14).toImage().pixelColor(7, 7);
    EXPECT_EQ(WindowsFromColor(Shown), Expected[K]) << K;
    Cell->click();
    EXPECT_EQ(Picker->SelectedColor(), Expected[K]) << K;
  }
  Picker->ShowDropDown();
  EXPECT_TRUE(Picker->DropDown()->isVisible());
  SaveScreenshot(Picker->DropDown(), "options-color-dropdown");
  // Automatic closes the drop-down and selects this selector's default map colour.
  Picker->DropDown()->findChild<QPushButton*>("btnAutomatic")->click();
  EXPECT_FALSE(Picker->DropDown()->isVisible());
  EXPECT_EQ(Picker->SelectedColor(), DefaultMapColors.FragmentedColor);

  // "More Colors..." opens the full colour dialog; red 1, green 2, blue 3 is 0x030201.
  TModalDriver Driver([](QWidget* Modal) {
    auto* Dialog = qobject_cast<QColorDialog*>(Modal);
    ASSERT_NE(Dialog, nullptr);
    Dialog->setCurrentColor(QColor(1, 2, 3));
    Dialog->accept();
  });
  Picker->DropDown()->findChild<QPushButton*>("btnMoreColors")->click();
  EXPECT_TRUE(Driver.Ran());
  EXPECT_EQ(Picker->SelectedColor(), 0x030201u);
  Click("btnOK");
  // OK stores the colour chosen from the full dialog in the Interface settings.
  EXPECT_EQ(TOptionsInterface().GetcFragmented(), 0x030201u);
}

TEST_F(Options, ColorsWhileAJobRunsStayDisabledAndUnwritten) {
  WriteConfig("[Interface]\ncFiles=123\n");
  Analyzer->Busy = true;
  // A job is running at opening, so the colour group title gets its suffix, and the selectors are
  // disabled and hold no colour at all.
  Open();
  EXPECT_EQ(Find<QGroupBox>("grpColors")->title(),
            "Drive Map Colors (Disabled - Defragmentation is Running)");
  for (const char* Picker : Pickers) {
    EXPECT_FALSE(Find<TWColorSelector>(Picker)->isEnabled()) << Picker;
    EXPECT_FALSE(Find<TWColorSelector>(Picker)->SelectedColor().has_value()) << Picker;
  }
  ShowActive(Form.get());
  ShowPage("tsInterface");
  SaveScreenshot(Form.get(), "options-interface-job-running");
  Analyzer->Busy = false;  // the job ends while the dialog is open
  // The job has ended by OK, yet no colour key is written and the stored cFiles=123 is kept,
  // because the job was running when the dialog opened.
  Click("btnOK");
  const std::string Config = ReadAppFile("config.ini");
  EXPECT_NE(Config.find("cFiles=123"), std::string::npos) << Config;
  for (const char* Key : {"cFreeSpace", "cDirs", "cFragmented", "cMoved", "cLocked", "cMFT"})
    EXPECT_EQ(Config.find(Key), std::string::npos) << Key;
  EXPECT_NE(Config.find("SplashScreen=1"), std::string::npos);  // the rest of the page is written
}

// Together with the test above, this shows colours are written only when no job runs, both at
// opening and at OK.
TEST_F(Options, ColorsOfAnIdleOpeningAreNotWrittenWhileAJobRunsAtOK) {
  Open();
  Find<TWColorSelector>("clorLocked")->SetSelectedColor(0x123456);
  Analyzer->Busy = true;  // a job started while the dialog was open
  Click("btnOK");
  EXPECT_EQ(ReadAppFile("config.ini").find("cLocked"), std::string::npos);
  // Busy is cleared again before teardown.
  Analyzer->Busy = false;
}

TEST_F(Options, SkipFilesSuffixOnceWhileAJobRuns) {
  WriteConfig("[Advanced]\nSkipFilePos=3\nSkipFileValue=524288000\n");
  Analyzer->Busy = true;
  Open();
  ShowActive(Form.get());
  // Switching pages back and forth three times must still leave exactly one "(Disabled ...)"
  // suffix on the title, not one per visit.
  for (int K = 0; K < 3; ++K) {
    ShowPage("tsAdvanced");
    ShowPage("tsGeneral");
  }
  ShowPage("tsAdvanced");
  EXPECT_EQ(Find<QGroupBox>("grpSkipFiles")->title(), "Skip Files (Disabled - Defragmentation is Running)");
  EXPECT_FALSE(Find<QSlider>("trckbrSkipFilesSize")->isEnabled());
  // Both the size label and the group text are greyed to 0xC0C0C0 while the slider is disabled.
  EXPECT_EQ(WindowsFromColor(Find<QLabel>("lblSizeLabel")->palette().color(QPalette::WindowText)), 0xC0C0C0u);
  EXPECT_EQ(WindowsFromColor(Find<QGroupBox>("grpSkipFiles")->palette().color(QPalette::WindowText)),
            0xC0C0C0u);
  SaveScreenshot(Form.get(), "options-advanced-job-running");
  // The Advanced keys are written all the same, the slider unchanged.
  Click("btnOK");
  EXPECT_EQ(TOptionsAdvanced().GetSkipFilePos(), 3);
  // 524288000 is 500 × 1048576, the 500 MB step of position 3.
  EXPECT_EQ(TOptionsAdvanced().GetSkipFileValue(), 524288000);
  Analyzer->Busy = false;
}

TEST_F(Options, SliderCaptionsAndTheValuesOKWrites) {
  const char* const Captions[] = {"No skip files",      "Larger than 100 MB", "Larger than 250 MB",
                                  "Larger than 500 MB", "Larger than 1 GB",   "Larger than 2 GB",
                                  "Larger than 3 GB",   "Larger than 4 GB",   "Larger than 5 GB",
                                  "Larger than 10 GB"};
  // Each value is its caption's size in units of 1048576 bytes; for example 100 MB gives
  // 104857600. The largest, 10737418240 for 10 GB, does not fit in 32 bits.
  const std::int64_t Values[] = {0,          104857600,  262144000,  524288000,  1073741824,
                                 2147483648, 3221225472, 4294967296, 5368709120, 10737418240};
  // Positions 7 and 9 come first, so each OK writes a value different from the one before. The
  // loop ends at 8, so the file finally holds 5368709120 (5 GB), which is checked after the loop.
  for (int Position : {7, 9, 0, 1, 2, 3, 4, 5, 6, 8}) {
    Open();
    Find<QSlider>("trckbrSkipFilesSize")->setValue(Position);
    EXPECT_EQ(Find<QLabel>("lblSizeLabel")->text(), Captions[Position]);
    Click("btnOK");
    EXPECT_EQ(TOptionsAdvanced().GetSkipFilePos(), Position);
    EXPECT_EQ(TOptionsAdvanced().GetSkipFileValue(), Values[Position]);
  }
  EXPECT_NE(ReadAppFile("config.ini").find("SkipFileValue=5368709120"), std::string::npos);
}

TEST_F(Options, RemovableDrivesChangedAndChangedBack) {
  Open();
  // Removable drives are shown by default, so one click turns them off, and OK both stores false
  // and flags the owner.
  Click("chkRemovable");
  Click("btnOK");
  EXPECT_TRUE(Owner.DriveListChanged);
  EXPECT_FALSE(TOptionsAdvanced().GetShowRemovable());

  Owner.DriveListChanged = false;
  Open();
  // Two clicks bring the box back to its loaded state, so no change is reported: what counts is
  // the final state against the loaded one, not whether the box was clicked.
  Click("chkRemovable");
  Click("chkRemovable");
  Click("btnOK");
  EXPECT_FALSE(Owner.DriveListChanged);
}

TEST_F(Options, DeleteThenCancelChangesTheListButNotTheFile) {
  // excluded.txt uses CRLF line ends, and that exact text is expected back after Cancel.
  AppDir.Write("excluded.txt", "*.iso\r\n*.zip\r\n");
  ASSERT_TRUE(AddExclusion("*.iso"));
  ASSERT_TRUE(AddExclusion("*.zip"));
  Open();
  ShowActive(Form.get());
  ShowPage("tsExclusions");
  auto* List = Find<QListWidget>("lstExcluded");
  ASSERT_EQ(List->count(), 2);
  EXPECT_FALSE(Find<QPushButton>("btnDelExcluded")->isEnabled());
  // With no row selected, Delete is disabled and clicking it removes nothing.
  Click("btnDelExcluded");  // nothing selected: nothing happens
  EXPECT_EQ(List->count(), 2);
  List->setCurrentRow(0);
  EXPECT_TRUE(Find<QPushButton>("btnDelExcluded")->isEnabled());
  Click("btnDelExcluded");
  EXPECT_FALSE(Find<QPushButton>("btnDelExcluded")->isEnabled());
  // Delete changes the in-memory exclusion list immediately, and Cancel does not restore it.
  EXPECT_EQ(Exclusions(), std::vector<std::string>{"*.zip"});
  Click("btnCancel");
  EXPECT_EQ(Form->result(), QDialog::Rejected);
  EXPECT_EQ(Exclusions(), std::vector<std::string>{"*.zip"});  // the next job's list
  EXPECT_EQ(ReadAppFile("excluded.txt"), "*.iso\r\n*.zip\r\n");
  // "(missing)" is what the tests expect for a file that was never written. Cancel neither
  // rewrites excluded.txt nor creates config.ini.
  EXPECT_EQ(ReadAppFile("config.ini"), "(missing)");

  // An OK writes the list.
  Open();
  // A fresh dialog shows the current list, so its OK writes the one remaining entry.
  Click("btnOK");
  EXPECT_EQ(ReadAppFile("excluded.txt"), "*.zip\r\n");
}

TEST_F(Options, AddOpensTheExclusionDialogAndRefillsTheList) {
  Open();
  ShowActive(Form.get());
  ShowPage("tsExclusions");
  // The Add button must open the exclusion dialog modally; the driver fills in an extension and
  // confirms it.
  TModalDriver Driver([](QWidget* Modal) {
    ASSERT_NE(qobject_cast<Tfrm_AddExclusions*>(Modal), nullptr);
    Modal->findChild<QRadioButton*>("rbExtension")->click();
    Modal->findChild<QLineEdit*>("edtExtension")->setText("*.bak");
    Modal->findChild<QPushButton*>("btnOK")->click();
  });
  Click("btnAddExcluded");
  EXPECT_TRUE(Driver.Ran());
  auto* List = Find<QListWidget>("lstExcluded");
  ASSERT_EQ(List->count(), 1);
  EXPECT_EQ(List->item(0)->text(), "*.bak");
  // The new entry appears in the list, but nothing is written to disk until OK.
  EXPECT_EQ(ReadAppFile("excluded.txt"), "(missing)");
}

TEST_F(Options, ScheduleTaskOpensTheSchedulePageOnce) {
  // The flag is taken when the dialog is built, so the dialog opens on the Schedule page and the
  // flag is consumed.
  Owner.ScheduleRequested = true;
  Open();
  EXPECT_EQ(Find<QTabWidget>("pcOptions")->currentWidget()->objectName(), "tsSchedule");
  EXPECT_FALSE(Owner.ScheduleRequested);
  Click("btnCancel");
  Open();
  // With the flag gone, the next dialog opens on General as usual.
  EXPECT_EQ(Find<QTabWidget>("pcOptions")->currentWidget()->objectName(), "tsGeneral");
}

TEST_F(Options, DefaultThenCancelWritesNothing) {
  WriteConfig("[Interface]\ncFiles=123\n");
  Open();
  ShowActive(Form.get());
  ShowPage("tsInterface");
  // The Default link resets every selector in the dialog only. Files and Directories then show
  // their defaults, 0x00A000 and 0xFF6060, in place of the stored cFiles=123.
  ClickLink("lblDefaultColors");
  EXPECT_EQ(Find<TWColorSelector>("clorFiles")->SelectedColor(), 0x00A000u);
  EXPECT_EQ(Find<TWColorSelector>("clorDirectories")->SelectedColor(), 0xFF6060u);
  QTest::keyClick(Form.get(), Qt::Key_Escape);
  EXPECT_EQ(Form->result(), QDialog::Rejected);
  // Escape rejects the dialog, so config.ini is left byte-for-byte unchanged, and no entry service
  // or tray call happens.
  EXPECT_EQ(ReadAppFile("config.ini"), "[Interface]\ncFiles=123\n");
  EXPECT_TRUE(Services.Calls.empty());
  EXPECT_TRUE(Owner.TrayIcon.empty());

  // Default then OK writes the seven defaults.
  Open();
  // A custom MFT colour chosen before Default is overwritten by its default, 0xFF0000.
  Find<TWColorSelector>("clorMFT")->SetSelectedColor(0x111111);
  ClickLink("lblDefaultColors");
  Click("btnOK");
  const TMapColors Colors = TOptionsInterface().GetMapColors();
  EXPECT_EQ(Colors.FileColor, 0x00A000u);
  EXPECT_EQ(Colors.MftColor, 0xFF0000u);
  // Colours are written in decimal: 0x00A000 is 40960.
  EXPECT_NE(ReadAppFile("config.ini").find("cFiles=40960"), std::string::npos);
}

TEST_F(Options, OKWritesEveryPageAndCallsTheEntryServices) {
  Open();
  // Start-up, menu entry and battery stop start unchecked, while the tray and splash screen start
  // checked, so these clicks flip each one.
  Click("chkStartup");
  Click("chkMyComputer");
  Click("chkTrayIcon");
  Click("chkSplash");
  Click("chkBatteryStop");
  Click("btnOK");
  EXPECT_EQ(Form->result(), QDialog::Accepted);
  // The start-up entry is added before the menu entry, and the menu entry receives its full
  // caption.
  EXPECT_EQ(Services.Calls, (std::vector<std::string>{
                                "AddStartupEntry", "AddMyComputerEntry Defrag with Tarnwell Dara Vudade"}));
  // The owner is told the tray state once, with the new unchecked value.
  EXPECT_EQ(Owner.TrayIcon, std::vector<bool>{false});
  const std::string Config = ReadAppFile("config.ini");
  for (const char* Line :
       {"Startup=1", "MyComputer=1", "TrayIcon=0", "AutoUpdate=1", "SplashScreen=0", "ShowAnalyzeResults=1",
        "ShowDefragResults=1", "BalloonHint=1", "cFreeSpace=16777215", "CleanTemp=0", "ShowRemovable=1",
        "StopBattery=1", "SkipFilePos=0", "SkipFileValue=0"})
    EXPECT_NE(Config.find(Line), std::string::npos) << Line << "\n" << Config;

  Services.Calls.clear();
  Open();
  // The new dialog loads both entries as checked, so unchecking them calls the two remove services
  // in the same order.
  Click("chkStartup");
  Click("chkMyComputer");
  Click("btnOK");
  EXPECT_EQ(Services.Calls, (std::vector<std::string>{"RemoveStartupEntry", "RemoveMyComputerEntry"}));
}

TEST_F(Options, ARefusedWriteEndsOKButClosesAndReportsTheError) {
  ASSERT_TRUE(AddExclusion("*.zip"));
  // A folder where config.ini should be: every write is refused.
  std::filesystem::create_directory(AppDir.Path() / "config.ini");
  Open();
  ShowActive(Form.get());
  Click("chkStartup");
  Click("btnOK");
  // The dialog still closes, and the failure is reported in a single error message that names the
  // path.
  EXPECT_FALSE(Form->isVisible());
  ASSERT_EQ(Messages.Shown.size(), 1u);
  EXPECT_EQ(Messages.Shown[0].Text,
            QString::fromStdString("Unable to write to " + (AppDir.Path() / "config.ini").string()));
  EXPECT_EQ(Messages.Shown[0].Kind, TMessageKind::Error);
  EXPECT_TRUE(Services.Calls.empty());  // the step after the refused write did not run
  EXPECT_TRUE(Owner.TrayIcon.empty());
  // The exclusion list comes after the refused settings write, so excluded.txt is never written
  // even though an exclusion exists.
  EXPECT_EQ(ReadAppFile("excluded.txt"), "(missing)");
}

TEST_F(Options, ARefusedEntryEndsOKLikeARefusedWrite) {
  // AddStartupEntry will throw. Its message is shown, and the dialog closes as it does for a
  // refused write.
  Services.RefuseStartupEntry = true;
  Open();
  ShowActive(Form.get());
  Click("chkStartup");
  Click("chkMyComputer");
  Click("btnOK");
  EXPECT_FALSE(Form->isVisible());
  ASSERT_EQ(Messages.Shown.size(), 1u);
  EXPECT_EQ(Messages.Shown[0].Text, "Unable to write the start-up entry");
  EXPECT_TRUE(Services.Calls.empty());
  const std::string Config = ReadAppFile("config.ini");
  EXPECT_NE(Config.find("Startup=1"), std::string::npos);             // written before the entry
  // The Startup key is written before the entry service runs. Once the service throws, the menu
  // entry, the MyComputer key and the Advanced keys are all skipped.
  EXPECT_EQ(Config.find("MyComputer"), std::string::npos) << Config;  // the rest was skipped
  EXPECT_EQ(Config.find("SkipFilePos"), std::string::npos) << Config;
}

TEST_F(Options, TheCloseBoxWritesNothing) {
  Open();
  ShowActive(Form.get());
  Click("chkStartup");
  Find<QSlider>("trckbrSkipFilesSize")->setValue(5);
  // Closing with the window's close box rejects the dialog, so the changed checkbox and slider are
  // discarded.
  Form->close();
  EXPECT_EQ(Form->result(), QDialog::Rejected);
  EXPECT_EQ(ReadAppFile("config.ini"), "(missing)");
  EXPECT_TRUE(Services.Calls.empty());
}

TEST_F(Options, SaveTaskHandsThePageChoicesToTheService) {
  Open();
  ShowActive(Form.get());
  ShowPage("tsSchedule");
  Find<QComboBox>("cbbDrives")->setCurrentIndex(1);
  Find<QComboBox>("cbbAction")->setCurrentIndex(2);
  Click("rbWeekly");
  Find<QDateEdit>("edtDate")->setDate(QDate(2026, 12, 16));
  Find<QTimeEdit>("edtTime")->setTime(QTime(3, 0));
  // The Save Task link hands the choice straight to the service, without pressing OK.
  ClickLink("lblScheduleSave");
  ASSERT_EQ(Services.Tasks.size(), 1u);
  const TScheduleChoice& Task = Services.Tasks[0];
  EXPECT_EQ(Task.Drive, "D:\\");
  EXPECT_EQ(Task.Action, 2);
  EXPECT_EQ(Task.Period, TSchedulePeriodChoice::Weekly);
  // The date is packed as year × 10000 + month × 100 + day, so one comparison checks all three
  // fields; the time is packed the same way, so 3:00 becomes 300.
  EXPECT_EQ(Task.Year * 10000 + Task.Month * 100 + Task.Day, 20261216);
  EXPECT_EQ(Task.Hour * 100 + Task.Minute, 300);
  ASSERT_EQ(Messages.Shown.size(), 1u);
  EXPECT_EQ(Messages.Shown[0].Text, "Task created successfully!");
  EXPECT_EQ(Messages.Shown[0].Kind, TMessageKind::Information);
  // After the success message the dialog stays open, so the user can save further tasks.
  EXPECT_TRUE(Form->isVisible());  // the dialog stays open
}

namespace {

// The program's own services, writing their desktop entries and timer units
// into folders of the test, with `systemctl --user` recorded, never run.
class OptionsOnTheSystem : public Options {
 protected:
  void SetUp() override {
    Options::SetUp();
    // The current XDG values are saved, with nullopt when a variable is unset, so TearDown can
    // restore each one exactly.
    for (const char* Name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
      const char* Value = std::getenv(Name);
      Saved.emplace_back(Name, Value != nullptr ? std::optional<std::string>(Value) : std::nullopt);
    }
    ::setenv("XDG_CONFIG_HOME", UserDir.File("config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", UserDir.File("data").c_str(), 1);
    // systemctl calls go to Runner, which records them instead of running them.
    SetSystemctl(&Runner);
  }
  void TearDown() override {
    // Teardown runs in the reverse order of SetUp: unhook the runner, restore or unset each
    // variable, then tear down the base fixture.
    SetSystemctl(nullptr);
    for (const auto& [Name, Value] : Saved) {
      if (Value)
        ::setenv(Name.c_str(), Value->c_str(), 1);
      else
        ::unsetenv(Name.c_str());
    }
    Options::TearDown();
  }
  bool InUserDir(const std::string& File) const {
    // rfind with position 0 is a starts-with test, so the file must both lie under UserDir and
    // exist.
    return File.rfind(UserDir.Path().string(), 0) == 0 && std::filesystem::exists(File);
  }
  TTempDir UserDir;
  TRecordingSystemctl Runner;
  // The program's own services, passed through Open(System) in place of the recording Services.
  TSystemOptionsServices System;
  std::vector<std::pair<std::string, std::optional<std::string>>> Saved;
};

}  // namespace

TEST_F(OptionsOnTheSystem, OKAddsAndRemovesTheDesktopEntries) {
  // The entry paths are computed before the dialog runs, so the test knows where the files must
  // appear.
  const std::string Startup = StartupEntryFile(ProgramShortName());
  const std::string Menu = MyComputerEntryFile(ProgramShortName());
  Open(System);
  Click("chkStartup");
  Click("chkMyComputer");
  Click("btnOK");
  ASSERT_TRUE(InUserDir(Startup)) << Startup;
  ASSERT_TRUE(InUserDir(Menu)) << Menu;
  std::ifstream In(Menu);
  const std::string Entry((std::istreambuf_iterator<char>(In)), {});
  EXPECT_NE(Entry.find("Defrag with Tarnwell Dara Vudade"), std::string::npos) << Entry;
  // The menu entry must carry its caption and the Exec value built from the application path.
  EXPECT_NE(Entry.find(DesktopExecValue(ApplicationPath())), std::string::npos) << Entry;

  Open(System);
  // The new dialog loads the stored start-up setting as checked, so these clicks remove both
  // entries.
  EXPECT_TRUE(Find<QCheckBox>("chkStartup")->isChecked());
  Click("chkStartup");
  Click("chkMyComputer");
  Click("btnOK");
  EXPECT_FALSE(std::filesystem::exists(Startup));
  EXPECT_FALSE(std::filesystem::exists(Menu));
  EXPECT_TRUE(Messages.Shown.empty());
}

TEST_F(OptionsOnTheSystem, SaveTaskWithAndWithoutAFixedDrive) {
  const std::string Units = UserDir.File("config") + "/systemd/user/";
  // With the schedule flag set, the dialog opens on the Schedule page, so no page switch is
  // needed.
  Owner.ScheduleRequested = true;
  Open(System);
  ShowActive(Form.get());
  Find<QComboBox>("cbbDrives")->setCurrentIndex(1);  // D:
  Find<QComboBox>("cbbAction")->setCurrentIndex(2);
  Click("rbWeekly");
  Find<QDateEdit>("edtDate")->setDate(QDate(2026, 12, 16));
  Find<QTimeEdit>("edtTime")->setTime(QTime(3, 0));
  ClickLink("lblScheduleSave");
  ASSERT_EQ(Messages.Shown.size(), 1u);
  EXPECT_EQ(Messages.Shown[0].Text, "Task created successfully!");
  EXPECT_EQ(Messages.Shown[0].Kind, TMessageKind::Information);
  // The unit file names carry the chosen drive letter after an escaped space.
  EXPECT_TRUE(std::filesystem::exists(Units + "TwDaraVudade\\x20D.timer"));
  std::ifstream In(Units + "TwDaraVudade\\x20D.service");
  const std::string Service((std::istreambuf_iterator<char>(In)), {});
  EXPECT_NE(Service.find(R"("-D" "-o" "-t" "-n" "-n")"), std::string::npos) << Service;
  EXPECT_TRUE(Form->isVisible());
  Click("btnCancel");
  // Cancelling the dialog does not remove a task that has already been saved.
  EXPECT_TRUE(std::filesystem::exists(Units + "TwDaraVudade\\x20D.timer"));  // a saved task stays

  // Only a removable drive is listed now, so the dialog has no fixed drive to offer, and Save Task
  // reports the creation error.
  Drives.Drives = {{'e', DRIVE_REMOVABLE}};
  Open(System);
  ShowActive(Form.get());
  ClickLink("lblScheduleSave");
  ASSERT_EQ(Messages.Shown.size(), 2u);
  EXPECT_EQ(Messages.Shown[1].Text, "Error during the creation of task. Try again.");
  EXPECT_EQ(Messages.Shown[1].Kind, TMessageKind::Error);
}
