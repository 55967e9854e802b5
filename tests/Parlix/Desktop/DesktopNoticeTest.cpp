// Desktop notices reach the freedesktop notification service of the session bus: a
// fake service on its own bus connection records what arrives.
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include "Parlix/App/FreedesktopNotificationCenter.h"
#include "Parlix/App/QtMainContext.h"
#include "Parlix/Shell/NotificationManager.h"
#include "Shared/Foundation/MainActor.h"
#include "tests/Support/LogRecorder.h"

namespace parlix {

// Speaks org.freedesktop.Notifications and keeps every notice it is given.
class FakeNotificationService : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Notice {
    QString appName;
    uint replacesId;
    QString summary;
    QString body;
    QVariantMap hints;
  };
  std::vector<Notice> notices;

 public slots:
  QStringList GetCapabilities() { return {"body", "sound"}; }
  QString GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
    vendor = "parlix-tests";
    version = "1";
    specVersion = "1.2";
    return "fake-notifications";
  }
  uint Notify(const QString& appName, uint replacesId, const QString&, const QString& summary, const QString& body,
              const QStringList&, const QVariantMap& hints, int) {
    notices.push_back({appName, replacesId, summary, body, hints});
    return replacesId != 0 ? replacesId : ++lastId_;
  }
  void CloseNotification(uint) {}

 private:
  uint lastId_ = 0;
};

namespace {

// The Qt loop as the app's main thread, and a way to run coroutines on it.
struct QtMain {
  int argc = 1;
  char name[16] = "parlix-tests";
  char* argv[2] = {name, nullptr};
  QCoreApplication app{argc, argv};
  QtMainContext context;
  QtMain() { MainActor::install(context.get_executor()); }

  // Runs `work` on the main thread until it ends; rethrows its error.
  void run(awaitable<void> work) {
    std::exception_ptr error;
    asio::co_spawn(context.get_executor(), std::move(work), [&](std::exception_ptr e) {
      error = e;
      QCoreApplication::quit();
    });
    QCoreApplication::exec();
    if (error) std::rethrow_exception(error);
  }
};

// Owns org.freedesktop.Notifications on a bus connection of its own.
struct ServiceOnBus {
  FakeNotificationService service;
  QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-notifications");
  ServiceOnBus() {
    EXPECT_TRUE(connection.registerObject("/org/freedesktop/Notifications", &service, QDBusConnection::ExportAllSlots));
    EXPECT_TRUE(connection.registerService("org.freedesktop.Notifications"));
  }
  ~ServiceOnBus() { QDBusConnection::disconnectFromBus("fake-notifications"); }
};

TEST(DesktopNoticeTest, TheKeyboardMonitorNoticeReachesTheSessionsNotificationService) {
  auto recorder = test::LogRecorder::install();
  QtMain main;
  ServiceOnBus bus;
  NotificationManager manager(std::make_shared<FreedesktopNotificationCenter>());
  main.run(manager.sendInputMonitoringFailureNotification());

  ASSERT_EQ(bus.service.notices.size(), 1u);
  const auto& notice = bus.service.notices[0];
  EXPECT_EQ(notice.appName, "Parlix");
  EXPECT_EQ(notice.replacesId, 0u);
  EXPECT_EQ(notice.summary.toStdString(), NotificationManager::kKeyboardTapUnhealthyTitle);
  EXPECT_EQ(notice.body.toStdString(), NotificationManager::kKeyboardTapUnhealthyBody);
  EXPECT_EQ(notice.hints.value("sound-name").toString(), "message-new-instant");
  EXPECT_EQ(recorder->count("Notification permission granted"), 1u);
  EXPECT_EQ(recorder->count("Notification sent: parlix 回复建议已暂停 - "), 1u);
}

awaitable<void> addTwiceThenOnceMore(FreedesktopNotificationCenter& center) {
  const UserNotificationRequest request{"same-id", "first", "one", true, std::chrono::milliseconds(100)};
  auto executor = co_await asio::this_coro::executor;
  UserNotificationRequest newer = request;
  newer.title = "second";
  // Both are added before the first one's tenth of a second is over.
  auto first = asio::co_spawn(executor, center.add(request), asio::deferred);
  auto second = asio::co_spawn(executor, center.add(newer), asio::deferred);
  co_await asio::experimental::make_parallel_group(std::move(first), std::move(second))
      .async_wait(asio::experimental::wait_for_all(), use_awaitable);
  UserNotificationRequest later = request;
  later.title = "third";
  co_await center.add(later);
}

TEST(DesktopNoticeTest, ANewerNoticeWithTheSameIdentifierReplacesAPendingOrShownOne) {
  QtMain main;
  ServiceOnBus bus;
  FreedesktopNotificationCenter center;
  main.run(addTwiceThenOnceMore(center));

  ASSERT_EQ(bus.service.notices.size(), 2u);
  EXPECT_EQ(bus.service.notices[0].summary, "second");
  EXPECT_EQ(bus.service.notices[0].replacesId, 0u);
  EXPECT_EQ(bus.service.notices[1].summary, "third");
  EXPECT_NE(bus.service.notices[1].replacesId, 0u);
}

TEST(DesktopNoticeTest, WithNoNotificationServiceTheNoticeFailsSoftly) {
  auto recorder = test::LogRecorder::install();
  QtMain main;
  NotificationManager manager(std::make_shared<FreedesktopNotificationCenter>());
  EXPECT_NO_THROW(main.run(manager.sendInputMonitoringFailureNotification()));

  EXPECT_EQ(recorder->count("Failed to request notification authorization: no notification service answered: "
                            "org.freedesktop.DBus.Error.ServiceUnknown"),
            1u);
  EXPECT_EQ(recorder->count("Cannot send notification: not authorized"), 1u);
  EXPECT_EQ(recorder->count("Notification sent"), 0u);
}

}  // namespace
}  // namespace parlix

#include "DesktopNoticeTest.moc"
