// The Parlix app: sets up logging and the main thread's executor, shows its window and
// runs the Qt loop.
#include <QApplication>
#include <QMessageBox>

#include "Parlix/App/QtMainContext.h"
#include "Parlix/App/StatusWindow.h"
#include "Parlix/App/TerminationSignals.h"
#include "Parlix/Input/GlobalInputAvailability.h"
#include "Platform/System/BundleInfo.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/IoThreadPool.h"
#include "Shared/Foundation/LoggingBootstrap.h"
#include "Shared/Foundation/MainActor.h"

int main(int argc, char** argv) {
  using namespace parlix;
  platform::BundleInfo::setMain({"com.tovan.parlix", PARLIX_VERSION, "0"});
  LoggingBootstrap::configureIfNeeded();
  AppLogger::app().info("Parlix " PARLIX_VERSION " starting", LogTier::p0);

  QApplication app(argc, argv);
  QApplication::setApplicationName("Parlix");
  QApplication::setApplicationVersion(PARLIX_VERSION);
  QtMainContext mainContext;
  MainActor::install(mainContext.get_executor());
  quitOnTerminationSignals();
  IoThreadPool workers(3);  // one per service check

  int status = 0;
  {
    StatusWindow window(workers.executor());
    window.show();
    window.refresh();
    // Push-to-talk needs the keys of other applications, which only X11 lets us see.
    if (const auto reason = globalInputUnavailableReason(platform::DisplayServerInfo::current())) {
      AppLogger::hotkey().warning("[HOTKEY] global input unavailable: " + *reason);
      auto* notice = new QMessageBox(QMessageBox::Warning, "Parlix", QString::fromStdString(*reason), QMessageBox::Ok, &window);
      notice->setAttribute(Qt::WA_DeleteOnClose);
      notice->open();
    }
    status = QApplication::exec();
  }
  // Main-thread work still queued is dropped; the workers finish what they run.
  mainContext.stop();
  workers.stop();
  workers.join();
  AppLogger::app().info("Parlix quits", LogTier::p0);
  LoggingBootstrap::flushLogs();
  return status;
}
