/*
 * Builds the main window and drives the engine from it. The constructor creates the map image, the
 * synchroniser and the tray, builds controls and menus, then starts the engine session. If the
 * session fails to start, the rest of setup is skipped. Commands from the ribbon, menus and list
 * go through StartAnalyze and StartDefragJob, which open the selected volume and start the engine.
 * The engine callbacks wired in AssignEngineEvents update status, progress and row counts, and at
 * a job's end commit moves and run the when-finished action or a results window. Stopping, closing
 * and destruction set the stop flag, then pump events until the engine is idle.
 */
#include "ui/frmMain.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTabBar>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <vector>

#include "engine/TWunit_Analyzer.h"
#include "engine/TWunit_Kernel.h"
#include "engine/TWunit_Volume.h"
#include "frontend/TEngineSession.h"
#include "map/TMapImage.h"
#include "map/TWunit_Painter.h"
#include "platform/TWThreads.h"
#include "settings/TWunit_OptionsAdvanced.h"
#include "settings/TWunit_OptionsGeneral.h"
#include "settings/TWunit_OptionsInterface.h"
#include "system/TWunit_Drives.h"
#include "system/TWunit_Session.h"
#include "system/TWunit_Shell.h"
#include "ui/TWMainWidgets.h"
#include "ui/TWMessages.h"
#include "ui/TWQtSynchronizer.h"
#include "ui/TWTrayIcon.h"
#include "update/TWunit_AutoUpdate.h"
#include "widgets/Tarnwell_AntiAliasLabel.h"

const char* const ApplicationTitle = "Tarnwell Dara Vudade";
const char* const ProductWebSite = "https://daravudade.tarnwell.example";
const char* const MakerWebSite = "https://www.tarnwell.example";
const char* const MakerTwitterPage = "https://twitter.example/tarnwell";

// The update checker's calls come on its own thread; each is handed to the
// window on the main thread. An available update waits for the user's answer.
class TUpdateNotify : public IUpdateNotify {
 public:
  // The lambdas capture this and read Window when they run on the main thread.
  explicit TUpdateNotify(Tfrm_Main* Window) : Window(Window) {}
  void UpdateAvailable() override {
    // BlockingQueuedConnection holds the calling thread until the handler returns. It must not be
    // called from Window's own thread, where it would wait on itself.
    QMetaObject::invokeMethod(
        Window, [this] { Window->UpdateAvailable(); }, Qt::BlockingQueuedConnection);
  }
  void UpdateFinished() override {
    // Queued without blocking: the checker's thread goes on while UpdateFinished runs later on the
    // main thread.
    QMetaObject::invokeMethod(
        Window, [this] { Window->UpdateFinished(); }, Qt::QueuedConnection);
  }

 private:
  Tfrm_Main* Window;
};

namespace {

// This is the size of the map image made in the constructor and shown by imgView.
constexpr int MapWidth = 737;
constexpr int MapHeight = 129;

// The object name is what stylesheet #name selectors match, as pnlTopBar's does.
template <class TControl>
TControl* Make(QWidget* Parent, const char* Name) {
  auto* Control = new TControl(Parent);
  Control->setObjectName(QString::fromLatin1(Name));
  return Control;
}

QAction* MakeAction(QObject* Parent, const char* Name, const QString& Caption) {
  auto* Action = new QAction(Caption, Parent);
  Action->setObjectName(QString::fromLatin1(Name));
  return Action;
}

// A picture drawn here for icons the desktop's theme lacks: a rounded square
// in Color with the first letter of Caption.
QIcon DrawnIcon(const QColor& Color, const QString& Caption) {
  // The square is offset by half a pixel so its one-pixel antialiased outline falls on whole
  // pixels.
  QPixmap Picture(32, 32);
  Picture.fill(Qt::transparent);
  QPainter Canvas(&Picture);
  Canvas.setRenderHint(QPainter::Antialiasing);
  Canvas.setBrush(Color);
  Canvas.setPen(Color.darker(130));
  Canvas.drawRoundedRect(QRectF(2.5, 2.5, 27, 27), 6, 6);
  Canvas.setPen(Qt::white);
  QFont Bold = QApplication::font();
  Bold.setBold(true);
  Bold.setPixelSize(16);
  Canvas.setFont(Bold);
  // Only the first character of the trimmed caption is drawn, so "Drive    Information" gives D,
  // and an empty caption draws no letter.
  Canvas.drawText(Picture.rect(), Qt::AlignCenter, Caption.trimmed().left(1));
  return QIcon(Picture);
}

QIcon ThemeIcon(const char* Name, const QColor& Color, const QString& Caption) {
  const QIcon Icon = QIcon::fromTheme(QString::fromLatin1(Name));
  // The theme's icon wins whenever there is one; Color and Caption matter only for the drawn
  // fallback.
  return Icon.isNull() ? DrawnIcon(Color, Caption) : Icon;
}

// The program's own icon: a small drive map of coloured blocks.
QIcon ProgramIcon() {
  QPixmap Picture(48, 48);
  Picture.fill(Qt::transparent);
  QPainter Canvas(&Picture);
  Canvas.setRenderHint(QPainter::Antialiasing);
  Canvas.setBrush(QColor(0x2a, 0x5d, 0xb0));
  Canvas.setPen(Qt::NoPen);
  Canvas.drawRoundedRect(QRectF(1, 1, 46, 46), 8, 8);
  // Files, fragmented files, free space and the MFT, as the map shows them.
  const QColor Blocks[] = {QColor(0, 160, 0), QColor(255, 0, 0), Qt::white, QColor(0, 0, 255)};
  // Each number indexes Blocks: 0 file, 1 fragmented, 2 free, 3 MFT. Cells of 7 pixels on a
  // 9-pixel pitch start at 7, so the grid spans 7 to 41 inside the 48-pixel square.
  const int Pattern[4][4] = {{3, 3, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 2}, {0, 2, 2, 2}};
  for (int Row = 0; Row < 4; ++Row)
    for (int Col = 0; Col < 4; ++Col) {
      Canvas.setBrush(Blocks[Pattern[Row][Col]]);
      Canvas.drawRect(QRectF(7 + Col * 9, 7 + Row * 9, 7, 7));
    }
  return QIcon(Picture);
}

// The desktop's icon theme; without a desktop (a bare X server, offscreen)
// the freedesktop folders and Adwaita, where they are installed.
void UseDesktopIconTheme() {
  // The existing search paths are kept, and each data folder adds its icons subfolder once.
  QStringList Paths = QIcon::themeSearchPaths();
  QString DataDirs = QString::fromLocal8Bit(qgetenv("XDG_DATA_DIRS"));
  // These are the freedesktop default data folders, used when the variable is unset or empty.
  if (DataDirs.isEmpty()) DataDirs = QStringLiteral("/usr/local/share:/usr/share");
  for (const QString& Dir : DataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
    const QString Icons = Dir + QStringLiteral("/icons");
    if (!Paths.contains(Icons)) Paths << Icons;
  }
  QIcon::setThemeSearchPaths(Paths);
  // An empty or bare hicolor theme name is replaced by Adwaita, which is also the fallback when
  // the chosen theme lacks an icon.
  if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
    QIcon::setThemeName(QStringLiteral("Adwaita"));
  QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
}

// Captions wrap where the window's design put a run of spaces.
QString ButtonCaption(const char* Caption) {
  QString Text = QString::fromLatin1(Caption);
  // Two or more spaces become one line break, so "Schedule         Task" shows Task under
  // Schedule. Single spaces, trailing ones included, stay.
  static const QRegularExpression Gap(QStringLiteral(" {2,}"));
  return Text.replace(Gap, QStringLiteral("\n"));
}

QColor ToQColor(TColor C) {
  // The colour is built from its red, green and blue parts and stays opaque.
  return QColor(RedOf(C), GreenOf(C), BlueOf(C));
}

QString FileNamePart(const std::string& Path) {
  // The path is cut after the last backslash or colon: C:\dir\a.txt gives a.txt, and C:a.txt also
  // gives a.txt. A path with neither is shown whole.
  const auto Cut = Path.find_last_of("\\:");
  return QString::fromStdString(Cut == std::string::npos ? Path : Path.substr(Cut + 1));
}

}  // namespace

