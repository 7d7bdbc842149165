// The main window on two simulated drives, offscreen: its controls, the
// commands and their messages, the status texts of every job, the endings of
// a job and the unattended runs.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QTabBar>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <QTreeWidget>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>

#include "TSimDrives.h"
#include "engine/TWunit_Analyzer.h"
#include "engine/TWunit_Kernel.h"
#include "map/TWunit_Painter.h"
#include "platform/IPower.h"
#include "platform/TWThreads.h"
#include "system/tw_hrd_batt.h"
#include "testutil/TFakeMains.h"
#include "testutil/TTempDir.h"
#include "testutil/gui/TGuiTestUtil.h"
#include "ui/TWMainWidgets.h"
#include "ui/TWTrayIcon.h"
#include "ui/TWunit_Windows.h"
#include "ui/frmMain.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& Text, std::ostream* Out) {
  *Out << '"' << Text.toStdString() << '"';
}

namespace {

// The caption expected on the window, the tray hint, every message box and each balloon's first
// field.
const QString Title = QStringLiteral("Tarnwell Dara Vudade");

// Records what the window asks of the tray instead of showing anything. Setting Tray to false
// simulates a desktop without a tray: Available turns false, and SetVisible can then never make
// the icon visible.
class TFakeTray : public ITrayIcon {
 public:
  bool Available() const override { return Tray; }
  void SetIcon(const QIcon&) override {}
  void SetVisible(bool Visible) override { Shown = Visible && Tray; }
  bool Visible() const override { return Shown; }
  void SetHint(const QString& Hint) override { Hints.push_back(Hint); }
  // The current hint is the last one set, or an empty string before any.
  QString Hint() const override { return Hints.empty() ? QString() : Hints.back(); }
  void SetMenu(QMenu*) override {}
  void ShowBalloon(const QString& Title, const QString& Text, int TimeoutMs) override {
    // Each balloon is kept as "title|text|timeout", so one string comparison checks all three.
    Balloons.push_back(Title + "|" + Text + "|" + QString::number(TimeoutMs));
  }
  bool Tray = true;
  bool Shown = false;
  std::vector<QString> Hints;
  std::vector<QString> Balloons;
};

// A FAT-like volume (walked, no MFT) with contiguous and fragmented files and room to move them.
std::unique_ptr<TSimVolume> MakeDrive(char Letter, const char* Label, int Fragmented) {
  TSimGeometry Geo;
  Geo.Letter = Letter;
  Geo.Label = Label;
  Geo.Ntfs = false;
  Geo.FileSystemName = "FAT32";
  // At 4096 bytes per cluster (file sizes below are cluster counts times 4096), 8192 clusters make
  // 33554432 bytes, which the drive list shows as "32.00 MB".
  Geo.TotalClusters = 8192;
  auto Sim = std::make_unique<TSimVolume>(Geo);
  Sim->AddFolder("Docs");
  // Forty contiguous 8-cluster files start 10 clusters apart (100, 110, …, 490), so they never
  // overlap.
  for (int K = 0; K < 40; ++K)
    Sim->AddFile("Docs\\file" + std::to_string(K) + ".txt", 8 * 4096, {{100 + K * 10, 8}});
  for (int K = 0; K < Fragmented; ++K)
    Sim->AddFile("frag" + std::to_string(K) + ".bin", 12 * 4096, {{1000 + K * 20, 6}, {3000 + K * 20, 6}});
  return Sim;
}

class MainWindow : public ::testing::Test {
 protected:
  // The application directory points at the temporary folder, so a config.ini written by a test is
  // the one the window reads. The power source, battery status, worker priority and job hooks are
  // reset so no test inherits another's values.
  void SetUp() override {
    ::setenv("TWDV_APP_DIR", AppDir.Path().c_str(), 1);
    SetPower(&Mains);
    PowerStatus = {};
    WorkerPriority = 0;
    JobHooks = DefaultJobHooks();
    C = MakeDrive('C', "SYSTEM", 10);
    D = MakeDrive('D', "DATA", 4);
    Drives.Add(C.get());
    Drives.Add(D.get());
  }
  void TearDown() override {
    // The window is destroyed first, while the fake power source is still installed.
    Window.reset();
    SetPower(nullptr);
    ::unsetenv("TWDV_APP_DIR");
  }

  // Each service callback appends one word to Opened, so a test checks the order of pages, windows
  // and system actions with a single vector comparison. With RealWindows, the three show callbacks
  // are cleared and InstallWindows supplies the real dialogs instead.
  void Create(const TParamTInfo& Params = {}, bool HasParameters = false, bool RealWindows = false) {
    TMainWindowServices Services;
    Services.Control = &Drives;
    Services.Drives = &Drives;
    Services.Tray = &Tray;
    Services.Params = Params;
    Services.HasParameters = HasParameters;
    Services.OpenPage = [this](const std::string& Url) { Opened.push_back("page " + Url); };
    Services.PowerOff = [this] { Opened.push_back("power off"); };
    Services.LogOff = [this] { Opened.push_back("log off"); };
    Services.ShowAnalyzeResults = [this] { Opened.push_back("analyze results"); };
    Services.ShowDefragResults = [this] { Opened.push_back("defrag results"); };
    Services.ShowOptions = [this] { Opened.push_back("options"); };
    Services.ShowDriveInformation = [this] { Opened.push_back("drive information"); };
    Services.OnClosed = [this] { Opened.push_back("closed"); };
    // Without CommitAnswer no CommitMoves service is given, and no "commit" entry ever appears in
    // Opened.
    if (CommitAnswer) {
      Services.CommitMoves = [this](char Letter) {
        Opened.push_back(std::string("commit ") + Letter);
        return *CommitAnswer;
      };
    }
    if (RealWindows) {
      Services.ShowAnalyzeResults = nullptr;
      Services.ShowDefragResults = nullptr;
      Services.ShowDriveInformation = nullptr;
      InstallWindows(Services, MainPointer);
    }
    Window = std::make_unique<Tfrm_Main>(std::move(Services));
    MainPointer = Window.get();
    // Each later test relies on a running engine, so a failed start stops the test here.
    ASSERT_TRUE(Window->EngineStarted());
    Window->tmrParams->stop();  // tests run the unattended start themselves
    // The map refresh that binding the map started.
    ASSERT_TRUE(WaitUntil(EngineDone));
    // The status line after every event but progress, as the user saw it.
    auto Record = [this](TNotifyEvent& Event) {
      // The previous handler is captured by value before the event is replaced, so the wrapper
      // calls the window's own handler and not itself. The label is read after that handler has
      // run.
      Event = [this, Inner = Event] {
        Inner();
        Statuses.push_back(Window->lblDriveStatus->text());
      };
    };
    // Only the six start and done events are wrapped; progress is left alone, so Statuses gets one
    // entry per phase of a job.
    for (TNotifyEvent* Event :
         {&Analyzer->OnAnalyzeStart, &Analyzer->OnAnalyzeDone, &Analyzer->OnDefragStart,
          &Analyzer->OnOptimizeStart, &Analyzer->OnDefragDone, &Analyzer->OnOptimizeDone})
      Record(*Event);
  }

