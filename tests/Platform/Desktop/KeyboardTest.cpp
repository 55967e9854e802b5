// Typed text arrives exactly, whatever the keyboard layout: letters the layout has, the
// ones it lacks (borrowed keys), Chinese, emoji sequences and combining marks.
#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "Platform/Desktop/X11WindowSystem.h"
#include "Platform/Desktop/XTestKeyboard.h"
#include "tests/Support/FixtureApp.h"
#include "tests/Support/TestSupport.h"

namespace parlix {
namespace {

using namespace std::chrono_literals;

// Waits for the fixture to report `text` in `field`; the last report otherwise.
std::string lastReport(test::FixtureApp& app, const std::string& field, const std::string& text) {
  const std::string wanted = R"({"field":")" + field + R"(","text":)";
  std::string last;
  while (auto line = app.nextLine(10s)) {
    if (line->rfind(wanted, 0) != 0) continue;
    last = *line;
    if (last.find(text) != std::string::npos) break;
  }
  return last;
}

struct Typing {
  std::shared_ptr<platform::WindowSystem> windows{platform::makeX11WindowSystem()};
  std::unique_ptr<platform::Keyboard> keyboard{platform::makeXTestKeyboard([w = windows] {
    auto front = w->activeWindow();
    return front && w->roundTrip(front->window, std::chrono::seconds(5));
  })};
};

TEST(KeyboardTest, TypesAnyTextExactlyUnderGermanRussianAndUsLayouts) {
  // Layout-specific keys (z/y, umlauts, Cyrillic), characters no layout has, a ZWJ
  // family, a flag, a skin tone, a combining accent, and a line break.
  const std::string text = "Grüße zoë yZ @€ Привет 東京タワー 😀👨‍👩‍👧🇩🇪👍🏽 e\u0301 «»\nline two";
  // The fixture writes the line break escaped.
  const std::string json = "{\"field\":\"multi\",\"text\":\"Grüße zoë yZ @€ Привет 東京タワー 😀👨‍👩‍👧🇩🇪👍🏽 e\u0301 «»\\nline two\"}";
  for (const char* layout : {"de", "ru", "us"}) {
    SCOPED_TRACE(layout);
    ASSERT_EQ(std::system((std::string("setxkbmap -layout ") + layout).c_str()), 0);
    test::FixtureApp app({"--focus", "multi"});
    ASSERT_TRUE(app.waitUntilReady());
    Typing typing;
    ASSERT_TRUE(typing.keyboard);
    ASSERT_TRUE(test::eventually([&] {
      auto front = typing.windows->activeWindow();
      return front && front->pid == app.pid();
    }, 10s));
    ASSERT_TRUE(typing.keyboard->typeText(text));
    EXPECT_EQ(lastReport(app, "multi", "line two"), json);
  }
}

TEST(KeyboardTest, PastesTheClipboardWithTheControlVChord) {
  Typing typing;
  ASSERT_TRUE(typing.keyboard);
  ASSERT_EQ(std::system("printf 'from the clipboard' | xclip -selection clipboard -i"), 0);
  test::FixtureApp app;
  ASSERT_TRUE(app.waitUntilReady());
  ASSERT_TRUE(test::eventually([&] {
    auto front = typing.windows->activeWindow();
    return front && front->pid == app.pid();
  }, 10s));
  ASSERT_TRUE(typing.keyboard->sendChord(platform::PasteChord::controlV, 5ms));
  EXPECT_EQ(lastReport(app, "single", "from the clipboard"), R"({"field":"single","text":"from the clipboard"})");
}

}  // namespace
}  // namespace parlix