// Services is moved in. Its callbacks, where set, take the place of the built-in dialogs, tray,
// cleaner and system actions.
Tfrm_Main::Tfrm_Main(TMainWindowServices Given) : QWidget(nullptr), Services(std::move(Given)) {
  setObjectName(QStringLiteral("frm_Main"));
  setWindowTitle(QString::fromLatin1(ApplicationTitle));
  // With CustomizeWindowHint only the listed hints apply, so there is no maximise button.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  // This must run before BuildControls, whose ThemeIcon calls need the search paths and theme in
  // place.
  UseDesktopIconTheme();
  setWindowIcon(ProgramIcon());
  QPalette White = palette();
  White.setColor(QPalette::Window, Qt::white);
  setPalette(White);
  setAutoFillBackground(true);

  // Map must exist before BuildControls, which hands it to imgView.
  Map = std::make_unique<TMapImage>(MapWidth, MapHeight);
  Sync = std::make_unique<TQtSynchronizer>();
  // A tray from Services is used but not owned. Otherwise one is made, held in OwnTray and pointed
  // to by TrayIcon.
  if (Services.Tray) {
    TrayIcon = Services.Tray;
  } else {
    OwnTray = MakeSystemTrayIcon();
    TrayIcon = OwnTray.get();
  }
  BuildControls();
  BuildMenus();
  // Every hand-over may have drawn on the map; repaints are gathered to at most 25 a second.
  tmrMapPaint = new QTimer(this);
  tmrMapPaint->setSingleShot(true);
  tmrMapPaint->setInterval(40);
  connect(tmrMapPaint, &QTimer::timeout, imgView, qOverload<>(&QWidget::update));
  // This runs after each call handed over through Sync. A running timer absorbs the request, so a
  // burst of calls within 40 ms gives one update of imgView.
  Sync->AfterCall = [this] {
    if (!tmrMapPaint->isActive()) tmrMapPaint->start();
  };

  // 1. The tray icon gets the program's icon.
  TrayIcon->SetIcon(windowIcon());
  // pmTray exists only after BuildMenus, so this must follow it.
  TrayIcon->SetMenu(pmTray);
  TrayIcon->OnActivate = [this] { mmRestoreClick(); };
  ResetTrayHint();
  // 2. The engine's singletons; without them the program ends at once, silently.
  Session = std::make_unique<TEngineSession>(Services.Control, Services.Drives, Sync.get());
  // Returning here leaves tmrParams stopped and no engine events assigned. closeEvent and the
  // destructor check Started() before touching the engine.
  if (!Session->Started()) {
    // The exit with code 1 is queued to run once the event loop is running.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(1); });
    return;
  }
  // 3. Hints.
  SetHints();
  // 4. The tray and the update check as the settings say.
  {
    TOptionsGeneral General;
    TrayIcon->SetVisible(General.GetTrayIcon());
    if (General.GetAutoUpdate()) {
      // UpdateNotify is made first because the checker is constructed with a reference to it.
      UpdateNotify = std::make_unique<TUpdateNotify>(this);
      UpdateChecker = std::make_unique<THTTPUpdate>(*UpdateNotify);
    }
  }
  // 5.
  StopRequested = ScheduleRequested = DriveListChanged = false;
  // 6.-9.
  Painter->SetMapImage(Map.get());
  AssignEngineEvents();
  LoadLegendColors();
  RefreshDriveList();
  // Its first tick, one second later, calls StartUnattendedRun, which stops the timer, so it fires
  // once.
  tmrParams->start();
}

Tfrm_Main::~Tfrm_Main() {
  // closeEvent sets Closing after stopping the engine itself; only a window destroyed without it
  // stops the engine here.
  if (Session && Session->Started() && !Closing) {
    // Destroyed without the close query (a test, an error): stop the engine first.
    Analyzer->Paused = false;
    Analyzer->StopFlag = true;
    StopRequested = true;
    WaitForEngineThreads();
  }
  // StopUpdateChecker pumps events until UpdateFinished has reset the checker.
  StopUpdateChecker();
  // The painter lets go of Map before Map is destroyed with the window's members.
  if (Painter) Painter->SetMapImage(nullptr);
  BeforeMap.reset();
  Session.reset();
}

bool Tfrm_Main::EngineStarted() const {
  return Session && Session->Started();
}

long long Tfrm_Main::HandOvers() const {
  return Sync->Count();
}

// ------------------------------------------------------------------ controls

void Tfrm_Main::BuildControls() {
  // The order is top bar, ribbon, then the body, which takes the remaining height with stretch 1.
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 6);
  Layout->setSpacing(0);
  Layout->addWidget(BuildTopBar());
  Layout->addWidget(BuildRibbon());

  auto* Body = new QWidget(this);
  auto* BodyLayout = new QVBoxLayout(Body);
  BodyLayout->setContentsMargins(16, 8, 16, 0);
  BodyLayout->setSpacing(4);

  auto* Heading = new QHBoxLayout;
  lblDriveAvail = Make<QLabel>(Body, "lblDriveAvail");
  lblDriveAvail->setText(QStringLiteral("Drives Available"));
  QFont Bold = lblDriveAvail->font();
  Bold.setBold(true);
  lblDriveAvail->setFont(Bold);
  Heading->addWidget(lblDriveAvail);
  Heading->addStretch();
  imgRefresh = Make<QLabel>(Body, "imgRefresh");
  imgRefresh->setPixmap(ThemeIcon("view-refresh", QColor(0x2a, 0x5d, 0xb0), "R").pixmap(16, 16));
  lblRefresh = Make<TWLinkLabel>(Body, "lblRefresh");
  lblRefresh->setText(QStringLiteral("Refresh"));
  connect(lblRefresh, &TWLinkLabel::Clicked, this, &Tfrm_Main::lblRefreshClick);
  Heading->addWidget(imgRefresh);
  Heading->addWidget(lblRefresh);
  BodyLayout->addLayout(Heading);

  lvDrives = Make<QTreeWidget>(Body, "lvDrives");
  lvDrives->setRootIsDecorated(false);
  lvDrives->setSelectionMode(QAbstractItemView::SingleSelection);
  lvDrives->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvDrives->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvDrives->setIconSize(QSize(24, 24));
  lvDrives->setUniformRowHeights(true);
  lvDrives->setAllColumnsShowFocus(true);
  lvDrives->setHeaderLabels({QStringLiteral("Drive"), QStringLiteral("File System"),
                             QStringLiteral("Capacity"), QStringLiteral("Free Space"),
                             QStringLiteral("Total Files"), QStringLiteral("Fragmented Files"), QString()});
  // Wider free-space column than the design's 110 pixels: DejaVu Sans needs it for "114.10 MB (49%)".
  const int Widths[] = {185, 95, 100, 135, 95, 120, 0};
  // There is one width per header label, seven in all; the captionless last column gets 0.
  for (int K = 0; K < 7; ++K) lvDrives->setColumnWidth(K, Widths[K]);
  lvDrives->setColumnHidden(ColLetter, true);
  lvDrives->header()->setStretchLastSection(false);
  lvDrives->header()->setSectionsMovable(false);
  // eventFilter catches presses beside the rows through this filter on the viewport.
  lvDrives->viewport()->installEventFilter(this);
  BodyLayout->addWidget(lvDrives, 1);

  auto* StatusRow = new QHBoxLayout;
  lblDriveStatus = Make<QLabel>(Body, "lblDriveStatus");
  lblDriveStatus->setText(QStringLiteral("Ready"));
  lblFile = Make<QLabel>(Body, "lblFile");
  lblFile->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  lblFile->setMinimumWidth(10);
  // With an Ignored width policy a long file name is cut rather than widening the row. The 3 to 2
  // stretch splits the row between status and file name.
  lblFile->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  StatusRow->addWidget(lblDriveStatus, 3);
  StatusRow->addWidget(lblFile, 2);
  BodyLayout->addLayout(StatusRow);

  imgView = new TWMapView(Map.get(), Body);
  imgView->setObjectName(QStringLiteral("imgView"));
  BodyLayout->addWidget(imgView, 0, Qt::AlignHCenter);
  BodyLayout->addWidget(BuildLegend());

  pbProgress = Make<QProgressBar>(Body, "pbProgress");
  pbProgress->setRange(0, 100);
  pbProgress->setValue(0);
  pbProgress->setFormat(QStringLiteral("%p%"));
  pbProgress->setAlignment(Qt::AlignCenter);
  BodyLayout->addWidget(pbProgress);
  Layout->addWidget(Body, 1);

  // The timer is made without a parent and then parented to the window, which deletes it.
  tmrParams = Make<QTimer>(nullptr, "tmrParams");
  tmrParams->setParent(this);
  tmrParams->setInterval(1000);
  connect(tmrParams, &QTimer::timeout, this, &Tfrm_Main::tmrParamsTimer);
  tmrClose = Make<QTimer>(nullptr, "tmrClose");
  tmrClose->setParent(this);
  tmrClose->setSingleShot(true);
  // After a job ends with close-when-done, tmrClose waits two seconds before closing; closeEvent
  // stops it.
  tmrClose->setInterval(2000);
  connect(tmrClose, &QTimer::timeout, this, [this] { close(); });

  setFixedSize(770, 580);
}

