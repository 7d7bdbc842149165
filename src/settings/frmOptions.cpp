/*
 * Builds the options dialog's five tab pages, loads the current settings into them, and writes
 * them back when OK is pressed; TSystemOptionsServices passes schedule and desktop-entry requests
 * on to the system functions. The constructor builds every page before it creates the three
 * settings objects and loads the pages, so the Load functions rely on the widgets already
 * existing. A tab switch refills the Exclusions list, and shows the Advanced page's skip group as
 * disabled while the engine is busy. The Save functions run in order inside one try block, so an
 * exception stops every later step. ColorsLoaded and LoadedShowRemovable are set at load and read
 * at save: they decide whether colours are written and whether the owner hears that the drive list
 * changed.
 */
#include "settings/frmOptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <QTabWidget>
#include <QTime>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <exception>
#include <mutex>
#include <vector>

#include "engine/TWunit_Analyzer.h"
#include "engine/TWunit_Exclusions.h"
#include "engine/TWunit_Kernel.h"
#include "schedule/TWunit_ScheduledDefrag.h"
#include "settings/frmAddExclusions.h"
#include "settings/frmControls.h"
#include "system/TWunit_Drives.h"
#include "system/TWunit_Shell.h"
#include "system/TWunit_Version.h"
#include "ui/TWMessages.h"
#include "ui/TWunit_Forms.h"
#include "widgets/TWClickLabel.h"
#include "widgets/TWColorSelector.h"
#include "widgets/TWHtmlCheckBox.h"

// The slider position indexes this table directly, 0 to 9. Position 0 has empty text and zero
// bytes, meaning nothing is skipped. Each byte count is the size times 1048576 for MB or
// 1073741824 for GB; for example, 250 MB is 250 × 1048576 = 262144000.
const std::array<TSkipSizeStep, 10> SkipSizeSteps = {{
    {"", 0},
    {"100 MB", 104857600},
    {"250 MB", 262144000},
    {"500 MB", 524288000},
    {"1 GB", 1073741824},
    {"2 GB", 2147483648},
    {"3 GB", 3221225472},
    {"4 GB", 4294967296},
    {"5 GB", 5368709120},
    {"10 GB", 10737418240},
}};

QString SkipSizeCaption(int Position) {
  // Position 0 and any position out of range (negative, or 10 and above) give "No skip files", so
  // the empty text of step 0 is never shown. Position 4 gives "Larger than 1 GB".
  if (Position <= 0 || Position >= static_cast<int>(SkipSizeSteps.size())) return "No skip files";
  return QString("Larger than ") + SkipSizeSteps[static_cast<std::size_t>(Position)].SizeText;
}

// Maps the dialog's period choice one-to-one onto the scheduler's period and passes the date and
// the time as separate triples. The result is whatever the scheduler function returns. Period
// starts as spOnce, so a value outside the four cases is scheduled as once.
bool TSystemOptionsServices::CreateScheduledTask(const TScheduleChoice& Choice) {
  TSchedulePeriod Period = spOnce;
  switch (Choice.Period) {
    case TSchedulePeriodChoice::Once:
      Period = spOnce;
      break;
    case TSchedulePeriodChoice::Daily:
      Period = spDaily;
      break;
    case TSchedulePeriodChoice::Weekly:
      Period = spWeekly;
      break;
    case TSchedulePeriodChoice::Monthly:
      Period = spMonthly;
      break;
  }
  return ::CreateScheduledTask(Choice.Drive, Choice.Action, Period, {Choice.Year, Choice.Month, Choice.Day},
                               {Choice.Hour, Choice.Minute, Choice.Second});
}

// The desktop-entry wrappers all pass the WOW64 flag from TWWindowsInfo and the program's short
// name. The Add calls also pass the application path, and the Remove calls identify the entry by
// name alone.
void TSystemOptionsServices::AddStartupEntry() {
  ::AddStartupEntry(TWWindowsInfo::IsWow64(), ProgramShortName(), ApplicationPath());
}

void TSystemOptionsServices::RemoveStartupEntry() {
  ::RemoveStartupEntry(TWWindowsInfo::IsWow64(), ProgramShortName());
}

void TSystemOptionsServices::AddMyComputerEntry(const std::string& MenuText) {
  ::AddMyComputerEntry(TWWindowsInfo::IsWow64(), MenuText, ProgramShortName(), ApplicationPath());
}

void TSystemOptionsServices::RemoveMyComputerEntry() {
  ::RemoveMyComputerEntry(TWWindowsInfo::IsWow64(), ProgramShortName());
}