  // Processes events until Done holds; false after the deadline.
  static bool WaitUntil(const std::function<bool()>& Done, int Ms = 30000) {
    // Processes events in 20 ms slices with a short sleep between them, so that signals queued by
    // the worker thread reach the window. Done is checked before the clock, so a condition met
    // right at the deadline still counts.
    QElapsedTimer Clock;
    Clock.start();
    while (!Done()) {
      if (Clock.elapsed() > Ms) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::usleep(500);
    }
    return true;
  }
  // A job counts as finished only when the engine is idle and its worker thread has also ended.
  static bool EngineDone() { return EngineIdle() && TThread::Running() == 0; }
  bool WaitJob() { return WaitUntil(EngineDone); }

  // Drive C with its fragmented files again; the old one stays until the end,
  // since the engine may still hold its handle.
  void FreshC() {
    // The old volume is moved to Retired and not destroyed, so that a handle the engine still
    // holds stays valid until the fixture ends.
    Retired.push_back(std::move(C));
    C = MakeDrive('C', "SYSTEM", 10);
    Drives.Add(C.get());
  }
  QTreeWidgetItem* Row(char Letter) {
    // Rows are found through the hidden letter column, so captions and labels never interfere.
    return Tfrm_Main::FindDriveRow(Window->lvDrives, QString(QChar(Letter)), Tfrm_Main::ColLetter);
  }
  void Select(char Letter) {
    // Clearing first leaves exactly one selected row, which is also the current item.
    Window->lvDrives->clearSelection();
    Window->lvDrives->setCurrentItem(Row(Letter));
    Row(Letter)->setSelected(true);
  }
  void RunJob(const std::function<void()>& Command) {
    // Statuses is cleared before the command, so it holds only this job's texts. The wait uses
    // WaitUntil's 30 s default.
    Statuses.clear();
    Command();
    ASSERT_TRUE(WaitJob());
  }