QWidget* Tfrm_Main::BuildTopBar() {
  pnlTopBar = Make<QFrame>(this, "pnlTopBar");
  pnlTopBar->setFixedHeight(40);
  // The selectors match the object names that Make set.
  pnlTopBar->setStyleSheet(QStringLiteral(
      "#pnlTopBar { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #3d7bd9, stop:1 #1d4f9f); }"
      "#pnlTopBar QLabel { color: white; }"));
  auto* Layout = new QHBoxLayout(pnlTopBar);
  Layout->setContentsMargins(14, 0, 14, 0);
  lblTitle = Make<TWAntiAliasingLabel>(pnlTopBar, "lblTitle");
  lblTitle->setText(QStringLiteral("Welcome to Tarnwell Dara Vudade"));
  QFont Title = lblTitle->font();
  Title.setBold(true);
  // The title is one and a half times the default point size.
  Title.setPointSizeF(Title.pointSizeF() * 1.5);
  lblTitle->setFont(Title);
  Layout->addWidget(lblTitle);
  Layout->addStretch();
  imgRecom = Make<QLabel>(pnlTopBar, "imgRecom");
  imgRecom->setPixmap(ThemeIcon("dialog-information", QColor(0x2a, 0x5d, 0xb0), "i").pixmap(16, 16));
  lblRecommendations = Make<TWLinkLabel>(pnlTopBar, "lblRecommendations");
  lblRecommendations->setText(QStringLiteral("Recommendations"));
  connect(lblRecommendations, &TWLinkLabel::Clicked, this, &Tfrm_Main::lblRecommendationsClick);
  imgFeedback = Make<QLabel>(pnlTopBar, "imgFeedback");
  imgFeedback->setPixmap(ThemeIcon("mail-message-new", QColor(0x2a, 0x5d, 0xb0), "F").pixmap(16, 16));
  lblFeedback = Make<TWLinkLabel>(pnlTopBar, "lblFeedback");
  lblFeedback->setText(QStringLiteral("Send Feedback"));
  connect(lblFeedback, &TWLinkLabel::Clicked, this,
          [this] { OpenPage(std::string(MakerWebSite) + "/forum"); });
  Layout->addWidget(imgRecom);
  Layout->addWidget(lblRecommendations);
  Layout->addSpacing(14);
  Layout->addWidget(imgFeedback);
  Layout->addWidget(lblFeedback);
  return pnlTopBar;
}

QWidget* Tfrm_Main::BuildRibbon() {
  auto* Ribbon = new QWidget(this);
  Ribbon->setObjectName(QStringLiteral("pnlRibbon"));
  // The ribbonGroup and groupCaption dynamic properties, set in the loop below, select the border
  // and caption rules.
  Ribbon->setStyleSheet(
      QStringLiteral("#pnlRibbon { background: #f3f5f8; border-bottom: 1px solid #c9ced6; }"
                     "QFrame[ribbonGroup=\"true\"] { border-right: 1px solid #d5d9df; }"
                     "QLabel[groupCaption=\"true\"] { color: #555; }"));
  auto* Layout = new QVBoxLayout(Ribbon);
  Layout->setContentsMargins(6, 4, 6, 2);
  Layout->setSpacing(0);
  tbMenu = Make<QTabBar>(Ribbon, "tbMenu");
  tbMenu->setExpanding(false);
  tbMenu->setDrawBase(false);
  tbPages = Make<QStackedWidget>(Ribbon, "tbPages");
  Layout->addWidget(tbMenu);
  Layout->addWidget(tbPages);

  // Slot points at the member that receives the made button, so later code reaches every button by
  // name.
  struct TButtonSpec {
    QToolButton** Slot;
    const char* Name;
    const char* Caption;
    const char* Icon;
    QColor Color;
  };
  struct TGroupSpec {
    const char* Name;
    const char* Caption;
    std::vector<TButtonSpec> Buttons;
  };
  struct TPageSpec {
    const char* Name;
    const char* Caption;
    std::vector<TGroupSpec> Groups;
  };
  const QColor Blue(0x2a, 0x5d, 0xb0), Green(0x2e, 0x8b, 0x3c), Red(0xc0, 0x39, 0x2b), Grey(0x60, 0x66, 0x70);
  // Tab captions go in as written, trailing spaces included. Group captions are trimmed. Runs of
  // spaces in button captions become line breaks.
  const std::vector<TPageSpec> Pages = {
      {"tbFile",
       "Home ",
       {{"tlbrMainBtns",
         "Disk Defragmentation and Optimization ",
         {{&btnAnalyze, "btnAnalyze", "Analyze", "edit-find", Blue},
          {&btnDefragment, "btnDefragment", "Defrag", "drive-harddisk", Green},
          {&btnOptimize, "btnOptimize", "Optimize", "system-run", Green}}},
        {"tlbrProcess",
         "Process",
         {{&btnPause, "btnPause", "Pause", "media-playback-pause", Grey},
          {&btnStop, "btnStop", "Stop", "media-playback-stop", Red},
          {&btnWhenFinished, "btnWhenFinished", "When Finished", "system-shutdown", Grey}}},
        {"tlbrAddons",
         "Others Features",
         {{&btnDriveInformation, "btnDriveInformation", "Drive    Information", "document-properties", Blue},
          {&btnSchedule, "btnSchedule", "Schedule         Task", "x-office-calendar", Blue}}}}},
      {"tbOptions",
       "Options",
       {{"tlbrSettings", "Settings", {{&btnOptions, "btnOptions", "Options", "preferences-system", Grey}}},
        {"tlbrUpdate",
         "Update",
         {{&btnUpdate, "btnUpdate", "Check for New Updates", "system-software-update", Green}}},
        {"tlbrProcessPriority",
         "Process Priority",
         {{&btnHighPriority, "btnHighPriority", "High ", "go-up", Red},
          {&btnNormalPriority, "btnNormalPriority", "Normal", "go-next", Blue},
          {&btnLowPriority, "btnLowPriority", "Low", "go-down", Grey}}}}},
      {"tbHelp",
       "Help ",
       {{"tlbrWebsites",
         "Tarnwell",
         {{&btnDaraVudadeWebsite, "btnDaraVudadeWebsite", "Dara Vudade              Official Website",
           "web-browser", Blue},
          {&btnTarnwellWebsite, "btnTarnwellWebsite", "Tarnwell                  Official Website",
           "emblem-web", Blue},
          {&btnForum, "btnForum", "Community Forum", "system-users", Green},
          {&btnTwitter, "btnTwitter", "Follow us on Twitter", "mail-send", Blue}}},
        {"AdvToolBar1", "Help", {{&btnFAQ, "btnFAQ", "FAQs", "help-faq", Blue}}},
        {"tlbrAbout",
         "Credits",
         {{&btnCredits, "btnCredits", "About Tarnwell     Dara Vudade", "help-about", Blue}}}}},
  };
  // Each page becomes one widget in tbPages and one tab in tbMenu, added in the same order, so tab
  // K shows page K.
  for (const auto& Page : Pages) {
    auto* PageWidget = Make<QWidget>(tbPages, Page.Name);
    auto* PageLayout = new QHBoxLayout(PageWidget);
    PageLayout->setContentsMargins(0, 2, 0, 0);
    PageLayout->setSpacing(0);
    for (const auto& Group : Page.Groups) {
      auto* Frame = Make<QFrame>(PageWidget, Group.Name);
      Frame->setProperty("ribbonGroup", true);
      auto* GroupLayout = new QVBoxLayout(Frame);
      GroupLayout->setContentsMargins(4, 0, 4, 0);
      GroupLayout->setSpacing(0);
      auto* Row = new QHBoxLayout;
      Row->setSpacing(0);
      for (const auto& Button : Group.Buttons) {
        auto* Tool = Make<QToolButton>(Frame, Button.Name);
        Tool->setText(ButtonCaption(Button.Caption));
        Tool->setIcon(ThemeIcon(Button.Icon, Button.Color, QString::fromLatin1(Button.Caption)));
        Tool->setIconSize(QSize(32, 32));
        Tool->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        Tool->setAutoRaise(true);
        Tool->setMinimumWidth(64);
        // Buttons never take focus, so a click leaves focus where it was, for example on lvDrives.
        Tool->setFocusPolicy(Qt::NoFocus);
        *Button.Slot = Tool;
        Row->addWidget(Tool, 0, Qt::AlignTop);
      }
      GroupLayout->addLayout(Row);
      GroupLayout->addStretch();
      auto* Caption = new QLabel(QString::fromLatin1(Group.Caption).trimmed(), Frame);
      Caption->setObjectName(QString::fromLatin1(Group.Name) + QStringLiteral("Caption"));
      Caption->setProperty("groupCaption", true);
      Caption->setAlignment(Qt::AlignHCenter);
      GroupLayout->addWidget(Caption);
      PageLayout->addWidget(Frame);
    }
    PageLayout->addStretch();
    tbPages->addWidget(PageWidget);
    tbMenu->addTab(QString::fromLatin1(Page.Caption));
  }
  tbPages->setFixedHeight(100);
  connect(tbMenu, &QTabBar::currentChanged, tbPages, &QStackedWidget::setCurrentIndex);
  tbMenu->setCurrentIndex(0);

  // Normal starts checked; SetPriority keeps the three exclusive by hand, since no group does it.
  for (QToolButton* Button : {btnHighPriority, btnNormalPriority, btnLowPriority}) Button->setCheckable(true);
  btnNormalPriority->setChecked(true);
  // Pause, Stop and When Finished stay off until SetIdleControls(false) at a job's start.
  for (QToolButton* Button : {btnPause, btnStop, btnWhenFinished}) Button->setEnabled(false);

  connect(btnAnalyze, &QToolButton::clicked, this, &Tfrm_Main::btnAnalyzeClick);
  connect(btnDefragment, &QToolButton::clicked, this, &Tfrm_Main::btnDefragmentClick);
  connect(btnOptimize, &QToolButton::clicked, this, &Tfrm_Main::btnOptimizeClick);
  connect(btnPause, &QToolButton::clicked, this, &Tfrm_Main::btnPauseClick);
  connect(btnStop, &QToolButton::clicked, this, &Tfrm_Main::btnStopClick);
  connect(btnLowPriority, &QToolButton::clicked, this, &Tfrm_Main::btnLowPriorityClick);
  connect(btnNormalPriority, &QToolButton::clicked, this, &Tfrm_Main::btnNormalPriorityClick);
  connect(btnHighPriority, &QToolButton::clicked, this, &Tfrm_Main::btnHighPriorityClick);
  connect(btnDriveInformation, &QToolButton::clicked, this, &Tfrm_Main::btnDriveInformationClick);
  connect(btnSchedule, &QToolButton::clicked, this, &Tfrm_Main::btnScheduleClick);
  connect(btnOptions, &QToolButton::clicked, this, &Tfrm_Main::btnOptionsClick);
  connect(btnCredits, &QToolButton::clicked, this, &Tfrm_Main::btnCreditsClick);
  connect(btnUpdate, &QToolButton::clicked, this, &Tfrm_Main::btnUpdateClick);
  connect(btnDaraVudadeWebsite, &QToolButton::clicked, this, [this] { OpenPage(ProductWebSite); });
  connect(btnTarnwellWebsite, &QToolButton::clicked, this, [this] { OpenPage(MakerWebSite); });
  connect(btnForum, &QToolButton::clicked, this, [this] { OpenPage(std::string(MakerWebSite) + "/forum"); });
  connect(btnTwitter, &QToolButton::clicked, this, [this] { OpenPage(MakerTwitterPage); });
  connect(btnFAQ, &QToolButton::clicked, this, [this] { OpenPage(std::string(MakerWebSite) + "/FAQs"); });
  return Ribbon;
}

