// The Parlix app: sets up logging and the main thread's executor, shows its window and
// runs the Qt loop.
#include <QApplication>

#include "Parlix/App/QtMainContext.h"
#include "Parlix/App/StatusWindow.h"
#include "Parlix/App/TerminationSignals.h"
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