  TTempDir AppDir;
  TFakeMains Mains;
  TFakeTray Tray;
  std::unique_ptr<TSimVolume> C, D;
  std::vector<std::unique_ptr<TSimVolume>> Retired;
  TSimDrives Drives;
  std::unique_ptr<Tfrm_Main> Window;
  Tfrm_Main* MainPointer = nullptr;
  std::vector<std::string> Opened;
  std::vector<QString> Statuses;
  // While this member exists, message boxes are recorded in Shown and answered from Answers
  // instead of being shown.
  TQueuedMessages Messages;
  // When set, the window commits through a service that logs "commit LETTER" and gives this answer.
  std::optional<TMoveCheck> CommitAnswer;
};

TEST_F(MainWindow, ControlsCaptionsHintsAndIdleState) {
  Create();
  struct TControl {
    const char* Name;
    const char* Class;
    // The captions in the table compare against the text property exactly, so a trailing space
    // such as in "High " is part of the expected text.
    const char* Caption;  // as shown: a run of spaces breaks the line
    const char* Hint;
    bool Enabled;
  };
  const std::vector<TControl> Controls = {
      {"lblTitle", "TWAntiAliasingLabel", "Welcome to Tarnwell Dara Vudade", "", true},
      {"lblRecommendations", "TWLinkLabel", "Recommendations", "Defrag and Optimize Recommendations", true},
      {"lblFeedback", "TWLinkLabel", "Send Feedback", "Send us your feedback!", true},
      {"btnAnalyze", "QToolButton", "Analyze", "Analyze Drive to Check Fragmentation", true},
      {"btnDefragment", "QToolButton", "Defrag", "Defragment Files", true},
      {"btnOptimize", "QToolButton", "Optimize",
       "Defragment and Optimize All Files using VELCA Technology (May need a long time)", true},
      {"btnPause", "QToolButton", "Pause", "Pause", false},
      {"btnStop", "QToolButton", "Stop", "Stop", false},
      {"btnWhenFinished", "QToolButton", "When Finished", "", false},
      {"btnDriveInformation", "QToolButton", "Drive\nInformation", "Information About Drive", true},
      {"btnSchedule", "QToolButton", "Schedule\nTask", "Schedule a Task to Defragment or Optimize Drive",
       true},
      {"btnOptions", "QToolButton", "Options", "Options", true},
      {"btnUpdate", "QToolButton", "Check for New Updates", "Check for New Updates", true},
      {"btnHighPriority", "QToolButton", "High ", "High Priority", true},
      {"btnNormalPriority", "QToolButton", "Normal", "Normal Priority", true},
      {"btnLowPriority", "QToolButton", "Low", "Low Priority", true},
      {"btnDaraVudadeWebsite", "QToolButton", "Dara Vudade\nOfficial Website", "Tarnwell Dara Vudade Website",
       true},
      {"btnTarnwellWebsite", "QToolButton", "Tarnwell\nOfficial Website", "Tarnwell Official Website", true},
      {"btnForum", "QToolButton", "Community Forum", "Community Forum. Send your suggestion!", true},
      {"btnTwitter", "QToolButton", "Follow us on Twitter", "Follow us on Twitter", true},
      {"btnFAQ", "QToolButton", "FAQs", "", true},
      {"btnCredits", "QToolButton", "About Tarnwell\nDara Vudade", "About Tarnwell Dara Vudade", true},
      {"lblDriveAvail", "QLabel", "Drives Available", "", true},
      {"lblRefresh", "TWLinkLabel", "Refresh", "", true},
      {"lblDriveStatus", "QLabel", "Ready", "", true},
      {"lblFile", "QLabel", "", "", true},
  };
  for (const auto& C : Controls) {
    SCOPED_TRACE(C.Name);
    auto* Control = Window->findChild<QWidget*>(C.Name);
    ASSERT_NE(Control, nullptr);
    EXPECT_STREQ(Control->metaObject()->className(), C.Class);
    // Read through the text property, so labels and tool buttons of different classes are compared
    // the same way.
    const QVariant Text = Control->property("text");
    EXPECT_EQ(Text.toString(), QString::fromLatin1(C.Caption));
    EXPECT_EQ(Control->toolTip(), QString::fromLatin1(C.Hint));
    EXPECT_EQ(Control->isEnabled(), C.Enabled);
  }
  // Groups, pages, menus and actions with their captions and shortcuts.
  for (const char* Group : {"tlbrMainBtns", "tlbrProcess", "tlbrAddons", "tlbrSettings", "tlbrUpdate",
                            "tlbrProcessPriority", "tlbrWebsites", "AdvToolBar1", "tlbrAbout"})
    EXPECT_NE(Window->findChild<QWidget*>(Group), nullptr) << Group;
  ASSERT_EQ(Window->tbMenu->count(), 3);
  // The trailing spaces in "Home " and "Help " belong to the tab captions.
  EXPECT_EQ(Window->tbMenu->tabText(0), "Home ");
  EXPECT_EQ(Window->tbMenu->tabText(1), "Options");
  EXPECT_EQ(Window->tbMenu->tabText(2), "Help ");
  EXPECT_EQ(Window->tbMenu->currentIndex(), 0);
  struct TAction {
    const char* Name;
    const char* Caption;
    const char* Shortcut;
    bool Visible;
  };
  const std::vector<TAction> Actions = {
      {"actDefrag", "Defrag", "Ctrl+D", true},
      {"actFastDefrag", "Fast Defrag", "Ctrl+F", true},
      {"actOptimize", "Optimize", "Ctrl+O", true},
      {"actFastOptimize", "Fast Optimize", "Ctrl+P", true},
      {"mniDefrag", "Defrag", "Ctrl+D", true},
      {"mniFastDefrag", "Fast Defrag", "Ctrl+F", true},
      {"pmDefragFile", "Defrag File...", "", false},
      {"pmDefragFolder", "Defrag Folder...", "", false},
      {"mniOptimize", "Optimize", "Ctrl+O", true},
      {"mniFastOptimize", "Fast Optimize", "Ctrl+P", true},
      {"mniTurnOff", "Turn off computer", "", true},
      {"mniLogoff", "Logoff", "", true},
      {"mniCloseSoft", "Close software", "", true},
      {"mmRestore", "Show/Hide Tarnwell DaraVudade", "", true},
      {"Checkforupdate1", "Check for New Updates...", "", true},
      {"Exit1", "Exit", "", true},
  };
  for (const auto& A : Actions) {
    SCOPED_TRACE(A.Name);
    auto* Action = Window->findChild<QAction*>(A.Name);
    ASSERT_NE(Action, nullptr);
    EXPECT_EQ(Action->text(), A.Caption);
    EXPECT_EQ(Action->shortcut().toString(), A.Shortcut);
    EXPECT_EQ(Action->isVisible(), A.Visible);
  }
  // The defrag, optimise and when-finished buttons each carry their drop-down menu.
  EXPECT_EQ(Window->btnDefragment->menu(), Window->pmDefrag);
  EXPECT_EQ(Window->btnOptimize->menu(), Window->pmOptimize);
  EXPECT_EQ(Window->btnWhenFinished->menu(), Window->pmWhenFinished);
  EXPECT_TRUE(Window->btnNormalPriority->isChecked());
  // The window has a fixed size: its minimum and maximum are equal, so it cannot be resized.
  EXPECT_EQ(Window->size(), QSize(770, 580));
  EXPECT_EQ(Window->minimumSize(), Window->maximumSize());
  EXPECT_EQ(Window->imgView->size(), QSize(737, 129));
  EXPECT_EQ(Window->windowTitle(), Title);
  EXPECT_EQ(Tray.Hint(), Title);

  // Drive list: columns, rows, first row selected.
  const QStringList Headers = {"Drive",      "File System", "Capacity",
                               "Free Space", "Total Files", "Fragmented Files"};
  // Six visible headers; column 6 is the hidden drive letter that FindDriveRow searches.
  for (int K = 0; K < Headers.size(); ++K) EXPECT_EQ(Window->lvDrives->headerItem()->text(K), Headers[K]);
  EXPECT_TRUE(Window->lvDrives->isColumnHidden(Tfrm_Main::ColLetter));
  ASSERT_EQ(Window->lvDrives->topLevelItemCount(), 2);
  QTreeWidgetItem* First = Window->lvDrives->topLevelItem(0);
  EXPECT_EQ(First->text(0), "SYSTEM (C:)");
  EXPECT_EQ(First->text(1), "FAT32");
  EXPECT_EQ(First->text(2), "32.00 MB");
  EXPECT_TRUE(First->text(3).endsWith("%)")) << First->text(3).toStdString();
  // Before any job a row shows "0" files and "Unknown" fragmented files.
  EXPECT_EQ(First->text(4), "0");
  EXPECT_EQ(First->text(5), "Unknown");
  EXPECT_EQ(First->text(6), "C");
  EXPECT_TRUE(First->isSelected());
  EXPECT_FALSE(First->icon(0).isNull());

  // Legend swatches: the colour inside a silver frame.
  const QImage Files = Window->pbNormal->pixmap().toImage();
  // A 12×12 swatch: the corner pixel belongs to the silver frame and the centre pixel carries the
  // colour, green for normal files and red for fragmented ones.
  EXPECT_EQ(Files.size(), QSize(12, 12));
  EXPECT_EQ(QColor(Files.pixel(0, 0)), QColor(0xC0, 0xC0, 0xC0));
  EXPECT_EQ(QColor(Files.pixel(6, 6)), QColor(0, 160, 0));
  EXPECT_EQ(QColor(Window->pbFragmented->pixmap().toImage().pixel(6, 6)), QColor(255, 0, 0));
}

TEST_F(MainWindow, FindDriveRowByCaptionOrSubItem) {
  Create();
  QTreeWidget* List = Window->lvDrives;
  struct TCase {
    const char* Text;
    int Column;
    int Row;  // -1: none
  };
  // The cases show how matches work. In the letter column, "d" and "D" find the same row, so the
  // comparison ignores case; "data (d:)" still matches the caption "DATA (D:)". A bare "D" does
  // not match the caption in column 0, so the whole text must match. Column -1 and column 99 find
  // nothing.
  const std::vector<TCase> Cases = {{"d", 6, 1},   {"D", 6, 1},         {"c", 6, 0},
                                    {"E", 6, -1},  {"data (d:)", 0, 1}, {"FAT32", 1, 0},
                                    {"D", -1, -1}, {"D", 0, -1},        {"D", 99, -1}};
  for (const auto& C : Cases) {
    QTreeWidgetItem* Found = Tfrm_Main::FindDriveRow(List, C.Text, C.Column);
    EXPECT_EQ(Found, C.Row < 0 ? nullptr : List->topLevelItem(C.Row)) << C.Text << " " << C.Column;
  }
}

// Every status text of the five jobs, the counts of the row and the windows that follow.
TEST_F(MainWindow, StatusTextsOfTheFiveJobs) {
  // Each case runs on a fresh drive C, so every job starts from the same 10 fragmented files.
  Create();
  struct TCase {
    const char* Name;
    std::function<void()> Command;
    std::vector<QString> Statuses;
    const char* Window;
  };
  const QString Analyzed = "SYSTEM (C:\\) - Successfully Analyzed!";
  const QString Building = "Building File List (C:\\)...";
  // The defrag and optimise jobs first build the file list and analyse it, which is why their
  // status sequences begin with the building and analysed texts.
  const std::vector<TCase> Cases = {
      {"analyze",
       [&] { Window->btnAnalyze->click(); },
       {"Analyzing SYSTEM (C:\\)...", Analyzed},
       "analyze results"},
      {"defrag",
       [&] { Window->btnDefragment->click(); },
       {Building, Analyzed, "Defragmenting SYSTEM (C:\\)...", "SYSTEM (C:\\) - Successfully Defragmented!"},
       "defrag results"},
      {"fast defrag",
       [&] { Window->actFastDefrag->trigger(); },
       {Building, Analyzed, "Defragmenting (Fast Mode) SYSTEM (C:\\)...",
        "SYSTEM (C:\\) - Successfully Defragmented! (Fast Mode)"},
       "defrag results"},
      {"optimize",
       [&] { Window->btnOptimize->click(); },
       {Building, Analyzed, "Optimizing SYSTEM (C:\\)...", "SYSTEM (C:\\) - Successfully Optimized!"},
       "defrag results"},
      {"fast optimize",
       [&] { Window->actFastOptimize->trigger(); },
       {Building, Analyzed, "Optimizing (Fast Mode) SYSTEM (C:\\)...",
        "SYSTEM (C:\\) - Successfully Optimized! (Fast Mode)"},
       "defrag results"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    FreshC();
    Select('C');
    Opened.clear();
    Tray.Hints.clear();
    Tray.Balloons.clear();
    RunJob(Case.Command);
    EXPECT_EQ(Statuses, Case.Statuses);
    EXPECT_EQ(Window->lblDriveStatus->text(), Case.Statuses.back());
    EXPECT_EQ(Window->pbProgress->value(), 100);
    EXPECT_EQ(Opened, std::vector<std::string>{Case.Window});
    // 50 files: the 40 in Docs plus the 10 fragmented ones.
    EXPECT_EQ(Row('C')->text(Tfrm_Main::ColTotalFiles), "50");
    // The count of the last progress report: the optimise pass makes no closing one.
    const bool Analysis = std::string(Case.Name) == "analyze";
    const bool Defrag = std::string(Case.Name).find("defrag") != std::string::npos;
    // The defrag jobs end with a progress report of 0 fragmented files. Analysis has no move pass,
    // and the optimise pass sends no closing report, so both keep the count of 10.
    EXPECT_EQ(Row('C')->text(Tfrm_Main::ColFragmentedFiles), Defrag ? "0" : "10");
    if (!Analysis) {
      // Every job that moves files first records the fragmented count and a map image the size of
      // the view, for the results window.
      EXPECT_EQ(Window->FragmentedBefore, 10);
      ASSERT_NE(Window->BeforeMap, nullptr);
      EXPECT_EQ(Window->BeforeMap->size(), QSize(737, 129));
      ASSERT_EQ(Tray.Balloons.size(), 1u);
      // The balloon repeats the final status and stays for 10000 ms.
      EXPECT_EQ(Tray.Balloons[0], Title + "|" + Case.Statuses.back() + "|10000");
    }
    // The tray hint: the percentage during the job, the plain title after it.
    bool Percent = false;
    for (const QString& Hint : Tray.Hints)
      Percent = Percent || (Hint.startsWith(Title + " (") && Hint.endsWith("%)"));
    EXPECT_TRUE(Percent);
    EXPECT_EQ(Tray.Hint(), Title);
    // Idle controls again.
    EXPECT_TRUE(Window->btnAnalyze->isEnabled());
    EXPECT_FALSE(Window->btnStop->isEnabled());
    // isVisibleTo is used because the window is never shown in this test; the link counts as
    // visible within the window.
    EXPECT_TRUE(Window->lblRefresh->isVisibleTo(Window.get()));
    EXPECT_EQ(Window->lblFile->text(), "");
  }
}

TEST_F(MainWindow, ResultWindowsFollowTheSettings) {
  // The settings switch off both results windows, the balloons, the update check and the tray
  // icon; the file uses CRLF line ends.
  AppDir.Write("config.ini",
               "[Interface]\r\nShowAnalyzeResults=0\r\nShowDefragResults=0\r\nBalloonHint=0\r\n"
               "[General]\r\nAutoUpdate=0\r\nTrayIcon=0\r\n");
  Create();
  // With AutoUpdate=0 no update checker is created at all.
  EXPECT_EQ(Window->UpdateChecker, nullptr);
  EXPECT_FALSE(Tray.Visible());
  RunJob([&] { Window->btnAnalyze->click(); });
  RunJob([&] { Window->btnDefragment->click(); });
  EXPECT_TRUE(Opened.empty());
  EXPECT_TRUE(Tray.Balloons.empty());
  EXPECT_EQ(Window->lblDriveStatus->text(), "SYSTEM (C:\\) - Successfully Defragmented!");
}

TEST_F(MainWindow, BatteryEndingResetsTheRow) {
  AppDir.Write("config.ini", "[Advanced]\r\nStopBattery=1\r\n");
  // StopBattery=1 with the fake mains reporting 0 makes the job end as soon as battery use is
  // checked.
  Mains.Mains = 0;
  Create();
  RunJob([&] { Window->btnDefragment->click(); });
  EXPECT_EQ(Window->lblDriveStatus->text(), "Process aborted. Battery in use!");
  EXPECT_EQ(Window->pbProgress->value(), 0);
  // The aborted job leaves nothing behind: the row goes back to "0" and "Unknown", and no results
  // window or balloon appears.
  EXPECT_EQ(Row('C')->text(Tfrm_Main::ColTotalFiles), "0");
  EXPECT_EQ(Row('C')->text(Tfrm_Main::ColFragmentedFiles), "Unknown");
  EXPECT_TRUE(Opened.empty());
  EXPECT_TRUE(Tray.Balloons.empty());
  EXPECT_TRUE(Window->btnAnalyze->isEnabled());
}

TEST_F(MainWindow, WhenFinishedActions) {
  struct TCase {
    const char* Item;
    std::vector<std::string> Opened;
    bool Balloon;
  };
  // Only closing the software shows the completion balloon; turning off and logging off end with
  // just their action.
  const std::vector<TCase> Cases = {
      {"mniTurnOff", {"power off"}, false},
      {"mniLogoff", {"log off"}, false},
      {"mniCloseSoft", {"closed"}, true},
  };
  // Each case gets a new window and, at its end, a fresh drive C, so the next defragmentation has
  // fragmented files again.
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Item);
    Create();
    Opened.clear();
    Tray.Balloons.clear();
    auto* Item = Window->findChild<QAction*>(Case.Item);
    Item->trigger();
    ASSERT_TRUE(Item->isChecked());
    QElapsedTimer Clock;
    // The clock starts before the job, so the 1900 ms bound covers the job plus the close delay.
    Clock.start();
    RunJob([&] { Window->btnDefragment->click(); });
    EXPECT_EQ(Window->lblDriveStatus->text(), "SYSTEM (C:\\) - Successfully Defragmented!");
    if (std::string(Case.Item) == "mniCloseSoft") {
      // About two seconds after the job the window closes; no results window.
      EXPECT_TRUE(Window->tmrClose->isActive());
      ASSERT_TRUE(WaitUntil([&] { return !Opened.empty(); }, 5000));
      EXPECT_GE(Clock.elapsed(), 1900);
      EXPECT_FALSE(Window->isVisible());
    }
    EXPECT_EQ(Opened, Case.Opened);
    EXPECT_EQ(Tray.Balloons.size(), Case.Balloon ? 1u : 0u);
    // The choice stays after the job.
    EXPECT_TRUE(Item->isChecked());
    Window.reset();
    FreshC();
  }
}

