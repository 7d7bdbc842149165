#pragma once
// The options dialog: every setting of config.ini on five pages (General,
// Interface, Advanced, Exclusions, Schedule). Settings are written only by
// OK; "Save Task" creates a scheduled task at once; exclusion edits change the
// in-memory list at once and reach excluded.txt on OK.

#include <QDialog>
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "settings/TWunit_OptionsAdvanced.h"
#include "settings/TWunit_OptionsGeneral.h"
#include "settings/TWunit_OptionsInterface.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSlider;
class QTabWidget;
class QTimeEdit;
class QWidget;
class TWClickLabel;
class TWColorSelector;
class TWHtmlCheckBox;

// The main window's state that the dialog reads and changes.
class IOptionsOwner {
 public:
  virtual ~IOptionsOwner() = default;
  // Whether the Schedule Task button opened the dialog; reading clears it.
  virtual bool TakeScheduleRequested() = 0;
  // The removable-drives setting changed: the drive list is refilled after the dialog.
  virtual void SetDriveListChanged() = 0;
  // The tray icon enabled, visible and minimising to the tray, all as Shown, at once.
  virtual void SetTrayIcon(bool Shown) = 0;
};

enum class TSchedulePeriodChoice { Once, Daily, Weekly, Monthly };

// What the Schedule page hands to the scheduled-task service.
struct TScheduleChoice {
  std::string Drive;  // the drive box's text ("C:\"), empty when it has no item
  int Action = 0;     // 0 Defrag, 1 Fast Defrag, 2 Optimize, 3 Fast Optimize
  TSchedulePeriodChoice Period = TSchedulePeriodChoice::Once;
  int Year = 0, Month = 0, Day = 0;
  int Hour = 0, Minute = 0, Second = 0;
};

// The services the dialog calls outside the settings store.
class IOptionsServices {
 public:
  virtual ~IOptionsServices() = default;
  // True when the task was saved.
  virtual bool CreateScheduledTask(const TScheduleChoice& Choice) = 0;
  // The start-up and drive-menu entries; an error is raised when an entry cannot be written.
  virtual void AddStartupEntry() = 0;
  virtual void RemoveStartupEntry() = 0;
  virtual void AddMyComputerEntry(const std::string& MenuText) = 0;
  virtual void RemoveMyComputerEntry() = 0;
};

// The services of the running program: the scheduled task of the drive and
// the desktop entries, named after the program and starting it.
class TSystemOptionsServices : public IOptionsServices {
 public:
  bool CreateScheduledTask(const TScheduleChoice& Choice) override;
  void AddStartupEntry() override;
  void RemoveStartupEntry() override;
  void AddMyComputerEntry(const std::string& MenuText) override;
  void RemoveMyComputerEntry() override;
};

// One position of the skip-size slider: the size text after "Larger than "
// (empty for "No skip files") and the threshold in bytes.
struct TSkipSizeStep {
  const char* SizeText;
  std::int64_t Bytes;
};
extern const std::array<TSkipSizeStep, 10> SkipSizeSteps;
// The slider label's text for a position.
QString SkipSizeCaption(int Position);

class Tfrm_Options : public QDialog {
  Q_OBJECT

 public:
  Tfrm_Options(IOptionsOwner& Owner, IOptionsServices& Services, QWidget* Parent = nullptr);
  ~Tfrm_Options() override;

 private:
  void BuildGeneralPage(QWidget* Page);
  void BuildInterfacePage(QWidget* Page);
  void BuildAdvancedPage(QWidget* Page);
  void BuildExclusionsPage(QWidget* Page);
  void BuildSchedulePage(QWidget* Page);

  void LoadGeneralPage();
  void LoadInterfacePage();
  void LoadAdvancedPage();
  void FillScheduleDrives();
  void OpenRequestedPage();
  void ShowColors(const TMapColors& Colors);

  void PageChanged(int Index);
  void tsAdvancedShow();
  void tsExclusionsShow();
  void trckbrSkipFilesSizeChange();
  void lblDefaultColorsClick();
  void lstExcludedClick();
  void btnAddExcludedClick();
  void btnDelExcludedClick();
  void lblScheduleSaveClick();
  void btnOKClick();

  void SaveGeneralPage();
  void SaveInterfacePage();
  void SaveAdvancedPage();
  void FillExcludedList();

  IOptionsOwner& Owner;
  IOptionsServices& Services;
  std::unique_ptr<TOptionsGeneral> GeneralSettings;
  std::unique_ptr<TOptionsAdvanced> AdvancedSettings;
  std::unique_ptr<TOptionsInterface> InterfaceSettings;
  bool LoadedShowRemovable = true;
  bool ColorsLoaded = false;

  QTabWidget* pcOptions;
  QWidget* tsGeneral;
  QWidget* tsInterface;
  QWidget* tsAdvanced;
  QWidget* tsExclusions;
  QWidget* tsSchedule;
  TWHtmlCheckBox* chkStartup;
  TWHtmlCheckBox* chkMyComputer;
  TWHtmlCheckBox* chkTrayIcon;
  TWHtmlCheckBox* chkAutoUpdate;
  QComboBox* cbbLanguage;
  QCheckBox* chkSplash;
  QCheckBox* chkConfAnalyze;
  QCheckBox* chkConfDefrag;
  QCheckBox* chkBalloonHint;
  QGroupBox* grpColors;
  TWColorSelector* clorFree;
  TWColorSelector* clorFiles;
  TWColorSelector* clorDirectories;
  TWColorSelector* clorFragmented;
  TWColorSelector* clorMoved;
  TWColorSelector* clorLocked;
  TWColorSelector* clorMFT;
  TWClickLabel* lblDefaultColors;
  TWHtmlCheckBox* chkCleanTemp;
  TWHtmlCheckBox* chkRemovable;
  TWHtmlCheckBox* chkBatteryStop;
  QGroupBox* grpSkipFiles;
  QSlider* trckbrSkipFilesSize;
  QLabel* lblSizeLabel;
  QListWidget* lstExcluded;
  QPushButton* btnAddExcluded;
  QPushButton* btnDelExcluded;
  QComboBox* cbbDrives;
  QComboBox* cbbAction;
  QRadioButton* rbOnce;
  QRadioButton* rbDaily;
  QRadioButton* rbWeekly;
  QRadioButton* rbMonthly;
  QTimeEdit* edtTime;
  QDateEdit* edtDate;
  TWClickLabel* lblScheduleSave;
  QPushButton* btnOK;
  QPushButton* btnCancel;
};