QWidget* Tfrm_Main::BuildLegend() {
  auto* Legend = new QWidget(this);
  Legend->setObjectName(QStringLiteral("pnlLegend"));
  auto* Layout = new QHBoxLayout(Legend);
  Layout->setContentsMargins(0, 2, 0, 2);
  Layout->setSpacing(4);
  struct TSwatch {
    QLabel** Slot;
    const char* Name;
    const char* Caption;
  };
  const TSwatch Swatches[] = {
      {&pbFree, "pbFree", "Free Space"},
      {&pbNormal, "pbNormal", "Files"},
      {&pbDirectory, "pbDirectory", "Directories"},
      {&pbFragmented, "pbFragmented", "Fragmented"},
      {&pbMoved, "pbMoved", "Moved"},
      {&pbLocked, "pbLocked", "Locked"},
      {&pbMFT, "pbMFT", "Master File Table (MFT)"},
  };
  // Each swatch is a 12-pixel box, painted by LoadLegendColors, followed by its caption.
  for (const auto& Swatch : Swatches) {
    auto* Box = Make<QLabel>(Legend, Swatch.Name);
    Box->setFixedSize(12, 12);
    *Swatch.Slot = Box;
    auto* Caption = new QLabel(QString::fromLatin1(Swatch.Caption), Legend);
    Caption->setObjectName(QString::fromLatin1(Swatch.Name) + QStringLiteral("Caption"));
    Layout->addWidget(Box);
    Layout->addWidget(Caption);
    Layout->addSpacing(8);
  }
  Layout->addStretch();
  return Legend;
}