TEST_F(MainWindow, WhenFinishedItemsAreOneOptionalGroup) {
  Create();
  // Choosing a second item clears the first, and triggering the checked item again clears it too,
  // so at most one item is checked and none is also allowed.
  Window->mniTurnOff->trigger();
  Window->mniCloseSoft->trigger();
  EXPECT_FALSE(Window->mniTurnOff->isChecked());
  EXPECT_TRUE(Window->mniCloseSoft->isChecked());
  Window->mniCloseSoft->trigger();
  EXPECT_FALSE(Window->mniCloseSoft->isChecked());
}

TEST_F(MainWindow, SelectionAndAvailabilityMessages) {
  Create();
  // No row selected: nothing starts.
  Window->lvDrives->clearSelection();
  // Without a selected row the command shows a warning and nothing starts; the engine stays idle.
  Window->btnDefragment->click();
  ASSERT_EQ(Messages.Shown.size(), 1u);
  EXPECT_EQ(Messages.Shown[0].Text, "Please select one drive.");
  EXPECT_EQ(Messages.Shown[0].Caption, Title);
  EXPECT_EQ(Messages.Shown[0].Kind, TMessageKind::Warning);
  EXPECT_TRUE(EngineIdle());
  EXPECT_TRUE(Window->btnAnalyze->isEnabled());
  Window->btnDriveInformation->click();
  // Drive information gives the same warning, so Shown now holds two entries.
  EXPECT_EQ(Messages.Shown.back().Text, "Please select one drive.");

  // A drive that cannot be opened: the message, then the list is refilled (first row selected).
  D->Fail(TSimOp::OpenVolume, ERROR_NOT_READY);
  Select('D');
  Window->btnAnalyze->click();
  ASSERT_EQ(Messages.Shown.size(), 3u);
  EXPECT_EQ(Messages.Shown[2].Text, "The drive is not available.");
  EXPECT_EQ(Messages.Shown[2].Kind, TMessageKind::Warning);
  // After the failure the list is rebuilt, so the first row is selected and no current row is
  // kept.
  EXPECT_TRUE(Window->lvDrives->topLevelItem(0)->isSelected());
  EXPECT_EQ(Window->CurrentRow, nullptr);
  EXPECT_TRUE(EngineIdle());
  EXPECT_EQ(Window->lblDriveStatus->text(), "Ready");
  // The failure is cleared so the drive information step below can open D.
  D->ClearFailures();

  // Drive information opens its window for an available drive.
  Select('D');
  Window->btnDriveInformation->click();
  EXPECT_EQ(Opened, std::vector<std::string>{"drive information"});
}