namespace {

// ColorsDisabledCaption is the colour group's title with DisabledSuffix appended. tsAdvancedShow
// appends the same suffix to the skip group and checks endsWith first, so the suffix is added only
// once.
constexpr char ColorsDisabledCaption[] = "Drive Map Colors (Disabled - Defragmentation is Running)";
constexpr char DisabledSuffix[] = " (Disabled - Defragmentation is Running)";
constexpr std::uint32_t Silver = 0xC0C0C0;

// While Analyzer is null the engine counts as idle, so no control is disabled.
bool EngineBusy() {
  return Analyzer != nullptr && Analyzer->Busy;
}

QGroupBox* MakeGroup(QWidget* Parent, const char* Name, const char* Caption) {
  return MakeNamed<QGroupBox>(Parent, Name, Caption);
}

// A page's groups one below the other, the rest of the page empty.
QVBoxLayout* PageLayout(QWidget* Page) {
  auto* Layout = new QVBoxLayout(Page);
  Layout->setContentsMargins(10, 10, 10, 10);
  Layout->setSpacing(10);
  return Layout;
}

// Makes Widget's text and frame silver, as a disabled group shows.
void PaintSilver(QWidget* Widget) {
  // The colour is set in all three colour groups, so the silver stays when the window loses focus
  // and when the widget is disabled.
  QPalette Palette = Widget->palette();
  const QColor Color = ColorFromWindows(Silver);
  for (QPalette::ColorGroup Group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    Palette.setColor(Group, QPalette::WindowText, Color);
  Widget->setPalette(Palette);
}

}  // namespace

Tfrm_Options::Tfrm_Options(IOptionsOwner& OwnerIn, IOptionsServices& ServicesIn, QWidget* Parent)
    : QDialog(Parent), Owner(OwnerIn), Services(ServicesIn) {
  setObjectName("frm_Options");
  setWindowTitle("Options");
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  pcOptions = MakeNamed<QTabWidget>(this, "pcOptions");
  tsGeneral = MakeNamed<QWidget>(this, "tsGeneral");
  tsInterface = MakeNamed<QWidget>(this, "tsInterface");
  tsAdvanced = MakeNamed<QWidget>(this, "tsAdvanced");
  tsExclusions = MakeNamed<QWidget>(this, "tsExclusions");
  tsSchedule = MakeNamed<QWidget>(this, "tsSchedule");
  BuildGeneralPage(tsGeneral);
  BuildInterfacePage(tsInterface);
  BuildAdvancedPage(tsAdvanced);
  BuildExclusionsPage(tsExclusions);
  BuildSchedulePage(tsSchedule);
  pcOptions->addTab(tsGeneral, "General");
  pcOptions->addTab(tsInterface, "Interface");
  pcOptions->addTab(tsAdvanced, "Advanced");
  pcOptions->addTab(tsExclusions, "Exclusions");
  pcOptions->addTab(tsSchedule, "Schedule");
  btnOK = MakeNamed<QPushButton>(this, "btnOK", "&OK");
  btnCancel = MakeNamed<QPushButton>(this, "btnCancel", "&Cancel");
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch(1);
  Buttons->addWidget(btnOK);
  Buttons->addWidget(btnCancel);
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(12, 12, 12, 10);
  Layout->addWidget(pcOptions, 1);
  Layout->addLayout(Buttons);
  // The client size of the original window, grown where this font needs more.
  resize(QSize(457, 529).expandedTo(sizeHint()));
  // Freezing the size after resize makes the dialog non-resizable. expandedTo keeps the 457×529
  // base unless the layout's size hint needs more in either direction.
  setFixedSize(size());

  // This is connected only after every tab is added, so the tab changes made during construction
  // do not reach PageChanged. The later switch to Schedule in OpenRequestedPage does reach it, and
  // does nothing for that page.
  connect(pcOptions, &QTabWidget::currentChanged, this, [this](int Index) { PageChanged(Index); });
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

  // Esc, Cancel and the close box end the dialog without writing (QDialog's own reject).
  GeneralSettings = std::make_unique<TOptionsGeneral>();
  AdvancedSettings = std::make_unique<TOptionsAdvanced>();
  InterfaceSettings = std::make_unique<TOptionsInterface>();
  // The loads run after the settings objects exist. The Exclusions list is not filled here; it is
  // filled only when its tab is shown.
  LoadGeneralPage();
  LoadInterfacePage();
  LoadAdvancedPage();
  FillScheduleDrives();
  // TakeScheduleRequested also clears the owner's flag. Without a request the dialog stays on the
  // first tab, General.
  OpenRequestedPage();
}

Tfrm_Options::~Tfrm_Options() = default;

// ------------------------------------------------------------------ pages

void Tfrm_Options::BuildGeneralPage(QWidget* Page) {
  QVBoxLayout* Layout = PageLayout(Page);
  QGroupBox* General = MakeGroup(Page, "grpGeneral", "General");
  chkStartup = MakeNamed<TWHtmlCheckBox>(General, "chkStartup",
                                         "Run <B>Tarnwell Dara Vudade</B> when the computer starts");
  chkMyComputer = MakeNamed<TWHtmlCheckBox>(
      General, "chkMyComputer", "Add <B>Tarnwell Dara Vudade</B> option to My Computer context menu");
  chkTrayIcon =
      MakeNamed<TWHtmlCheckBox>(General, "chkTrayIcon", "Show system tray icon <B>(Recommended)</B>");
  auto* GeneralLayout = new QVBoxLayout(General);
  GeneralLayout->addWidget(chkStartup);
  GeneralLayout->addWidget(chkMyComputer);
  GeneralLayout->addWidget(chkTrayIcon);

  QGroupBox* Updates = MakeGroup(Page, "grpUpdates", "Updates");
  chkAutoUpdate = MakeNamed<TWHtmlCheckBox>(
      Updates, "chkAutoUpdate", "Automatically check for new updates on startup  <B>(Recommended)</B>");
  (new QVBoxLayout(Updates))->addWidget(chkAutoUpdate);

  QGroupBox* Language = MakeGroup(Page, "grpLanguage", "Language");
  cbbLanguage = MakeNamed<QComboBox>(Language, "cbbLanguage");
  // Only one language entry is offered, and cbbLanguage is neither loaded nor saved in this
  // dialog.
  cbbLanguage->addItem("English");
  cbbLanguage->setCurrentIndex(0);
  auto* LanguageLayout = new QHBoxLayout(Language);
  LanguageLayout->addWidget(cbbLanguage);
  LanguageLayout->addStretch(1);

  Layout->addWidget(General);
  Layout->addWidget(Updates);
  Layout->addWidget(Language);
  Layout->addStretch(1);
}

void Tfrm_Options::BuildInterfacePage(QWidget* Page) {
  QVBoxLayout* Layout = PageLayout(Page);
  QGroupBox* Splash = MakeGroup(Page, "grpSplash", "Splash Screen");
  chkSplash = MakeNamed<QCheckBox>(Splash, "chkSplash", "Show splash screen during initialization");
  (new QVBoxLayout(Splash))->addWidget(chkSplash);

  QGroupBox* Balloons = MakeGroup(Page, "grpBalloons", "Balloons and Dialogs");
  chkConfAnalyze =
      MakeNamed<QCheckBox>(Balloons, "chkConfAnalyze", "Show \"Analyze Results\" window after analysis");
  chkConfDefrag = MakeNamed<QCheckBox>(
      Balloons, "chkConfDefrag", "Show \"General Results\" window after defragmentation or optimization");
  chkBalloonHint = MakeNamed<QCheckBox>(Balloons, "chkBalloonHint",
                                        "Show ballon hint when defragmentation or optimization is finished");
  auto* BalloonsLayout = new QVBoxLayout(Balloons);
  BalloonsLayout->addWidget(chkConfAnalyze);
  BalloonsLayout->addWidget(chkConfDefrag);
  BalloonsLayout->addWidget(chkBalloonHint);

  grpColors = MakeGroup(Page, "grpColors", "Drive Map Colors");
  // Selector is a reference to a member pointer. Assigning Picker.Selector in the loop below
  // therefore fills clorFree and the other members, even though Pickers is const: the reference
  // itself is never changed.
  struct TPicker {
    TWColorSelector*& Selector;
    const char* Name;
    const char* LabelName;
    const char* Caption;
    std::uint32_t Default;
  };
  const TPicker Pickers[] = {
      {clorFree, "clorFree", "lblCFreeSpace", "Free Space", DefaultMapColors.FreeColor},
      {clorFiles, "clorFiles", "lblCFiles", "Files", DefaultMapColors.FileColor},
      {clorDirectories, "clorDirectories", "lblCDirectories", "Directories", DefaultMapColors.DirectoryColor},
      {clorFragmented, "clorFragmented", "lblCFragmented", "Fragmented", DefaultMapColors.FragmentedColor},
      {clorMoved, "clorMoved", "lblCMoved", "Moved", DefaultMapColors.MovedColor},
      {clorLocked, "clorLocked", "lblCLocked", "Locked", DefaultMapColors.LockedColor},
      {clorMFT, "clorMFT", "lblCMFT", "MFT (Master File Table)", DefaultMapColors.MftColor},
  };
  auto* Grid = new QGridLayout(grpColors);
  Grid->setHorizontalSpacing(8);
  Grid->setColumnStretch(2, 1);
  // Two columns: four pickers on the left, three and the link on the right.
  int Row = 0;
  for (const TPicker& Picker : Pickers) {
    Picker.Selector = MakeNamed<TWColorSelector>(grpColors, Picker.Name, Picker.Default);
    QLabel* Caption = MakeNamed<QLabel>(grpColors, Picker.LabelName, Picker.Caption);
    // Worked layout: pickers 0–3 go to rows 0–3 in columns 0 and 1, and pickers 4–6 go to rows 0–2
    // in columns 3 and 4. That leaves row 3, column 4 for the Default link, and column 2 is the
    // stretch between the two halves.
    const int Column = Row < 4 ? 0 : 3;
    Grid->addWidget(Picker.Selector, Row % 4, Column);
    Grid->addWidget(Caption, Row % 4, Column + 1);
    ++Row;
  }
  lblDefaultColors = MakeNamed<TWClickLabel>(grpColors, "lblDefaultColors", "Default");
  Grid->addWidget(lblDefaultColors, 3, 4, Qt::AlignRight);
  connect(lblDefaultColors, &TWClickLabel::Click, this, [this] { lblDefaultColorsClick(); });

  Layout->addWidget(Splash);
  Layout->addWidget(Balloons);
  Layout->addWidget(grpColors);
  Layout->addStretch(1);
}

void Tfrm_Options::BuildAdvancedPage(QWidget* Page) {
  QVBoxLayout* Layout = PageLayout(Page);
  QGroupBox* Drive = MakeGroup(Page, "grpDriveOptions", "Drive Options");
  chkCleanTemp = MakeNamed<TWHtmlCheckBox>(
      Drive, "chkCleanTemp",
      "Clean user temporary files before defragmentation or optimization <B>(Recommended)</B>");
  chkRemovable =
      MakeNamed<TWHtmlCheckBox>(Drive, "chkRemovable", "Show removable drives <B>(Recommended)</B>");
  auto* DriveLayout = new QVBoxLayout(Drive);
  DriveLayout->addWidget(chkCleanTemp);
  DriveLayout->addWidget(chkRemovable);

  QGroupBox* Power = MakeGroup(Page, "grpPowerManagement", "Power Management");
  chkBatteryStop = MakeNamed<TWHtmlCheckBox>(
      Power, "chkBatteryStop",
      "Abort defragmentation or optimization while using battery <B>(Recommended)</B>");
  (new QVBoxLayout(Power))->addWidget(chkBatteryStop);

  grpSkipFiles = MakeGroup(Page, "grpSkipFiles", "Skip Files");
  trckbrSkipFilesSize = MakeNamed<QSlider>(grpSkipFiles, "trckbrSkipFilesSize", Qt::Horizontal);
  // The range 0..9 matches the ten entries of SkipSizeSteps. SaveAdvancedPage indexes that table
  // with the slider value and does no check of its own.
  trckbrSkipFilesSize->setRange(0, 9);
  trckbrSkipFilesSize->setPageStep(1);
  trckbrSkipFilesSize->setSingleStep(1);
  trckbrSkipFilesSize->setTickPosition(QSlider::TicksBelow);
  trckbrSkipFilesSize->setTickInterval(1);
  lblSizeLabel = MakeNamed<QLabel>(grpSkipFiles, "lblSizeLabel", "No skip files");
  lblSizeLabel->setAlignment(Qt::AlignCenter);
  // The label is sized for the longest caption, position 9's "Larger than 10 GB", plus 12 px, so
  // the layout does not shift as the slider moves.
  lblSizeLabel->setMinimumWidth(lblSizeLabel->fontMetrics().horizontalAdvance(SkipSizeCaption(9)) + 12);
  auto* SkipLayout = new QHBoxLayout(grpSkipFiles);
  SkipLayout->addWidget(trckbrSkipFilesSize, 1);
  SkipLayout->addWidget(lblSizeLabel);
  connect(trckbrSkipFilesSize, &QSlider::valueChanged, this, [this] { trckbrSkipFilesSizeChange(); });

  Layout->addWidget(Drive);
  Layout->addWidget(Power);
  Layout->addWidget(grpSkipFiles);
  Layout->addStretch(1);
}

void Tfrm_Options::BuildExclusionsPage(QWidget* Page) {
  QVBoxLayout* Layout = PageLayout(Page);
  QGroupBox* Group = MakeGroup(Page, "grpExclusions", "Files/Folders/Extensions to Exclude");
  lstExcluded = MakeNamed<QListWidget>(Group, "lstExcluded");
  lstExcluded->setUniformItemSizes(true);
  btnAddExcluded = MakeNamed<QPushButton>(Group, "btnAddExcluded", "Add...");
  btnDelExcluded = MakeNamed<QPushButton>(Group, "btnDelExcluded", "Delete");
  // Delete starts disabled and is enabled only through a selection in the list.
  btnDelExcluded->setEnabled(false);
  auto* Side = new QVBoxLayout;
  Side->addWidget(btnAddExcluded);
  Side->addWidget(btnDelExcluded);
  Side->addStretch(1);
  auto* GroupLayout = new QHBoxLayout(Group);
  GroupLayout->addWidget(lstExcluded, 1);
  GroupLayout->addLayout(Side);
  Layout->addWidget(Group, 1);
  connect(lstExcluded, &QListWidget::itemSelectionChanged, this, [this] { lstExcludedClick(); });
  connect(btnAddExcluded, &QPushButton::clicked, this, [this] { btnAddExcludedClick(); });
  connect(btnDelExcluded, &QPushButton::clicked, this, [this] { btnDelExcludedClick(); });
}

void Tfrm_Options::BuildSchedulePage(QWidget* Page) {
  QVBoxLayout* Layout = PageLayout(Page);
  QGroupBox* Drives = MakeGroup(Page, "grpDrives", "Drives");
  auto* SelectDrive = MakeNamed<QLabel>(Drives, "lblSelectDrive", "Select:");
  cbbDrives = MakeNamed<QComboBox>(Drives, "cbbDrives");
  cbbDrives->setMinimumWidth(120);
  auto* DrivesLayout = new QHBoxLayout(Drives);
  DrivesLayout->addWidget(SelectDrive);
  DrivesLayout->addWidget(cbbDrives);
  DrivesLayout->addStretch(1);

  QGroupBox* Settings = MakeGroup(Page, "grpSettings", "Settings");
  auto* Action = MakeNamed<QLabel>(Settings, "lblAction", "Action:");
  cbbAction = MakeNamed<QComboBox>(Settings, "cbbAction");
  // The order of these items gives the index stored in TScheduleChoice::Action.
  cbbAction->addItems({"Defrag", "Fast Defrag", "Optimize", "Fast Optimize"});
  cbbAction->setCurrentIndex(0);
  auto* Period = MakeNamed<QLabel>(Settings, "lblPeriod", "Period:");
  rbOnce = MakeNamed<QRadioButton>(Settings, "rbOnce", "Once");
  rbDaily = MakeNamed<QRadioButton>(Settings, "rbDaily", "Daily");
  rbWeekly = MakeNamed<QRadioButton>(Settings, "rbWeekly", "Weekly");
  rbMonthly = MakeNamed<QRadioButton>(Settings, "rbMonthly", "Monthly");
  rbOnce->setChecked(true);
  auto* Date = MakeNamed<QLabel>(Settings, "lblDate", "Date and Time:");
  edtTime = MakeNamed<QTimeEdit>(Settings, "edtTime");
  edtTime->setDisplayFormat("HH:mm");
  const QTime Now = QTime::currentTime();
  // Seconds are dropped here, and the HH:mm format cannot enter them, so lblScheduleSaveClick
  // reads a second of 0.
  edtTime->setTime(QTime(Now.hour(), Now.minute()));
  edtDate = MakeNamed<QDateEdit>(Settings, "edtDate");
  edtDate->setCalendarPopup(true);
  edtDate->setDisplayFormat("yyyy-MM-dd");
  edtDate->setDate(QDate::currentDate());
  auto* Save = new QHBoxLayout;
  auto* SavePicture = MakeNamed<QLabel>(Settings, "imgScheduleSave");
  SavePicture->setPixmap(style()->standardIcon(QStyle::SP_DialogSaveButton).pixmap(16, 16));
  lblScheduleSave = MakeNamed<TWClickLabel>(Settings, "lblScheduleSave", "Save Task");
  Save->addStretch(1);
  Save->addWidget(SavePicture);
  Save->addWidget(lblScheduleSave);
  connect(lblScheduleSave, &TWClickLabel::Click, this, [this] { lblScheduleSaveClick(); });

  auto* Periods = new QHBoxLayout;
  for (QRadioButton* Radio : {rbOnce, rbDaily, rbWeekly, rbMonthly}) Periods->addWidget(Radio);
  Periods->addStretch(1);
  auto* When = new QVBoxLayout;
  When->addWidget(edtTime);
  When->addWidget(edtDate);
  auto* Grid = new QGridLayout(Settings);
  Grid->setVerticalSpacing(10);
  Grid->addWidget(Action, 0, 0);
  Grid->addWidget(cbbAction, 0, 1, Qt::AlignLeft);
  Grid->addWidget(Period, 1, 0);
  Grid->addLayout(Periods, 1, 1);
  Grid->addWidget(Date, 2, 0, Qt::AlignTop);
  Grid->addLayout(When, 2, 1, Qt::AlignLeft);
  // The Save row spans both columns, and its leading stretch pushes the icon and link to the
  // right.
  Grid->addLayout(Save, 3, 0, 1, 2);
  Grid->setColumnStretch(1, 1);

  Layout->addWidget(Drives);
  Layout->addWidget(Settings);
  Layout->addStretch(1);
}

// --------------------------------------------------------------- creation

void Tfrm_Options::LoadGeneralPage() {
  chkStartup->setChecked(GeneralSettings->GetStartup());
  chkMyComputer->setChecked(GeneralSettings->GetMyComputer());
  chkTrayIcon->setChecked(GeneralSettings->GetTrayIcon());
  chkAutoUpdate->setChecked(GeneralSettings->GetAutoUpdate());
}

void Tfrm_Options::LoadInterfacePage() {
  chkSplash->setChecked(InterfaceSettings->GetSplashScreen());
  chkConfAnalyze->setChecked(InterfaceSettings->GetShowAnalyzeResults());
  chkConfDefrag->setChecked(InterfaceSettings->GetShowDefragResults());
  chkBalloonHint->setChecked(InterfaceSettings->GetBalloonHint());
  const std::array<TWColorSelector*, 7> Selectors{clorFree,  clorFiles,  clorDirectories, clorFragmented,
                                                  clorMoved, clorLocked, clorMFT};
  // While the engine is busy, the pickers are disabled and keep their defaults. ColorsLoaded stays
  // false, so SaveInterfacePage writes no colours even if the engine is idle by the time OK is
  // pressed.
  if (EngineBusy()) {
    // The painter reads the colours while a job runs: they stay as they are until it ends.
    grpColors->setTitle(ColorsDisabledCaption);
    for (TWColorSelector* Selector : Selectors) Selector->setEnabled(false);
    ColorsLoaded = false;
    return;
  }
  // When the engine is idle, the stored colours are shown, and ColorsLoaded allows
  // SaveInterfacePage to write them back.
  ShowColors(InterfaceSettings->GetMapColors());
  ColorsLoaded = true;
}

void Tfrm_Options::LoadAdvancedPage() {
  chkCleanTemp->setChecked(AdvancedSettings->GetCleanTemp());
  chkRemovable->setChecked(AdvancedSettings->GetShowRemovable());
  chkBatteryStop->setChecked(AdvancedSettings->GetStopBattery());
  trckbrSkipFilesSize->setValue(AdvancedSettings->GetSkipFilePos());
  trckbrSkipFilesSizeChange();  // also when the position was 0 already
  // The loaded value is kept so that SaveAdvancedPage tells the owner only when the box ends up
  // different from it.
  LoadedShowRemovable = AdvancedSettings->GetShowRemovable();
}

void Tfrm_Options::FillScheduleDrives() {
  // ListDrives(false) lists fixed drives only. Each line holds semicolon-separated fields with the
  // letter second, so a line "Data;d;NTFS;…" adds "D:\". Lines without a letter field are skipped.
  for (const std::string& Line : TWDrives::ListDrives(false)) {
    std::vector<std::string> Pieces;
    SplitText(Line, ';', Pieces);
    if (Pieces.size() < 2 || Pieces[1].empty()) continue;
    cbbDrives->addItem(QString::fromStdString(Pieces[1]).toUpper() + ":\\");
  }
  // With no drives the box stays empty at index -1, and lblScheduleSaveClick then leaves
  // Choice.Drive empty.
  if (cbbDrives->count() > 0) cbbDrives->setCurrentIndex(0);
}

void Tfrm_Options::OpenRequestedPage() {
  if (Owner.TakeScheduleRequested()) pcOptions->setCurrentWidget(tsSchedule);
}

// ----------------------------------------------------------------- events

void Tfrm_Options::PageChanged(int Index) {
  // This runs for every tab change, including changes made by code.
  QWidget* Page = pcOptions->widget(Index);
  if (Page == tsAdvanced) tsAdvancedShow();
  if (Page == tsExclusions) tsExclusionsShow();
}

void Tfrm_Options::tsAdvancedShow() {
  // When the engine is idle nothing changes. Once disabled, the skip group stays disabled for the
  // rest of the dialog, because nothing here re-enables it. The endsWith check keeps later visits
  // from adding the suffix again.
  if (!EngineBusy()) return;
  const QString Title = grpSkipFiles->title();
  if (!Title.endsWith(DisabledSuffix)) grpSkipFiles->setTitle(Title + DisabledSuffix);
  PaintSilver(grpSkipFiles);
  PaintSilver(lblSizeLabel);
  trckbrSkipFilesSize->setEnabled(false);
}

void Tfrm_Options::tsExclusionsShow() {
  // The list is refilled on every visit, so it shows the current ExcludedList. The refill also
  // drops any selection, which is why Delete is disabled again.
  FillExcludedList();
  btnDelExcluded->setEnabled(false);
}

void Tfrm_Options::FillExcludedList() {
  lstExcluded->clear();
  // Without an exclusion list the box is left empty.
  if (ExcludedList == nullptr) return;
  std::vector<std::string> Entries;
  {
    // The entries are copied under ExcludedLock, and the lock is released before any items are
    // built, so it is not held while the widget fills.
    std::lock_guard<std::mutex> Guard(ExcludedLock);
    Entries = ExcludedList->Strings();
  }
  // Each row is at least 15 px high, or the font's height when that is taller.
  const int Height = std::max(15, lstExcluded->fontMetrics().height());
  for (const std::string& Entry : Entries) {
    auto* Item = new QListWidgetItem(QString::fromStdString(Entry), lstExcluded);
    Item->setSizeHint(QSize(0, Height));
  }
}

void Tfrm_Options::trckbrSkipFilesSizeChange() {
  lblSizeLabel->setText(SkipSizeCaption(trckbrSkipFilesSize->value()));
}

// This only sets the selectors; the settings store is written in SaveInterfacePage.
void Tfrm_Options::ShowColors(const TMapColors& Colors) {
  clorFree->SetSelectedColor(Colors.FreeColor);
  clorFiles->SetSelectedColor(Colors.FileColor);
  clorDirectories->SetSelectedColor(Colors.DirectoryColor);
  clorFragmented->SetSelectedColor(Colors.FragmentedColor);
  clorMoved->SetSelectedColor(Colors.MovedColor);
  clorLocked->SetSelectedColor(Colors.LockedColor);
  clorMFT->SetSelectedColor(Colors.MftColor);
}

void Tfrm_Options::lblDefaultColorsClick() {
  ShowColors(DefaultMapColors);  // nothing is written until OK
}

void Tfrm_Options::lstExcludedClick() {
  btnDelExcluded->setEnabled(false);
  // Delete is enabled whenever at least one item is selected.
  btnDelExcluded->setEnabled(!lstExcluded->selectedItems().isEmpty());
}

void Tfrm_Options::btnAddExcludedClick() {
  Tfrm_AddExclusions* Dialog = nullptr;
  // After ShowModalForm returns, the list is reread from ExcludedList, so the box shows whatever
  // the add dialog changed.
  ShowModalForm(Dialog);
  FillExcludedList();
}

void Tfrm_Options::btnDelExcludedClick() {
  const QList<QListWidgetItem*> Selected = lstExcluded->selectedItems();
  if (Selected.isEmpty()) return;
  // Only the first selected item is removed; deleting a QListWidgetItem takes it out of its list.
  // ExcludedList is then rebuilt from every remaining row under the lock, so the in-memory list
  // changes at once, before OK.
  delete Selected.front();
  btnDelExcluded->setEnabled(false);
  if (ExcludedList == nullptr) return;
  std::lock_guard<std::mutex> Guard(ExcludedLock);
  ExcludedList->Clear();
  for (int K = 0; K < lstExcluded->count(); ++K)
    ExcludedList->Add(lstExcluded->item(K)->text().toStdString());
}

void Tfrm_Options::lblScheduleSaveClick() {
  TScheduleChoice Choice;
  if (cbbDrives->currentIndex() >= 0) Choice.Drive = cbbDrives->currentText().toStdString();
  Choice.Action = cbbAction->currentIndex();
  // If no radio button is checked, the period falls back to Once.
  Choice.Period = rbDaily->isChecked()     ? TSchedulePeriodChoice::Daily
                  : rbWeekly->isChecked()  ? TSchedulePeriodChoice::Weekly
                  : rbMonthly->isChecked() ? TSchedulePeriodChoice::Monthly
                                           : TSchedulePeriodChoice::Once;
  const QDate Date = edtDate->date();
  const QTime Time = edtTime->time();
  Choice.Year = Date.year();
  Choice.Month = Date.month();
  Choice.Day = Date.day();
  Choice.Hour = Time.hour();
  Choice.Minute = Time.minute();
  Choice.Second = Time.second();
  // The task is created now, whatever the later OK or Cancel. The message depends only on the bool
  // that the service returns.
  if (Services.CreateScheduledTask(Choice))
    ShowMessage(this, SettingsMessageCaption, "Task created successfully!", TMessageKind::Information);
  else
    ShowMessage(this, SettingsMessageCaption, "Error during the creation of task. Try again.",
                TMessageKind::Error);
}

// --------------------------------------------------------------------- OK

void Tfrm_Options::btnOKClick() {
  // The order is General, Interface, Advanced, then exclusions when a list exists. An exception
  // from any step leaves the later steps unwritten, while earlier steps stay written.
  try {
    SaveGeneralPage();
    SaveInterfacePage();
    SaveAdvancedPage();
    if (ExcludedList != nullptr) SaveExclusions();
  } catch (const std::exception& Error) {
    // A refused write ends the sequence; the dialog still closes and the
    // error is reported as any unexpected error of the program.
    accept();
    ShowMessage(nullptr, SettingsMessageCaption, QString::fromStdString(Error.what()), TMessageKind::Error);
    return;
  }
  accept();
}

void Tfrm_Options::SaveGeneralPage() {
  GeneralSettings->SetStartup(chkStartup->isChecked());
  // On every OK the entry is added or removed according to the box, whatever its earlier state.
  // The flag is stored before the service call, so if the call throws, the flag is already set.
  if (chkStartup->isChecked())
    Services.AddStartupEntry();
  else
    Services.RemoveStartupEntry();
  GeneralSettings->SetMyComputer(chkMyComputer->isChecked());
  if (chkMyComputer->isChecked())
    Services.AddMyComputerEntry(std::string("Defrag with ") + SettingsMessageCaption);
  else
    Services.RemoveMyComputerEntry();
  GeneralSettings->SetTrayIcon(chkTrayIcon->isChecked());
  // The tray change is applied to the owner at once as well as being stored.
  Owner.SetTrayIcon(chkTrayIcon->isChecked());
  GeneralSettings->SetAutoUpdate(chkAutoUpdate->isChecked());
}

void Tfrm_Options::SaveInterfacePage() {
  InterfaceSettings->SetSplashScreen(chkSplash->isChecked());
  InterfaceSettings->SetShowAnalyzeResults(chkConfAnalyze->isChecked());
  InterfaceSettings->SetShowDefragResults(chkConfDefrag->isChecked());
  InterfaceSettings->SetBalloonHint(chkBalloonHint->isChecked());
  // Colours are skipped when they were never loaded, or when the engine became busy after loading.
  // A selector with no colour falls back through value_or, so an empty clorMoved writes
  // DefaultMapColors.MovedColor.
  if (!ColorsLoaded || EngineBusy()) return;
  const auto Value = [](const TWColorSelector* Selector, std::uint32_t Default) {
    return Selector->SelectedColor().value_or(Default);
  };
  InterfaceSettings->SetcFreeSpace(Value(clorFree, DefaultMapColors.FreeColor));
  InterfaceSettings->SetcFiles(Value(clorFiles, DefaultMapColors.FileColor));
  InterfaceSettings->SetcDirs(Value(clorDirectories, DefaultMapColors.DirectoryColor));
  InterfaceSettings->SetcFragmented(Value(clorFragmented, DefaultMapColors.FragmentedColor));
  InterfaceSettings->SetcMoved(Value(clorMoved, DefaultMapColors.MovedColor));
  InterfaceSettings->SetcLocked(Value(clorLocked, DefaultMapColors.LockedColor));
  InterfaceSettings->SetcMFT(Value(clorMFT, DefaultMapColors.MftColor));
}

void Tfrm_Options::SaveAdvancedPage() {
  AdvancedSettings->SetCleanTemp(chkCleanTemp->isChecked());
  AdvancedSettings->SetShowRemovable(chkRemovable->isChecked());
  // For example, loaded checked and now unchecked tells the owner, which refills its drive list
  // after the dialog.
  if (chkRemovable->isChecked() != LoadedShowRemovable) Owner.SetDriveListChanged();
  AdvancedSettings->SetStopBattery(chkBatteryStop->isChecked());
  const int Position = trckbrSkipFilesSize->value();
  AdvancedSettings->SetSkipFilePos(Position);
  // Position comes from the slider's range 0..9 and indexes SkipSizeSteps directly. Position 3
  // stores 524288000, and position 0 stores 0.
  AdvancedSettings->SetSkipFileValue(SkipSizeSteps[static_cast<std::size_t>(Position)].Bytes);
}
