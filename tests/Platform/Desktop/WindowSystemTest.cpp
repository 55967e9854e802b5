// The X11 window system adapter: the application in front named by its id, its frame,
// the screen, the keyboard layout, and the ping round trip that typing waits on.
#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "Platform/Desktop/X11WindowSystem.h"
#include "tests/Support/FixtureApp.h"
#include "tests/Support/TestSupport.h"

namespace parlix {
namespace {

using namespace std::chrono_literals;

TEST(WindowSystemTest, NamesTheApplicationInFrontAndItsScreen) {
  test::FixtureApp app;
  ASSERT_TRUE(app.waitUntilReady());
  auto windows = platform::makeX11WindowSystem();
  ASSERT_TRUE(windows);
  std::optional<platform::WindowInfo> front;
  ASSERT_TRUE(test::eventually([&] { return (front = windows->activeWindow()) && front->pid == app.pid(); }, 10s));
  EXPECT_EQ(front->appId, "parlix-fixture-app");
  EXPECT_EQ(front->title, "Parlix fixture");
  EXPECT_EQ(windows->windowOfProcess(app.pid()), front);

  auto frame = windows->frame(front->window);
  ASSERT_TRUE(frame);
  EXPECT_GE(frame->width, 480);
  EXPECT_GE(frame->height, 260);
  auto screens = windows->screens();
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0].frame, (platform::Rect{0, 0, 1280, 800}));
  EXPECT_TRUE(screens[0].frame.contains(screens[0].visibleFrame));
  EXPECT_TRUE(screens[0].frame.intersects(*frame));
  EXPECT_TRUE(windows->pointerLocation());
  EXPECT_TRUE(windows->roundTrip(front->window, 5s)) << "the fixture answers pings";
}

TEST(WindowSystemTest, ReportsTheKeyboardLayoutInUse) {
  auto windows = platform::makeX11WindowSystem();
  ASSERT_TRUE(windows);
  ASSERT_EQ(std::system("setxkbmap -layout de"), 0);
  auto german = windows->inputSource();
  EXPECT_EQ(german.identifier, "de");
  EXPECT_EQ(german.asciiCapable, true);
  ASSERT_EQ(std::system("setxkbmap -layout ru"), 0);
  auto russian = windows->inputSource();
  EXPECT_EQ(russian.identifier, "ru");
  EXPECT_EQ(russian.asciiCapable, false);
  EXPECT_TRUE(russian.name);
}

}  // namespace
}  // namespace parlix