TEST_F(MainWindow, AJobOnAnotherDriveResetsThePreviousRow) {
  Create();
  RunJob([&] { Window->btnAnalyze->click(); });
  EXPECT_EQ(Row('C')->text(Tfrm_Main::ColFragmentedFiles), "10");
  Select('D');
  RunJob([&] { Window->btnAnalyze->click(); });
  // Starting a job on D resets C's row to "0" and "Unknown"; D shows 44 files, the 40 in Docs plus
  // 4 fragmented.
  EXPECT_EQ(Row('C')->text(Tfrm_Main::ColTotalFiles), "0");
  EXPECT_EQ(Row('C')->text(Tfrm_Main::ColFragmentedFiles), "Unknown");
  EXPECT_EQ(Row('D')->text(Tfrm_Main::ColTotalFiles), "44");
  EXPECT_EQ(Row('D')->text(Tfrm_Main::ColFragmentedFiles), "4");
  EXPECT_EQ(Window->lblDriveStatus->text(), "DATA (D:\\) - Successfully Analyzed!");
}

// The job waits at the start of its pass (paused) so that the test acts while it runs.
class MainWindowRunning : public MainWindow {
 protected:
  // Create runs first, so this wrapper sits outside the status recorder and the original handler.
  // The engine pauses right as the defrag pass starts, after the analysis, and the test waits for
  // that pause before checking the controls of a running job.
  void StartPausedDefrag() {
    Create();
    auto Inner = Analyzer->OnDefragStart;
    Analyzer->OnDefragStart = [this, Inner] {
      Inner();
      Analyzer->Paused = true;
    };
    Window->btnDefragment->click();
    ASSERT_TRUE(WaitUntil([] { return Analyzer->Paused.load(); }));
    // Running controls.
    EXPECT_FALSE(Window->btnAnalyze->isEnabled());
    EXPECT_FALSE(Window->btnDefragment->isEnabled());
    EXPECT_FALSE(Window->btnOptimize->isEnabled());
    EXPECT_FALSE(Window->btnDriveInformation->isEnabled());
    EXPECT_TRUE(Window->btnPause->isEnabled());
    EXPECT_TRUE(Window->btnStop->isEnabled());
    EXPECT_TRUE(Window->btnWhenFinished->isEnabled());
    EXPECT_FALSE(Window->lblRefresh->isVisibleTo(Window.get()));
    EXPECT_TRUE(Window->btnOptions->isEnabled());
  }
};