void Tfrm_Main::BuildMenus() {
  actDefrag = MakeAction(this, "actDefrag", QStringLiteral("Defrag"));
  actFastDefrag = MakeAction(this, "actFastDefrag", QStringLiteral("Fast Defrag"));
  actOptimize = MakeAction(this, "actOptimize", QStringLiteral("Optimize"));
  actFastOptimize = MakeAction(this, "actFastOptimize", QStringLiteral("Fast Optimize"));
  actDefrag->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
  actFastDefrag->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
  actOptimize->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  actFastOptimize->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
  // On the window itself, so the shortcuts work while no menu is open.
  addActions({actDefrag, actFastDefrag, actOptimize, actFastOptimize});
  connect(actDefrag, &QAction::triggered, this, &Tfrm_Main::btnDefragmentClick);
  connect(actFastDefrag, &QAction::triggered, this, &Tfrm_Main::actFastDefragExecute);
  connect(actOptimize, &QAction::triggered, this, &Tfrm_Main::btnOptimizeClick);
  connect(actFastOptimize, &QAction::triggered, this, &Tfrm_Main::actFastOptimizeExecute);

  // Menu entries that run an action, showing its caption and shortcut.
  auto Entry = [this](QMenu* Menu, const char* Name, QAction* Action) {
    QAction* Item = MakeAction(Menu, Name, Action->text());
    Item->setShortcut(Action->shortcut());
    // WidgetShortcut keeps the copy's keys from clashing with the window-wide action. The copy
    // only shows the keys and forwards its trigger to Action.
    Item->setShortcutContext(Qt::WidgetShortcut);
    connect(Item, &QAction::triggered, Action, &QAction::trigger);
    Menu->addAction(Item);
    return Item;
  };
  QFont DefaultItem = font();
  DefaultItem.setBold(true);

  pmDefrag = Make<QMenu>(this, "pmDefrag");
  mniDefrag = Entry(pmDefrag, "mniDefrag", actDefrag);
  mniDefrag->setFont(DefaultItem);
  mniFastDefrag = Entry(pmDefrag, "mniFastDefrag", actFastDefrag);
  N1 = pmDefrag->addSeparator();
  N1->setObjectName(QStringLiteral("N1"));
  pmDefragFile = MakeAction(pmDefrag, "pmDefragFile", QStringLiteral("Defrag File..."));
  pmDefragFolder = MakeAction(pmDefrag, "pmDefragFolder", QStringLiteral("Defrag Folder..."));
  pmDefrag->addAction(pmDefragFile);
  pmDefrag->addAction(pmDefragFolder);
  // The file and folder entries and their separator are hidden from the menu; their handlers stay
  // connected.
  for (QAction* Hidden : {N1, pmDefragFile, pmDefragFolder}) Hidden->setVisible(false);
  connect(pmDefragFile, &QAction::triggered, this, [this] {
    const QString Name = QFileDialog::getOpenFileName(this);
    if (Name.isEmpty()) return;  // cancelled
    // A path that exists but is not a regular file gets the warning.
    if (QFileInfo(Name).isFile()) {
      StartTargetJob(Name);
    } else {
      ShowMessage(this, ApplicationTitle, QStringLiteral("Please select a valid file."),
                  TMessageKind::Warning);
    }
  });
  connect(pmDefragFolder, &QAction::triggered, this, [this] {
    const QString Folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Select the folder:"));
    // An empty result, as from a cancel, also gets the warning here, unlike the file entry.
    if (!Folder.isEmpty() && QFileInfo(Folder).isDir()) {
      StartTargetJob(Folder);
    } else {
      ShowMessage(this, ApplicationTitle, QStringLiteral("Please select a valid folder."),
                  TMessageKind::Warning);
    }
  });
  btnDefragment->setMenu(pmDefrag);
  // The main part of the button runs Defrag; the arrow opens the menu.
  btnDefragment->setPopupMode(QToolButton::MenuButtonPopup);

  pmOptimize = Make<QMenu>(this, "pmOptimize");
  mniOptimize = Entry(pmOptimize, "mniOptimize", actOptimize);
  mniOptimize->setFont(DefaultItem);
  mniFastOptimize = Entry(pmOptimize, "mniFastOptimize", actFastOptimize);
  btnOptimize->setMenu(pmOptimize);
  btnOptimize->setPopupMode(QToolButton::MenuButtonPopup);

  pmWhenFinished = Make<QMenu>(this, "pmWhenFinished");
  grpWhenFinished = new QActionGroup(pmWhenFinished);
  // ExclusiveOptional allows at most one entry checked, and clicking the checked one clears it.
  grpWhenFinished->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  mniTurnOff = MakeAction(pmWhenFinished, "mniTurnOff", QStringLiteral("Turn off computer"));
  mniLogoff = MakeAction(pmWhenFinished, "mniLogoff", QStringLiteral("Logoff"));
  mniCloseSoft = MakeAction(pmWhenFinished, "mniCloseSoft", QStringLiteral("Close software"));
  for (QAction* Item : {mniTurnOff, mniLogoff, mniCloseSoft}) {
    Item->setCheckable(true);
    grpWhenFinished->addAction(Item);
    pmWhenFinished->addAction(Item);
  }
  btnWhenFinished->setMenu(pmWhenFinished);
  // InstantPopup opens the menu on any click; the button has no action of its own.
  btnWhenFinished->setPopupMode(QToolButton::InstantPopup);

  pmTray = Make<QMenu>(this, "pmTray");
  mmRestore = MakeAction(pmTray, "mmRestore", QStringLiteral("Show/Hide Tarnwell DaraVudade"));
  mmRestore->setFont(DefaultItem);
  Checkforupdate1 = MakeAction(pmTray, "Checkforupdate1", QStringLiteral("Check for New Updates..."));
  Exit1 = MakeAction(pmTray, "Exit1", QStringLiteral("Exit"));
  pmTray->addAction(mmRestore);
  pmTray->addSeparator();
  pmTray->addAction(Checkforupdate1);
  pmTray->addSeparator();
  pmTray->addAction(Exit1);
  connect(mmRestore, &QAction::triggered, this, &Tfrm_Main::mmRestoreClick);
  // The tray entry clicks btnUpdate, which opens the download page.
  connect(Checkforupdate1, &QAction::triggered, btnUpdate, &QToolButton::click);
  connect(Exit1, &QAction::triggered, this, &Tfrm_Main::Exit1Click);
}

void Tfrm_Main::SetHints() {
  const QString Title = QString::fromLatin1(ApplicationTitle);
  const std::pair<QWidget*, QString> Hints[] = {
      {btnAnalyze, QStringLiteral("Analyze Drive to Check Fragmentation")},
      {btnDefragment, QStringLiteral("Defragment Files")},
      {btnOptimize,
       QStringLiteral("Defragment and Optimize All Files using VELCA Technology (May need a long time)")},
      {btnPause, QStringLiteral("Pause")},
      {btnStop, QStringLiteral("Stop")},
      {btnDriveInformation, QStringLiteral("Information About Drive")},
      {btnSchedule, QStringLiteral("Schedule a Task to Defragment or Optimize Drive")},
      {btnOptions, btnOptions->text()},
      {btnUpdate, btnUpdate->text()},
      {btnNormalPriority, QStringLiteral("Normal Priority")},
      {btnHighPriority, QStringLiteral("High Priority")},
      {btnLowPriority, QStringLiteral("Low Priority")},
      {btnDaraVudadeWebsite, Title + QStringLiteral(" Website")},
      {btnTarnwellWebsite, QStringLiteral("Tarnwell Official Website")},
      {btnForum, QStringLiteral("Community Forum. Send your suggestion!")},
      {btnTwitter, QStringLiteral("Follow us on Twitter")},
      {btnCredits, QStringLiteral("About ") + Title},
      {lblRecommendations, QStringLiteral("Defrag and Optimize Recommendations")},
      {lblFeedback, QStringLiteral("Send us your feedback!")},
  };
  // Options and Update reuse their button text as the hint.
  for (const auto& [Control, Hint] : Hints) Control->setToolTip(Hint);
}

void Tfrm_Main::AssignEngineEvents() {
  // Each engine event calls one handler. The defrag and optimize ends share JobFinished, which
  // tells the kinds apart by JobKind.
  Analyzer->OnAnalyzeStart = [this] { AnalyzeStarted(); };
  Analyzer->OnDefragStart = [this] { DefragStarted(); };
  Analyzer->OnOptimizeStart = [this] { OptimizeStarted(); };
  Analyzer->OnAnalyzeDone = [this] { AnalyzeFinished(); };
  Analyzer->OnDefragDone = [this] { JobFinished(); };
  Analyzer->OnOptimizeDone = [this] { JobFinished(); };
  Analyzer->OnProgress = [this](std::int32_t Progress) { ProgressChanged(Progress); };
}

void Tfrm_Main::LoadLegendColors() {
  TOptionsInterface Interface;
  const TMapColors Colors = Interface.GetMapColors();
  const std::pair<QLabel*, TColor> Swatches[] = {
      {pbFree, Colors.FreeColor},
      {pbNormal, Colors.FileColor},
      {pbDirectory, Colors.DirectoryColor},
      {pbFragmented, Colors.FragmentedColor},
      {pbMoved, Colors.MovedColor},
      {pbLocked, Colors.LockedColor},
      {pbMFT, Colors.MftColor},
  };
  for (const auto& [Swatch, Color] : Swatches) {
    // Each swatch is filled with its colour. drawRect(0,0,11,11) with a one-pixel pen outlines
    // pixels 0 to 11, the full 12-pixel image, in silver.
    QImage Picture(12, 12, QImage::Format_RGB32);
    Picture.fill(ToQColor(Color));
    QPainter Canvas(&Picture);
    Canvas.setPen(ToQColor(clSilver));
    Canvas.drawRect(0, 0, 11, 11);
    // The painter is ended before the image is turned into a pixmap.
    Canvas.end();
    Swatch->setPixmap(QPixmap::fromImage(Picture));
  }
  // The same colour set is passed to SetMapColors.
  SetMapColors(Colors);
}

// ------------------------------------------------------------------ drive list

