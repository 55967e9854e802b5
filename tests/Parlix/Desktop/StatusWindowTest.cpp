// The app's window under a real X server: it shows the version and, once the checks are
// in, that the services of this build answered. Its screenshot is kept in the build
// folder (screenshots/StatusWindow.png).
#include "Parlix/App/StatusWindow.h"

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>

#include "Parlix/App/QtMainContext.h"
#include "Platform/System/BundleInfo.h"
#include "Shared/Foundation/IoThreadPool.h"
#include "Shared/Foundation/MainActor.h"

namespace parlix {
namespace {

QString textOf(const QWidget& window, const char* name) {
  const auto* label = window.findChild<QLabel*>(name);
  return label ? label->text() : "<missing>";
}

TEST(StatusWindowTest, ShowsTheVersionAndWhichServicesAnswered) {
  platform::BundleInfo::setMain({"com.tovan.parlix", "0.1.0", "0"});
  int argc = 1;
  char name[] = "parlix-tests";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  QtMainContext context;
  MainActor::install(context.get_executor());
  IoThreadPool workers(2);

  StatusWindow window(workers.executor());
  window.show();
  window.refresh();
  EXPECT_EQ(textOf(window, "NexiloState"), "Checking…");

  // The checks start Nexilo and Tympan of this build on demand; Refinex is not built.
  QElapsedTimer waited;
  waited.start();
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (window.pendingChecks() == 0 || waited.elapsed() > 30000) QApplication::quit();
  });
  poll.start(20);
  QApplication::exec();

  ASSERT_EQ(window.pendingChecks(), 0) << "the checks did not finish";
  EXPECT_TRUE(textOf(window, "NexiloState").startsWith("Running (pid ")) << textOf(window, "NexiloState").toStdString();
  EXPECT_TRUE(textOf(window, "TympanState").startsWith("Running (pid ")) << textOf(window, "TympanState").toStdString();
  EXPECT_EQ(textOf(window, "RefinexState"), "Not installed");

  std::filesystem::create_directories(PARLIX_SCREENSHOT_DIR);
  EXPECT_TRUE(window.grab().save(PARLIX_SCREENSHOT_DIR "/StatusWindow.png"));

  context.stop();
  workers.stop();
  workers.join();
}

}  // namespace
}  // namespace parlix