// A simulated volume that pauses the engine after a number of moves.
class TPausingVolume : public TSimVolume {
 public:
  using TSimVolume::TSimVolume;
  // Only successful moves count down. Starting at 150, the 150th successful move pauses the
  // engine; with the default of 0, the first decrement gives -1, so that count is never reached.
  std::uint32_t MoveFile(THandle Volume, const MOVE_FILE_DATA& Data) override {
    const std::uint32_t Error = TSimVolume::MoveFile(Volume, Data);
    // Slow enough for the pass's progress reports (every 250 ms).
    QThread::msleep(3);
    if (Error == ERROR_SUCCESS && --MovesLeft == 0) Analyzer->Paused = true;
    return Error;
  }
  int MovesLeft = 0;
};

// Pictures of the window for the README: idle with its drives, and halfway
// through a defragmentation of a larger volume.
TEST_F(MainWindow, ScreenshotDuringADefragmentation) {
  TSimGeometry Geo;
  Geo.Letter = 'E';
  Geo.Label = "Projects";
  Geo.Ntfs = false;
  Geo.FileSystemName = "FAT32";
  // 60000 clusters, far more than the small drives, so the pass runs long enough to pause mid-way.
  Geo.TotalClusters = 60000;
  auto Big = std::make_unique<TPausingVolume>(Geo);
  // Files packed from the start, a third of them with a second piece further up.
  std::int64_t Front = 64, Back = 30000;
  // Lengths are 8 + (K·37 mod 40), between 8 and 47 clusters (K=1 gives 45, K=2 gives 42). The
  // first file of each hundred creates its folder, part0 to part8.
  for (int K = 0; K < 900; ++K) {
    const std::int64_t Length = 8 + (K * 37) % 40;
    const std::string Folder = "Work\\part" + std::to_string(K / 100);
    if (K % 100 == 0) Big->AddFolder(Folder);
    const std::string Name = Folder + "\\file" + std::to_string(K) + ".dat";
    const auto Size = static_cast<std::uint64_t>(Length) * 4096;
    // Every third file is split. For K=0 the length is 8 and the half is 4: pieces at 64 and
    // 30000, then Front moves to 70 (a 2-cluster gap) and Back to 30009 (a 5-cluster gap).
    if (K % 3 == 0) {
      const std::int64_t Half = Length / 2;
      Big->AddFile(Name, Size, {{Front, Half}, {Back, Length - Half}});
      Front += Half + 2;
      Back += Length - Half + 5;
    } else {
      Big->AddFile(Name, Size, {{Front, Length}});
      // Unsplit files are packed at Front, with a 20-cluster gap after each file whose index is a
      // multiple of 7.
      Front += Length + (K % 7 == 0 ? 20 : 0);
    }
  }
  // One large file in two 3000-cluster pieces, 6000 clusters matching its 6000·4096 bytes.
  Big->AddFile("Work\\zarchive.zip", 6000 * 4096, {{40000, 3000}, {50000, 3000}});
  Big->MovesLeft = 150;
  Drives.Add(Big.get());
  Create();
  Window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  SaveScreenshot(Window.get(), "main-idle-drives");
  Select('E');
  Window->btnDefragment->click();
  // The larger volume gets a 60 s deadline for its analysis and first 150 moves.
  ASSERT_TRUE(WaitUntil([] { return Analyzer->Paused.load(); }, 60000));
  // Let the last drawings reach the screen.
  QTest::qWait(200);
  EXPECT_TRUE(Window->lblDriveStatus->text().startsWith("Defragmenting Projects (E:\\)"));
  EXPECT_FALSE(Window->lblFile->text().isEmpty());
  SaveScreenshot(Window.get(), "main-defragmenting");
  // StopFlag is set before the engine is unpaused, so the pass ends without running to completion
  // and the wait stays short.
  Analyzer->StopFlag = true;
  Analyzer->Paused = false;
  ASSERT_TRUE(WaitJob());
  Window.reset();
}

TEST_F(MainWindowRunning, PauseAndContinue) {
  StartPausedDefrag();
  // The test paused the engine itself; the button shows the state the user asked for.
  Analyzer->Paused = false;
  // Each click toggles the engine's pause and swaps caption and hint between "Pause" and
  // "Continue".
  Window->btnPause->click();
  EXPECT_TRUE(Analyzer->Paused);
  EXPECT_EQ(Window->btnPause->text(), "Continue");
  EXPECT_EQ(Window->btnPause->toolTip(), "Continue");
  Window->btnPause->click();
  EXPECT_FALSE(Analyzer->Paused);
  EXPECT_EQ(Window->btnPause->text(), "Pause");
  EXPECT_EQ(Window->btnPause->toolTip(), "Pause");
  ASSERT_TRUE(WaitJob());
  EXPECT_EQ(Window->lblDriveStatus->text(), "SYSTEM (C:\\) - Successfully Defragmented!");
}

TEST_F(MainWindowRunning, StopAnsweredNoThenYes) {
  StartPausedDefrag();
  Window->btnPause->click();  // the button reads "Continue"
  // With the answer No, the question is recorded but the job goes on: the engine stays busy and no
  // stop is requested.
  Messages.Answers = {QMessageBox::No};
  Window->btnStop->click();
  EXPECT_EQ(Messages.Shown.back().Text, "Do you want to stop the process?");
  EXPECT_EQ(Messages.Shown.back().Kind, TMessageKind::Question);
  EXPECT_TRUE(Analyzer->Busy);
  EXPECT_FALSE(Analyzer->StopFlag);
  // A job command while the engine is taken does nothing (Ctrl+D's action).
  const auto Kind = Window->JobKind;
  // JobKind is unchanged and nothing opens, so the command was ignored while the engine was busy.
  Window->actOptimize->trigger();
  EXPECT_EQ(Window->JobKind, Kind);
  EXPECT_TRUE(Opened.empty());

  Messages.Answers = {QMessageBox::Yes};
  // After Yes the stop has completed by the time click returns: with no waiting, the engine is
  // idle and the controls and row are reset.
  Window->btnStop->click();
  EXPECT_TRUE(EngineIdle());
  EXPECT_EQ(Window->lblDriveStatus->text(), "Ready");
  EXPECT_EQ(Window->pbProgress->value(), 0);
  EXPECT_EQ(Window->btnPause->text(), "Pause");
  EXPECT_FALSE(Analyzer->Paused);
  EXPECT_TRUE(Window->btnAnalyze->isEnabled());
  EXPECT_FALSE(Window->btnStop->isEnabled());
  EXPECT_EQ(Row('C')->text(Tfrm_Main::ColTotalFiles), "0");
  EXPECT_EQ(Row('C')->text(Tfrm_Main::ColFragmentedFiles), "Unknown");
  EXPECT_TRUE(Opened.empty());
  EXPECT_TRUE(Tray.Balloons.empty());
}