void Tfrm_Main::RefreshDriveList() {
  // The list is not rebuilt while the engine is busy, because clear() would delete the item behind
  // CurrentRow that the engine events write into.
  if (Analyzer->Busy) return;
  CurrentRow = nullptr;
  lvDrives->clear();
  TOptionsAdvanced Advanced;
  for (const std::string& Line : TWDrives::ListDrives(Advanced.GetShowRemovable())) {
    std::vector<std::string> Fields;
    // Each line splits on ';' and is padded to eight fields, so short lines read as empty strings.
    // Field 0 is the label, 1 the letter, 2 the file system or NO MEDIA, 3 the capacity, and 6 and
    // 7 the free space and its share.
    SplitText(Line, ';', Fields);
    Fields.resize(8);
    const QString Letter = QString::fromStdString(Fields[1]).toUpper();
    if (Letter == QLatin1String("A")) continue;  // never drive A
    const QString Label = Fields[0].empty() ? QStringLiteral("No Label") : QString::fromStdString(Fields[0]);
    const bool NoMedia = Fields[2] == "NO MEDIA";
    auto* Row = new QTreeWidgetItem(lvDrives);
    Row->setText(0, QStringLiteral("%1 (%2:)").arg(Label, Letter));
    Row->setText(1, QString::fromStdString(Fields[2]));
    // A drive without media shows zero sizes instead of its fields.
    Row->setText(2, NoMedia ? QStringLiteral("0 bytes") : QString::fromStdString(Fields[3]));
    Row->setText(3, NoMedia ? QStringLiteral("0 bytes (0%)")
                            : QStringLiteral("%1 (%2)").arg(QString::fromStdString(Fields[6]),
                                                            QString::fromStdString(Fields[7])));
    Row->setText(ColTotalFiles, QStringLiteral("0"));
    Row->setText(ColFragmentedFiles, QStringLiteral("Unknown"));
    Row->setText(ColLetter, Letter);
    // For example, letter D gives root "D:\".
    const std::string Root = Letter.toStdString() + ":\\";
    // Without a System object, every drive gets the hard-disk icon.
    const bool Removable = TWDrives::System && TWDrives::System->GetDriveType(Root) == DRIVE_REMOVABLE;
    Row->setIcon(0, ThemeIcon(Removable ? "drive-removable-media" : "drive-harddisk",
                              QColor(0x60, 0x66, 0x70), Letter));
  }
  // The first row starts selected, so a command works without a click.
  if (lvDrives->topLevelItemCount() > 0) {
    lvDrives->setCurrentItem(lvDrives->topLevelItem(0));
    lvDrives->topLevelItem(0)->setSelected(true);
  }
}

QTreeWidgetItem* Tfrm_Main::FindDriveRow(QTreeWidget* List, const QString& Text, int Column) {
  // An out-of-range column gives null. Otherwise the first row matching while ignoring case is
  // returned, so "c" finds letter C.
  if (Column < 0 || Column >= List->columnCount()) return nullptr;
  for (int K = 0; K < List->topLevelItemCount(); ++K) {
    QTreeWidgetItem* Row = List->topLevelItem(K);
    if (Row->text(Column).compare(Text, Qt::CaseInsensitive) == 0) return Row;
  }
  return nullptr;
}

bool Tfrm_Main::eventFilter(QObject* Watched, QEvent* Event) {
  // lvDrivesMouseDown: a press beside the rows keeps the focused row selected.
  if (Watched == lvDrives->viewport() && Event->type() == QEvent::MouseButtonPress) {
    const auto* Press = static_cast<QMouseEvent*>(Event);
    if (!lvDrives->itemAt(Press->position().toPoint())) {
      if (QTreeWidgetItem* Focused = lvDrives->currentItem()) Focused->setSelected(true);
      // Returning true swallows the press, so the list does not clear its selection.
      return true;
    }
  }
  return QWidget::eventFilter(Watched, Event);
}

// ------------------------------------------------------------------ commands

bool Tfrm_Main::EngineTaken() const {
  return !EngineIdle();
}

bool Tfrm_Main::CheckDriveSelected() {
  const auto Selected = lvDrives->selectedItems();
  if (!Selected.isEmpty()) {
    // CurrentRow is set here and cleared by RefreshDriveList; the engine events write counts into
    // it.
    CurrentRow = Selected.first();
    return true;
  }
  ShowMessage(this, ApplicationTitle, QStringLiteral("Please select one drive."), TMessageKind::Warning);
  return false;
}

void Tfrm_Main::DriveNotAvailable() {
  ShowMessage(this, ApplicationTitle, QStringLiteral("The drive is not available."), TMessageKind::Warning);
  // The list is rebuilt so a vanished drive drops out; this also clears CurrentRow.
  RefreshDriveList();
}

bool Tfrm_Main::OpenSelectedDrive() {
  const QString Letter = CurrentRow->text(ColLetter);
  // Only the first character of the hidden letter cell is used. An empty cell or a failed reopen
  // ends the command.
  if (Letter.isEmpty() || !Volume->Reopen(static_cast<char16_t>(Letter.at(0).unicode()))) {
    DriveNotAvailable();
    return false;
  }
  // Root and label feed every status text of the job, for example "D:\".
  CurrentDrive.RootPath = QStringLiteral("%1:\\").arg(QChar(static_cast<char16_t>(Volume->Letter)));
  CurrentDrive.VolumeLabel =
      Volume->VolumeLabel.empty() ? QStringLiteral("No Label") : QString::fromStdString(Volume->VolumeLabel);
  Painter->UpdateGeometry();
  // The map refresh that the new geometry started must not take the engine
  // from under the job about to start, nor run after it.
  WaitForEngineThreads();
  return true;
}

void Tfrm_Main::ResetRowCounts() {
  if (!CurrentRow) return;
  CurrentRow->setText(ColTotalFiles, QStringLiteral("0"));
  CurrentRow->setText(ColFragmentedFiles, QStringLiteral("Unknown"));
}

void Tfrm_Main::StartAnalyze() {
  if (EngineTaken()) return;
  // This runs before CheckDriveSelected, so it clears the counts of the row chosen by the previous
  // command.
  ResetRowCounts();
  if (!CheckDriveSelected()) return;
  // JobKind 0 marks an analysis; SetIdleControls and the engine handlers read it.
  JobKind = 0;
  if (!OpenSelectedDrive()) return;
  StopRequested = false;
  // The controls go busy before the engine starts, so a second click cannot start another job.
  SetIdleControls(false);
  Analyzer->AnalyzeOnly = true;
  // Both flags are set before the engine's own StartAnalyze below, which the :: prefix selects
  // over this method.
  Analyzer->OptimizeMode = false;
  ::StartAnalyze();
}

void Tfrm_Main::StartDefragJob(std::uint8_t Kind) {
  if (EngineTaken()) return;
  ResetRowCounts();
  if (!CheckDriveSelected()) return;
  JobKind = Kind;
  if (!OpenSelectedDrive()) return;
  StopRequested = false;
  SetIdleControls(false);
  const auto ShowStatus = [this](const QString& Text) {
    SetStatus(Text);
    lblDriveStatus->repaint();
  };
  // A CleanTemporaryFiles service replaces the built-in cleaner. Either one reports through
  // ShowStatus, whose repaint shows the text while this call is running.
  if (Services.CleanTemporaryFiles)
    Services.CleanTemporaryFiles(static_cast<char>(Volume->Letter), ShowStatus);
  else
    ::CleanTemporaryFiles(Volume->Letter,
                          [&](const std::string& Text) { ShowStatus(QString::fromStdString(Text)); });
  Analyzer->AnalyzeOnly = false;
  // Kinds 3 and 4 optimise, and kinds 2 and 4 run fast: kind 4 sets both flags, kind 1 neither.
  Analyzer->OptimizeMode = Kind == 3 || Kind == 4;
  Analyzer->FastMode = Kind == 2 || Kind == 4;
  if (Analyzer->OptimizeMode)
    ::StartOptimize();
  else
    ::StartDefrag();
}

void Tfrm_Main::StartTargetJob(const QString& Path) {
  // The path is stored on the analyzer before the engine's single-target start is called.
  Analyzer->TargetPath = Path.toStdString();
  ::StartSingleTarget();
}

void Tfrm_Main::SetIdleControls(bool Idle) {
  for (QToolButton* Button : {btnAnalyze, btnDefragment, btnOptimize, btnDriveInformation})
    Button->setEnabled(Idle);
  btnPause->setEnabled(!Idle);
  btnStop->setEnabled(!Idle);
  // An analysis (JobKind 0) leaves When Finished as it is, so it stays off during one.
  if (JobKind != 0) btnWhenFinished->setEnabled(!Idle);
  // Refresh is hidden while busy, matching RefreshDriveList's own refusal.
  lblRefresh->setVisible(Idle);
  imgRefresh->setVisible(Idle);
}

void Tfrm_Main::ProcessMessagesUntil(const std::function<bool()>& Done) {
  // Events are pumped for up to 20 ms with a 0.5 ms sleep between checks. Handed-over engine
  // events run meanwhile and can change what Done reads.
  while (!Done()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::usleep(500);
  }
}

void Tfrm_Main::WaitForEngineThreads() {
  ProcessMessagesUntil([] { return EngineIdle() && TThread::Running() == 0; });
}

