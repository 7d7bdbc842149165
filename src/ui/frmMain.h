#pragma once
// The main window: the drive list, the commands that start and steer the
// engine's jobs, the drive map with its legend, progress and status, the tray
// icon, and what happens when a job reports and ends.

#include <QImage>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "cmdline/tw_params.h"
#include "platform/IDriveSystem.h"
#include "platform/IVolumeCheck.h"
#include "platform/IVolumeControl.h"

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QProgressBar;
class QStackedWidget;
class QTabBar;
class QTimer;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class ITrayIcon;
class TEngineSession;
class TMapImage;
class THTTPUpdate;
class TQtSynchronizer;
class TWLinkLabel;
class TWMapView;

// What the window is given from outside. Steps whose window or service is not
// there yet stay empty and do nothing; tests put recorders in their place.
struct TMainWindowServices {
  IVolumeControl* Control = nullptr;  // serves Volume
  IDriveSystem* Drives = nullptr;     // the drives listed
  // Writes the moves the back end of Letter still holds to its volume (the
  // router's); unset: the back ends write each move as it is made.
  std::function<TMoveCheck(char Letter)> CommitMoves;
  ITrayIcon* Tray = nullptr;  // nullptr: the desktop's tray
  // The switch set of an unattended run, as ReadCommandLine left it.
  TParamTInfo Params;
  bool HasParameters = false;
  // Opens a web address; unset: ShellOpen.
  std::function<void(const std::string& Url)> OpenPage;
  // Forced power-off and log-off of When Finished; unset: TWShutdown's.
  std::function<void()> PowerOff;
  std::function<void()> LogOff;
  // Empties the user's temporary folder before a job on Letter when the settings ask for it;
  // Status shows its status text first. Unset: CleanTemporaryFiles.
  std::function<void(char Letter, const std::function<void(const QString&)>& Status)> CleanTemporaryFiles;
  // The other windows, each shown modally.
  std::function<void()> ShowAnalyzeResults;
  std::function<void()> ShowDefragResults;
  std::function<void()> ShowOptions;
  std::function<void()> ShowAbout;
  std::function<void()> ShowRecommendations;
  std::function<void()> ShowDriveInformation;
  // Runs once the window has been closed (the program ends).
  std::function<void()> OnClosed;
};

// The application title: caption of the window and of its message boxes, the tray hint.
extern const char* const ApplicationTitle;

// Addresses of the web pages the window opens.
extern const char* const ProductWebSite;
extern const char* const MakerWebSite;
extern const char* const MakerTwitterPage;

class Tfrm_Main : public QWidget {
  Q_OBJECT

 public:
  explicit Tfrm_Main(TMainWindowServices Services);
  ~Tfrm_Main() override;

  // Column indexes of the drive list: sub-items 3, 4 and 5 (column 0 is the caption).
  static constexpr int ColTotalFiles = 4;
  static constexpr int ColFragmentedFiles = 5;
  static constexpr int ColLetter = 6;

  // False when the engine could not be started; the window then ends at once.
  bool EngineStarted() const;

  // --- commands (the window's published handlers) ---
  void btnAnalyzeClick();
  void btnDefragmentClick();
  void actFastDefragExecute();
  void btnOptimizeClick();
  void actFastOptimizeExecute();
  void btnPauseClick();
  void btnStopClick();
  void btnLowPriorityClick();
  void btnNormalPriorityClick();
  void btnHighPriorityClick();
  void btnDriveInformationClick();
  void btnScheduleClick();
  void btnOptionsClick();
  void btnCreditsClick();
  void lblRecommendationsClick();
  void lblRefreshClick();
  void btnUpdateClick();
  void mmRestoreClick();
  void Exit1Click();
  void tmrParamsTimer();

  // The update checker's two messages, on the main thread.
  void UpdateAvailable();
  void UpdateFinished();
  // The running update check, or none.
  std::unique_ptr<THTTPUpdate> UpdateChecker;

  void RefreshDriveList();
  void StartTargetJob(const QString& Path);
  // The first row whose caption (column 0) or sub-item Column - 1 equals Text
  // without regard to case; nullptr when none or Column < 0.
  static QTreeWidgetItem* FindDriveRow(QTreeWidget* List, const QString& Text, int Column);

  // --- state, for the tests and the other windows ---
  std::uint8_t JobKind = 0;
  bool StopRequested = false;
  bool ScheduleRequested = false;
  bool DriveListChanged = false;
  std::int32_t FragmentedBefore = 0;
  std::unique_ptr<QImage> BeforeMap;
  struct TCurrentDrive {
    QString RootPath;
    QString VolumeLabel;
  } CurrentDrive;
  QTreeWidgetItem* CurrentRow = nullptr;
  ITrayIcon& Tray() { return *TrayIcon; }
  const TMapImage& MapImage() const { return *Map; }
  // Engine hand-overs since the window was created.
  long long HandOvers() const;

