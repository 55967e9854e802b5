// The Parlix app: sets up logging and the main thread's executor, then runs the Qt loop.
#include <QApplication>
#include <QLabel>

#include "Parlix/App/QtMainContext.h"
#include "Platform/System/BundleInfo.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/LoggingBootstrap.h"
#include "Shared/Foundation/MainActor.h"

int main(int argc, char** argv) {
  using namespace parlix;
  platform::BundleInfo::setMain({"com.tovan.parlix", PARLIX_VERSION, "0"});
  LoggingBootstrap::configureIfNeeded();

  QApplication app(argc, argv);
  QApplication::setApplicationName("Parlix");
  QApplication::setApplicationVersion(PARLIX_VERSION);
  QtMainContext mainContext;
  MainActor::install(mainContext.get_executor());

  QLabel window(QString("Parlix %1").arg(PARLIX_VERSION));
  window.setWindowTitle("Parlix");
  window.show();

  const int status = QApplication::exec();
  mainContext.stop();
  LoggingBootstrap::flushLogs();
  return status;
}