void Tfrm_Main::StopJob() {
  if (!AskYesNo(this, ApplicationTitle, QStringLiteral("Do you want to stop the process?"))) return;
  Analyzer->Paused = false;
  Analyzer->StopFlag = true;
  StopRequested = true;
  // The wait is first for Busy to drop, then for the threads to end.
  ProcessMessagesUntil([] { return !Analyzer->Busy; });
  // The job's last event may still be on its way; the lists go once the thread is done.
  WaitForEngineThreads();
  // The map and the engine's results are cleared only after the wait.
  Painter->ClearMap();
  Analyzer->ResetResults();
  pbProgress->setValue(0);
  ShowPauseButton();
  SetIdleControls(true);
  SetStatus(QStringLiteral("Ready"));
}

void Tfrm_Main::PauseOrContinue() {
  // Nothing happens without a worker thread handle or while the engine is idle.
  if (!CurrentThreadHandle() || !Analyzer->Busy) return;
  // When running, the button becomes Continue and sets Paused. When paused, ShowPauseButton
  // restores the button and clears Paused.
  if (!Analyzer->Paused) {
    btnPause->setText(QStringLiteral("Continue"));
    btnPause->setToolTip(btnPause->text());
    btnPause->setIcon(
        ThemeIcon("media-playback-start", QColor(0x2e, 0x8b, 0x3c), QStringLiteral("Continue")));
    Analyzer->Paused = true;
  } else {
    ShowPauseButton();
  }
}

void Tfrm_Main::ShowPauseButton() {
  btnPause->setText(QStringLiteral("Pause"));
  btnPause->setToolTip(btnPause->text());
  btnPause->setIcon(ThemeIcon("media-playback-pause", QColor(0x60, 0x66, 0x70), QStringLiteral("Pause")));
  // Clearing Paused here means StopJob's call leaves no pause behind.
  Analyzer->Paused = false;
}

void Tfrm_Main::SetPriority(int Level) {
  // The clicked button toggled itself; the other two are released.
  QToolButton* Buttons[] = {btnLowPriority, btnNormalPriority, btnHighPriority};
  for (int K = 0; K < 3; ++K)
    if (K != Level) Buttons[K]->setChecked(false);
  // Level 0 is low, 1 normal and 2 high; for example, level 2 gives worker priority 2 and nice -5.
  const std::int32_t Worker[] = {-1, 0, 2};
  // Below normal, normal and high as nice values of the process.
  const int ProcessNice[] = {5, 0, -5};
  WorkerPriority = Worker[Level];
  // A running worker gets the change at once; WorkerPriority stores it as well.
  if (TThreadHandle Thread = CurrentThreadHandle()) Thread->SetPriority(WorkerPriority);
  SetProcessPriority(ProcessNice[Level]);
}

void Tfrm_Main::ShowDriveInformation() {
  // Open, not Reopen, is used here. A missing drive gets the warning and a list refresh instead of
  // the window.
  if (!CheckDriveSelected()) return;
  const QString Letter = CurrentRow->text(ColLetter);
  if (Letter.isEmpty() || !Volume->Open(static_cast<char16_t>(Letter.at(0).unicode()))) {
    DriveNotAvailable();
    return;
  }
  if (Services.ShowDriveInformation) Services.ShowDriveInformation();
}

void Tfrm_Main::ResetTrayHint() {
  TrayIcon->SetHint(QString::fromLatin1(ApplicationTitle));
}

void Tfrm_Main::OpenPage(const std::string& Url) {
  // Without a service, the URL goes to ShellOpen.
  if (Services.OpenPage)
    Services.OpenPage(Url);
  else
    ShellOpen(Url);
}

void Tfrm_Main::btnAnalyzeClick() {
  StartAnalyze();
}
void Tfrm_Main::btnDefragmentClick() {
  StartDefragJob(1);
}
void Tfrm_Main::actFastDefragExecute() {
  StartDefragJob(2);
}
void Tfrm_Main::btnOptimizeClick() {
  StartDefragJob(3);
}
void Tfrm_Main::actFastOptimizeExecute() {
  StartDefragJob(4);
}
void Tfrm_Main::btnPauseClick() {
  PauseOrContinue();
}
void Tfrm_Main::btnStopClick() {
  StopJob();
}
void Tfrm_Main::btnLowPriorityClick() {
  SetPriority(0);
}
void Tfrm_Main::btnNormalPriorityClick() {
  SetPriority(1);
}
void Tfrm_Main::btnHighPriorityClick() {
  SetPriority(2);
}
void Tfrm_Main::btnDriveInformationClick() {
  ShowDriveInformation();
}
void Tfrm_Main::btnScheduleClick() {
  // After setting ScheduleRequested, Options is clicked, so the same path as the Options button
  // runs.
  ScheduleRequested = true;
  btnOptions->click();
}
void Tfrm_Main::btnOptionsClick() {
  if (Services.ShowOptions) Services.ShowOptions();
  // The legend colours are reloaded after the options window. The list is rebuilt only if
  // DriveListChanged was set, and the flag is then cleared.
  LoadLegendColors();
  if (DriveListChanged) {
    RefreshDriveList();
    DriveListChanged = false;
  }
}
void Tfrm_Main::btnCreditsClick() {
  if (Services.ShowAbout) Services.ShowAbout();
}
void Tfrm_Main::lblRecommendationsClick() {
  if (Services.ShowRecommendations) Services.ShowRecommendations();
}
void Tfrm_Main::lblRefreshClick() {
  RefreshDriveList();
}
void Tfrm_Main::btnUpdateClick() {
  OpenPage(std::string(ProductWebSite) + "/download");
}

void Tfrm_Main::mmRestoreClick() {
  // showNormal brings the window back from minimised or hidden.
  showNormal();
  raise();
  activateWindow();
}

void Tfrm_Main::Exit1Click() {
  close();
}

void Tfrm_Main::UpdateAvailable() {
  // This runs on the main thread while the checker's thread waits; Yes opens the download page.
  if (AskYesNo(this, ApplicationTitle, QStringLiteral("New version is available. Download now?")))
    btnUpdateClick();
}

void Tfrm_Main::UpdateFinished() {
  // Its thread ends right after this message; the join is short.
  UpdateChecker.reset();
}

void Tfrm_Main::StopUpdateChecker() {
  if (!UpdateChecker) return;
  UpdateChecker->Terminate();
  // The loop ends when the queued UpdateFinished has reset UpdateChecker, which the event pumping
  // lets run.
  ProcessMessagesUntil([this] { return !UpdateChecker; });
}

void Tfrm_Main::keyPressEvent(QKeyEvent* Event) {
  // Ctrl with the keypad's divide key (not the letter O) runs Optimize.
  if (Event->key() == Qt::Key_Slash && Event->modifiers().testFlag(Qt::KeypadModifier) &&
      Event->modifiers().testFlag(Qt::ControlModifier)) {
    btnOptimize->click();
    return;
  }
  QWidget::keyPressEvent(Event);
}

void Tfrm_Main::changeEvent(QEvent* Event) {
  // Minimising hides the window in the tray, where there is one.
  if (Event->type() == QEvent::WindowStateChange && isMinimized() && TrayIcon->Visible()) {
    // The hide is deferred to a zero-delay timer, after the state change has been handled.
    QTimer::singleShot(0, this, [this] { hide(); });
  }
  QWidget::changeEvent(Event);
}

void Tfrm_Main::closeEvent(QCloseEvent* Event) {
  // Without a started session there is no engine to stop.
  if (!Session || !Session->Started()) {
    Event->accept();
    return;
  }
  // Closing tells the destructor that the engine was already stopped here.
  Closing = true;
  tmrClose->stop();
  Analyzer->Paused = false;
  StopRequested = true;
  Analyzer->StopFlag = true;
  StopUpdateChecker();
  WaitForEngineThreads();
  // A job's end committed its moves; a single-file job has no end event.
  CommitMoves();
  Event->accept();
  TrayIcon->SetVisible(false);
  // OnClosed is queued to run after this event has been handled.
  if (Services.OnClosed) QTimer::singleShot(0, qApp, Services.OnClosed);
}

// ------------------------------------------------------------------ unattended run

void Tfrm_Main::tmrParamsTimer() {
  StartUnattendedRun();
}