 protected:
  void closeEvent(QCloseEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;
  void changeEvent(QEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void BuildControls();
  QWidget* BuildTopBar();
  QWidget* BuildRibbon();
  QWidget* BuildLegend();
  void BuildMenus();
  void SetHints();
  void AssignEngineEvents();
  void LoadLegendColors();

  // Commands.
  bool EngineTaken() const;
  void StartAnalyze();
  void StartDefragJob(std::uint8_t Kind);
  bool CheckDriveSelected();
  bool OpenSelectedDrive();
  void DriveNotAvailable();
  void ResetRowCounts();
  void SetIdleControls(bool Idle);
  void StopJob();
  void PauseOrContinue();
  void ShowPauseButton();
  void SetPriority(int Level);
  void ShowDriveInformation();
  void ResetTrayHint();
  void OpenPage(const std::string& Url);
  void StartUnattendedRun();
  // Asks the update check to end and waits (processing events) until it has.
  void StopUpdateChecker();
  // Processes events until Done holds; the engine's hand-overs run meanwhile.
  void ProcessMessagesUntil(const std::function<bool()>& Done);
  // Until no engine thread (job, map refresh or the painter's helper) runs.
  void WaitForEngineThreads();

  // The engine's events.
  void AnalyzeStarted();
  void DefragStarted();
  void OptimizeStarted();
  void AnalyzeFinished();
  void JobFinished();
  // Commits the moves held for the current drive; false, after a message, when they could not all be written.
  bool CommitMoves();
  void ProgressChanged(std::int32_t Progress);
  void SetStatus(const QString& Text);

  TMainWindowServices Services;
  std::unique_ptr<ITrayIcon> OwnTray;
  ITrayIcon* TrayIcon = nullptr;
  std::unique_ptr<TQtSynchronizer> Sync;
  std::unique_ptr<TMapImage> Map;
  std::unique_ptr<TEngineSession> Session;
  std::unique_ptr<class TUpdateNotify> UpdateNotify;
  bool Closing = false;

 public:
  // Controls, by their object names.
  QWidget* pnlTopBar = nullptr;
  QLabel* lblTitle = nullptr;
  TWLinkLabel* lblRecommendations = nullptr;
  QLabel* imgRecom = nullptr;
  TWLinkLabel* lblFeedback = nullptr;
  QLabel* imgFeedback = nullptr;
  QTabBar* tbMenu = nullptr;
  QStackedWidget* tbPages = nullptr;
  QToolButton* btnAnalyze = nullptr;
  QToolButton* btnDefragment = nullptr;
  QToolButton* btnOptimize = nullptr;
  QToolButton* btnPause = nullptr;
  QToolButton* btnStop = nullptr;
  QToolButton* btnWhenFinished = nullptr;
  QToolButton* btnDriveInformation = nullptr;
  QToolButton* btnSchedule = nullptr;
  QToolButton* btnOptions = nullptr;
  QToolButton* btnUpdate = nullptr;
  QToolButton* btnHighPriority = nullptr;
  QToolButton* btnNormalPriority = nullptr;
  QToolButton* btnLowPriority = nullptr;
  QToolButton* btnDaraVudadeWebsite = nullptr;
  QToolButton* btnTarnwellWebsite = nullptr;
  QToolButton* btnForum = nullptr;
  QToolButton* btnTwitter = nullptr;
  QToolButton* btnFAQ = nullptr;
  QToolButton* btnCredits = nullptr;
  QLabel* lblDriveAvail = nullptr;
  QTreeWidget* lvDrives = nullptr;
  TWLinkLabel* lblRefresh = nullptr;
  QLabel* imgRefresh = nullptr;
  QLabel* lblDriveStatus = nullptr;
  QLabel* lblFile = nullptr;
  TWMapView* imgView = nullptr;
  QLabel* pbFree = nullptr;
  QLabel* pbNormal = nullptr;
  QLabel* pbDirectory = nullptr;
  QLabel* pbFragmented = nullptr;
  QLabel* pbMoved = nullptr;
  QLabel* pbLocked = nullptr;
  QLabel* pbMFT = nullptr;
  QProgressBar* pbProgress = nullptr;
  QTimer* tmrParams = nullptr;
  QTimer* tmrClose = nullptr;
  QTimer* tmrMapPaint = nullptr;
  QMenu* pmDefrag = nullptr;
  QMenu* pmOptimize = nullptr;
  QMenu* pmWhenFinished = nullptr;
  QMenu* pmTray = nullptr;
  QAction* actDefrag = nullptr;
  QAction* actFastDefrag = nullptr;
  QAction* actOptimize = nullptr;
  QAction* actFastOptimize = nullptr;
  QAction* mniDefrag = nullptr;
  QAction* mniFastDefrag = nullptr;
  QAction* N1 = nullptr;
  QAction* pmDefragFile = nullptr;
  QAction* pmDefragFolder = nullptr;
  QAction* mniOptimize = nullptr;
  QAction* mniFastOptimize = nullptr;
  QAction* mniTurnOff = nullptr;
  QAction* mniLogoff = nullptr;
  QAction* mniCloseSoft = nullptr;
  QActionGroup* grpWhenFinished = nullptr;
  QAction* mmRestore = nullptr;
  QAction* Checkforupdate1 = nullptr;
  QAction* Exit1 = nullptr;
};
