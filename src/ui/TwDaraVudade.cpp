// TwDaraVudade: the desktop program. Start-up in the program's order: the
// privilege check, the per-user lock, the application object, the command
// line, the main window over the drives of drives.ini, the event loop.

#include <QApplication>
#include <QMessageBox>
#include <memory>

#include "cmdline/tw_params.h"
#include "frontend/TEngineSession.h"
#include "settings/frmOptions.h"
#include "system/TWunit_Version.h"
#include "ui/TWMessages.h"
#include "ui/TWShowOptions.h"
#include "ui/TWStartup.h"
#include "ui/TWunit_Windows.h"
#include "ui/frmMain.h"
#include "ui/frmSplash.h"

int main(int argc, char** argv) {
  // 1. The platform check always passes here. 2. The backup privilege.
  {
    // Message boxes need the application object; the refusal shows one and ends.
    if (!BackupPrivilegeEnabled()) {
      QApplication Refusal(argc, argv);
      ShowMessage(nullptr, QStringLiteral("Tarnwell DaraVudade"),
                  QStringLiteral("You need to have administrator privileges in order to run this program."),
                  TMessageKind::Error);
      return 1;
    }
  }
  // 3. Held until the event loop has ended; a second copy runs all the same.
  TProgramLock Lock;
  // 4.
  QApplication App(argc, argv);
  QApplication::setApplicationName(QString::fromStdString(ProgramShortName()));
  QApplication::setApplicationVersion(QString::fromStdString(VersionText()));
  QApplication::setApplicationDisplayName(QString::fromLatin1(ApplicationTitle));
  QApplication::setDesktopFileName(QStringLiteral("TwDaraVudade"));
  QApplication::setQuitOnLastWindowClosed(false);
  // 5.
  ReadCommandLine(TWParameters(argc, argv));
  TMainWindowServices Services;
  Services.Params = ParamInfo;
  Services.HasParameters = HasParameters;
  // 6.
  std::unique_ptr<Tfrm_Splash> Splash =
      ShowStartupSplash(HasParameters, QString::fromStdString(VersionText()));
  // 7.
  const auto Router = OpenDriveTable(false);
  Services.Control = Router.get();
  Services.Drives = Router.get();
  Services.CommitMoves = [Drives = Router.get()](char Letter) { return Drives->CommitMoves(Letter); };
  Services.OnClosed = [] { QCoreApplication::quit(); };
  Tfrm_Main* MainWindow = nullptr;
  InstallWindows(Services, MainWindow);
  TSystemOptionsServices OptionsServices;
  Services.ShowOptions = [&MainWindow, &OptionsServices] {
    if (MainWindow != nullptr) ShowOptionsDialog(*MainWindow, OptionsServices);
  };
  int Code = 0;
  {
    Tfrm_Main Main(std::move(Services));
    MainWindow = &Main;
    // 8.
    FinishStartupSplash(Splash);
    if (Main.EngineStarted()) {
      Main.show();
      // 9.
      Code = App.exec();
    } else {
      Code = App.exec();  // ends at once with the engine's failure
    }
  }
  return Code;
}