void Tfrm_Main::StartUnattendedRun() {
  // The timer is stopped first, so the one-second tick fires once.
  tmrParams->stop();
  if (!Services.HasParameters) return;
  QString Drive = QString::fromStdString(Services.Params.Drive);
  // A leading dash is dropped, so "-D" selects drive D; matching ignores case.
  if (Drive.startsWith(QLatin1Char('-'))) Drive.remove(0, 1);
  // With no matching row, the selection stays on the first row.
  if (QTreeWidgetItem* Row = FindDriveRow(lvDrives, Drive, ColLetter)) {
    lvDrives->clearSelection();
    lvDrives->setCurrentItem(Row);
    Row->setSelected(true);
    lvDrives->setFocus();
  }
  if (Services.Params.Flags & pfTurnOffWhenDone) mniTurnOff->setChecked(true);
  // Jobs 2 and 4 go through the menu entries, which forward to the fast actions. Job 3 clicks
  // Optimize, and any other value clicks Defrag.
  switch (Services.Params.Job) {
    case 2:
      mniFastDefrag->trigger();
      break;
    case 3:
      btnOptimize->click();
      break;
    case 4:
      mniFastOptimize->trigger();
      break;
    default:
      btnDefragment->click();
      break;
  }
  // Hidden only where a tray icon can bring the window back.
  if ((Services.Params.Flags & pfHideToTray) && TrayIcon->Visible()) hide();
}

// ------------------------------------------------------------------ the engine's events

void Tfrm_Main::SetStatus(const QString& Text) {
  lblDriveStatus->setText(Text);
}

void Tfrm_Main::AnalyzeStarted() {
  lblFile->clear();
  FragmentedBefore = 0;
  BeforeMap.reset();
  // With JobKind 0 this is an analysis. Otherwise the analysis is a job's first phase and is shown
  // as building the file list.
  if (JobKind == 0)
    SetStatus(QStringLiteral("Analyzing %1 (%2)...").arg(CurrentDrive.VolumeLabel, CurrentDrive.RootPath));
  else
    SetStatus(QStringLiteral("Building File List (%1)...").arg(CurrentDrive.RootPath));
}

void Tfrm_Main::ProgressChanged(std::int32_t Progress) {
  pbProgress->setValue(Progress);
  // The tray hint is the title followed by the progress, for example (42%).
  TrayIcon->SetHint(QStringLiteral("%1 (%2%)").arg(QString::fromLatin1(ApplicationTitle)).arg(Progress));
  if (CurrentRow) {
    // The counts are written live into the drive's row.
    CurrentRow->setText(ColTotalFiles, QString::number(Analyzer->FileCount));
    CurrentRow->setText(ColFragmentedFiles, QString::number(Analyzer->FragmentedCount));
  }
  // An empty current file leaves the previous name shown.
  if (!Analyzer->CurrentFile.empty()) lblFile->setText(FileNamePart(Analyzer->CurrentFile));
}

void Tfrm_Main::AnalyzeFinished() {
  ResetTrayHint();
  // Only a pure analysis goes idle here; a job's analysis phase keeps the controls busy until
  // JobFinished.
  if (JobKind == 0) SetIdleControls(true);
  lblFile->clear();
  if (StopRequested) {
    pbProgress->setValue(0);
    ResetRowCounts();
    return;
  }
  pbProgress->setValue(100);
  if (CurrentRow) CurrentRow->setText(ColFragmentedFiles, QString::number(Analyzer->FragmentedCount));
  SetStatus(QStringLiteral("%1 (%2) - Successfully Analyzed!")
                .arg(CurrentDrive.VolumeLabel, CurrentDrive.RootPath));
  // For a job, the count and a copy of the map are kept as the before side of the results window.
  if (JobKind != 0) {
    FragmentedBefore = Analyzer->FragmentedCount;
    BeforeMap = std::make_unique<QImage>(TWMapView::ToImage(*Map));
    return;
  }
  TOptionsInterface Interface;
  // The results window opens only when the option allows it and a service is supplied.
  if (Interface.GetShowAnalyzeResults() && Services.ShowAnalyzeResults) Services.ShowAnalyzeResults();
}

void Tfrm_Main::DefragStarted() {
  // Only kinds 1 and 2 change the status here; the progress bar restarts at 0 either way.
  if (JobKind == 1)
    SetStatus(
        QStringLiteral("Defragmenting %1 (%2)...").arg(CurrentDrive.VolumeLabel, CurrentDrive.RootPath));
  else if (JobKind == 2)
    SetStatus(QStringLiteral("Defragmenting (Fast Mode) %1 (%2)...")
                  .arg(CurrentDrive.VolumeLabel, CurrentDrive.RootPath));
  pbProgress->setValue(0);
}

void Tfrm_Main::OptimizeStarted() {
  if (JobKind == 3)
    SetStatus(QStringLiteral("Optimizing %1 (%2)...").arg(CurrentDrive.VolumeLabel, CurrentDrive.RootPath));
  else if (JobKind == 4)
    SetStatus(QStringLiteral("Optimizing (Fast Mode) %1 (%2)...")
                  .arg(CurrentDrive.VolumeLabel, CurrentDrive.RootPath));
  pbProgress->setValue(0);
}

bool Tfrm_Main::CommitMoves() {
  // No service, no volume or a zero letter counts as success, so the job's end goes on normally.
  if (!Services.CommitMoves || !Volume || Volume->Letter == 0) return true;
  const TMoveCheck Check = Services.CommitMoves(static_cast<char>(Volume->Letter));
  if (Check.Ok()) return true;
  ShowMessage(
      this, ApplicationTitle,
      QStringLiteral("The moves could not be written to drive %1:\n%2\n\nThe moves after the last good "
                     "commit are not on the drive. Analyze it to see what it holds.")
          .arg(QChar(static_cast<char16_t>(Volume->Letter)), QString::fromStdString(Check.Message)),
      TMessageKind::Error);
  return false;
}

void Tfrm_Main::JobFinished() {
  ResetTrayHint();
  SetIdleControls(true);
  lblFile->clear();
  // The moves reach the disk before the job's end shows, stopped or not; after
  // a failed write nothing of the job is reported as done.
  if (!CommitMoves()) {
    ResetRowCounts();
    pbProgress->setValue(0);
    SetStatus(QStringLiteral("%1 (%2) - The moves could not be written!")
                  .arg(CurrentDrive.VolumeLabel, CurrentDrive.RootPath));
    return;
  }
  // A stopped job keeps its committed moves but reports no result.
  if (StopRequested) {
    ResetRowCounts();
    return;
  }
  // With BatteryAbort set, counts and progress reset and the status shows the battery message.
  if (Analyzer->BatteryAbort) {
    ResetRowCounts();
    pbProgress->setValue(0);
    SetStatus(QStringLiteral("Process aborted. Battery in use!"));
    return;
  }
  pbProgress->setValue(100);
  // The table is indexed by JobKind; entry 0 is never read, because of the range check below.
  static const char* const Done[] = {
      "",
      "%1 (%2) - Successfully Defragmented!",
      "%1 (%2) - Successfully Defragmented! (Fast Mode)",
      "%1 (%2) - Successfully Optimized!",
      "%1 (%2) - Successfully Optimized! (Fast Mode)",
  };
  if (JobKind >= 1 && JobKind <= 4)
    SetStatus(QString::fromLatin1(Done[JobKind]).arg(CurrentDrive.VolumeLabel, CurrentDrive.RootPath));
  // Forced: programs that block the shutdown are not waited for. A refusal changes nothing here.
  if (mniTurnOff->isChecked()) {
    if (Services.PowerOff)
      Services.PowerOff();
    else
      TWShutdown::PowerOff(false);
    // Power-off and log-off end the handler before the balloon, the close or the results window.
    return;
  }
  if (mniLogoff->isChecked()) {
    if (Services.LogOff)
      Services.LogOff();
    else
      TWShutdown::LogOff(false);
    return;
  }
  TOptionsInterface Interface;
  // The balloon repeats the status line for 10 seconds.
  if (Interface.GetBalloonHint())
    TrayIcon->ShowBalloon(QString::fromLatin1(ApplicationTitle), lblDriveStatus->text(), 10000);
  // Close-when-done, from the parameters or the menu, closes the window after tmrClose's two
  // seconds instead of showing results.
  if ((Services.Params.Flags & pfCloseWhenDone) || mniCloseSoft->isChecked()) {
    // The job's thread goes on to its end meanwhile; the close query waits for it.
    tmrClose->start();
    return;
  }
  // The results window needs both the option and a supplied service.
  if (Interface.GetShowDefragResults() && Services.ShowDefragResults) Services.ShowDefragResults();
}