TEST_F(MainWindowRunning, ClosingWhileAJobRunsStopsItFirst) {
  StartPausedDefrag();
  // close() returns only after the job has stopped and its thread has ended; OnClosed follows
  // within 2 s.
  Window->close();
  EXPECT_TRUE(EngineIdle());
  EXPECT_EQ(TThread::Running(), 0);
  EXPECT_FALSE(Window->isVisible());
  ASSERT_TRUE(WaitUntil([&] { return !Opened.empty(); }, 2000));
  EXPECT_EQ(Opened, std::vector<std::string>{"closed"});
}

TEST_F(MainWindowRunning, AJobsEndCommitsItsMovesFirstStoppedOrNot) {
  AppDir.Write("config.ini", "[Interface]\r\nShowDefragResults=1\r\nBalloonHint=0\r\n");
  // A default TMoveCheck is the answer for a successful commit: the moves are committed before the
  // results window opens, and no message appears.
  CommitAnswer = TMoveCheck{};
  Create();
  RunJob([&] { Window->btnDefragment->click(); });
  EXPECT_EQ(Opened, (std::vector<std::string>{"commit C", "defrag results"}));
  EXPECT_EQ(Window->lblDriveStatus->text(), "SYSTEM (C:\\) - Successfully Defragmented!");
  EXPECT_TRUE(Messages.Shown.empty());

  // A failed commit: its message, and nothing of the job shown as done.
  Opened.clear();
  FreshC();
  // A refused commit turns the ending into a failure: an error message naming the drive and the
  // detail, a failure status, progress 0 and the row reset to "Unknown".
  CommitAnswer = TMoveCheck{TMoveRefusal::WriteFailed, "write error at byte 4096 of the image"};
  RunJob([&] { Window->btnOptimize->click(); });
  EXPECT_EQ(Opened, std::vector<std::string>{"commit C"});
  ASSERT_EQ(Messages.Shown.size(), 1u);
  EXPECT_EQ(Messages.Shown[0].Kind, TMessageKind::Error);
  EXPECT_TRUE(Messages.Shown[0].Text.contains("drive C:\nwrite error at byte 4096 of the image"))
      << Messages.Shown[0].Text.toStdString();
  EXPECT_TRUE(Messages.Shown[0].Text.contains("not on the drive"));
  EXPECT_EQ(Window->lblDriveStatus->text(), "SYSTEM (C:\\) - The moves could not be written!");
  EXPECT_EQ(Window->pbProgress->value(), 0);
  EXPECT_EQ(Row('C')->text(Tfrm_Main::ColFragmentedFiles), "Unknown");
  EXPECT_TRUE(Window->btnAnalyze->isEnabled());
  Window.reset();

  // Stopped, and closed while running: each commits once the job has ended.
  CommitAnswer = TMoveCheck{};
  Messages.Shown.clear();
  // Both endings start a new window on a fresh C. A stop commits once; a close commits at the
  // job's end and again on close, then reports closed.
  for (const bool Close : {false, true}) {
    SCOPED_TRACE(Close ? "closed" : "stopped");
    Opened.clear();
    FreshC();
    StartPausedDefrag();
    EXPECT_TRUE(Opened.empty());
    if (Close) {
      Window->close();
      ASSERT_TRUE(WaitUntil([&] { return Opened.size() >= 3; }, 2000));
      // The job's end, then the close, each commit; the program ends after them.
      EXPECT_EQ(Opened, (std::vector<std::string>{"commit C", "commit C", "closed"}));
    } else {
      Messages.Answers = {QMessageBox::Yes};
      Window->btnStop->click();
      EXPECT_EQ(Opened, std::vector<std::string>{"commit C"});
      EXPECT_EQ(Window->lblDriveStatus->text(), "Ready");
    }
    Window.reset();
  }
}

TEST_F(MainWindow, PriorityButtonsToggle) {
  Create();
  // The process priority before any change, compared below when running as root.
  const int Before = ::getpriority(PRIO_PROCESS, 0);
  Window->btnHighPriority->click();
  EXPECT_TRUE(Window->btnHighPriority->isChecked());
  EXPECT_FALSE(Window->btnNormalPriority->isChecked());
  // High maps to worker priority 2, low to -1 and normal to 0.
  EXPECT_EQ(WorkerPriority, 2);
  // Clicked again: no button down, the level stays.
  Window->btnHighPriority->click();
  EXPECT_FALSE(Window->btnHighPriority->isChecked());
  EXPECT_FALSE(Window->btnNormalPriority->isChecked());
  EXPECT_FALSE(Window->btnLowPriority->isChecked());
  EXPECT_EQ(WorkerPriority, 2);
  // Only root may raise process priority, so the lower nice value is checked only then.
  if (::geteuid() == 0) {
    EXPECT_LT(::getpriority(PRIO_PROCESS, 0), Before);
  }
  Window->btnLowPriority->click();
  EXPECT_TRUE(Window->btnLowPriority->isChecked());
  EXPECT_EQ(WorkerPriority, -1);
  Window->btnNormalPriority->click();
  EXPECT_TRUE(Window->btnNormalPriority->isChecked());
  EXPECT_FALSE(Window->btnLowPriority->isChecked());
  EXPECT_EQ(WorkerPriority, 0);
  // Choosing normal sets the process back to nice value 0.
  EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), 0);
}

