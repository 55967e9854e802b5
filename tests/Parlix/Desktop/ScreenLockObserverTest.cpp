// The screen lock as the desktop's screen saver announces it on the session bus.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>

#include "Parlix/App/ScreenLockObserver.h"

namespace parlix {
namespace {

// Processes events until `condition` holds or 5 s pass.
bool processUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!condition() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return condition();
}

TEST(ScreenLockObserverTest, FollowsTheScreenSaversOfTheSessionBus) {
  int argc = 1;
  char name[] = "parlix_desktop_tests";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  std::vector<std::string> changes;
  ScreenLockObserver observer([&](bool locked, const std::string& reason) {
    changes.push_back(std::string(locked ? "locked " : "unlocked ") + reason);
  });
  EXPECT_FALSE(observer.isScreenLocked());

  // Another client of the bus speaks for the screen saver.
  QDBusConnection saver = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "screen-saver");
  ASSERT_TRUE(saver.isConnected());
  const auto announce = [&](const char* path, const char* interface, bool active) {
    QDBusMessage signal = QDBusMessage::createSignal(path, interface, "ActiveChanged");
    signal << active;
    saver.send(signal);
  };
  announce("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", true);
  ASSERT_TRUE(processUntil([&] { return observer.isScreenLocked(); }));
  announce("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", true);  // no change
  announce("/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", false);
  ASSERT_TRUE(processUntil([&] { return !observer.isScreenLocked(); }));
  EXPECT_EQ(changes, (std::vector<std::string>{"locked org.freedesktop.ScreenSaver.ActiveChanged",
                                               "unlocked org.gnome.ScreenSaver.ActiveChanged"}));
  QDBusConnection::disconnectFromBus("screen-saver");
}

}  // namespace
}  // namespace parlix