TEST_F(MainWindow, PagesAndUpdateQuestion) {
  Create();
  // The update check (no host configured: no request) ends by itself and is cleared.
  EXPECT_TRUE(WaitUntil([&] { return !Window->UpdateChecker; }, 10000));
  Window->btnUpdate->click();
  Window->btnFAQ->click();
  Window->btnForum->click();
  // Two queued answers: the first offer is refused and opens nothing, and the second is accepted
  // and opens the download page.
  Messages.Answers = {QMessageBox::No, QMessageBox::Yes};
  Window->UpdateAvailable();
  EXPECT_EQ(Messages.Shown.back().Text, "New version is available. Download now?");
  Window->UpdateAvailable();
  const std::string Site = ProductWebSite, Maker = MakerWebSite;
  // The update button opens the download page directly; the FAQ and forum pages come from the
  // maker's site.
  EXPECT_EQ(Opened, (std::vector<std::string>{"page " + Site + "/download", "page " + Maker + "/FAQs",
                                              "page " + Maker + "/forum", "page " + Site + "/download"}));
  Opened.clear();
  Window->btnSchedule->click();
  // Schedule marks the request and opens the options window.
  EXPECT_TRUE(Window->ScheduleRequested);
  EXPECT_EQ(Opened, std::vector<std::string>{"options"});
}

TEST_F(MainWindow, ProgressKeepsTheLastFileNameAndCounts) {
  Create();
  // The row is set and OnProgress is called directly, so no job runs; the window takes its counts
  // from the analyzer's fields.
  Window->CurrentRow = Row('C');
  Analyzer->FileCount = 12;
  Analyzer->FragmentedCount = 3;
  Analyzer->CurrentFile = "C:\\Docs\\report.txt";
  Analyzer->OnProgress(42);
  EXPECT_EQ(Window->pbProgress->value(), 42);
  EXPECT_EQ(Tray.Hint(), Title + " (42%)");
  // The label keeps only the part after the last backslash.
  EXPECT_EQ(Window->lblFile->text(), "report.txt");
  EXPECT_EQ(Row('C')->text(Tfrm_Main::ColTotalFiles), "12");
  EXPECT_EQ(Row('C')->text(Tfrm_Main::ColFragmentedFiles), "3");
  Analyzer->CurrentFile.clear();
  Analyzer->OnProgress(43);
  // An empty current file keeps the name shown before.
  EXPECT_EQ(Window->lblFile->text(), "report.txt");
  Analyzer->CurrentFile = "D:name.bin";
  Analyzer->OnProgress(44);
  // A drive prefix without a backslash is also removed.
  EXPECT_EQ(Window->lblFile->text(), "name.bin");
}

TEST_F(MainWindow, UnattendedOptimizeHidesInTheTrayAndStaysOpen) {
  // TwDaraVudade -D -o -t -n -n
  Create({"-D", 3, pfHideToTray}, true);
  Window->show();
  // The timer's handler is called directly, since Create stopped the timer; it hides the window at
  // once and leaves the timer stopped.
  Window->tmrParamsTimer();
  EXPECT_FALSE(Window->isVisible());
  EXPECT_FALSE(Window->tmrParams->isActive());
  ASSERT_TRUE(WaitJob());
  EXPECT_EQ(Window->lblDriveStatus->text(), "DATA (D:\\) - Successfully Optimized!");
  EXPECT_TRUE(Row('D')->isSelected());
  // The results window opens also while hidden; the program stays.
  EXPECT_EQ(Opened, std::vector<std::string>{"defrag results"});
  // No close is scheduled: the hide flag alone keeps the program running.
  EXPECT_FALSE(Window->tmrClose->isActive());
  // From the tray the window comes back.
  Window->mmRestoreClick();
  EXPECT_TRUE(Window->isVisible());
}

TEST_F(MainWindow, UnattendedRunEdgeCases) {
  struct TCase {
    const char* Name;
    // The switches as plain fields: GCC 12 at -O3 warns falsely on a nested string in this table.
    const char* Drive;
    int Job;
    int Flags;
    bool Armed;
    bool Tray;
    bool Visible;
    QString Status;
    std::vector<std::string> Opened;
  };
  const std::vector<TCase> Cases = {
      // Not in the list: the first row; no tray: the window stays visible.
      {"unknown drive",
       "-Q",
       2,
       pfHideToTray,
       true,
       false,
       true,
       "SYSTEM (C:\\) - Successfully Defragmented! (Fast Mode)",
       {"defrag results"}},
      {"turn off",
       "d",
       4,
       pfTurnOffWhenDone | pfCloseWhenDone,
       true,
       true,
       true,
       "DATA (D:\\) - Successfully Optimized! (Fast Mode)",
       {"power off"}},
      {"not armed", "D", 1, pfHideToTray, false, true, true, "Ready", {}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Tray.Tray = C.Tray;
    Opened.clear();
    TParamTInfo Params;
    Params.Drive = C.Drive;
    Params.Job = static_cast<std::uint8_t>(C.Job);
    Params.Flags = static_cast<std::uint8_t>(C.Flags);
    Create(Params, C.Armed);
    Window->show();
    Window->tmrParamsTimer();
    ASSERT_TRUE(WaitJob());
    EXPECT_EQ(Window->isVisible(), C.Visible);
    EXPECT_EQ(Window->lblDriveStatus->text(), C.Status);
    EXPECT_EQ(Opened, C.Opened);
    Window.reset();
  }
}

}  // namespace

TEST_F(MainWindow, OpensTheOtherWindowsWithItsState) {
  // With real windows, each command opens an actual dialog modally instead of logging a word.
  Create({}, false, true);
  struct TCase {
    std::function<void()> Command;
    const char* Window;
    const char* Label;
    QString Text;
  } Cases[] = {
      {[this] { Window->btnCreditsClick(); }, "frm_About", "lblTitle", "Tarnwell Dara Vudade "},
      {[this] { Window->lblRecommendationsClick(); }, "frm_Recommendations", "lblTitle",
       "Defrag and Optimize"},
      {[this] {
         Select('C');
         Window->btnDriveInformationClick();
       },
       "frm_DiskInformation", "lblDrive", "SYSTEM (C:\\)"},
      {[this] {
         Select('C');
         Window->btnAnalyzeClick();
       },
       "frm_AnalyzeResults", "lblValueDrive", Row('C')->text(0)},
  };
  for (TCase& Case : Cases) {
    QString Seen;
    QString Name;
    // The driver runs when a modal dialog opens: it records the dialog's name and the label's
    // text, then closes it so the command can return.
    TModalDriver Driver([&](QWidget* Modal) {
      Name = Modal->objectName();
      if (auto* Label = Modal->findChild<QLabel*>(Case.Label)) Seen = Label->text();
      Modal->close();
    });
    Case.Command();
    // The analyse results dialog opens only after the job ends, so the test waits for the driver
    // to run and then for the job to finish.
    ASSERT_TRUE(WaitUntil([&] { return Driver.Ran(); }));
    ASSERT_TRUE(WaitJob());
    EXPECT_EQ(Name, Case.Window);
    EXPECT_EQ(Seen, Case.Text) << Case.Window;
  }
}
