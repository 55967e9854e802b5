// The injection service against the fixture app on the private desktop session.
#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "Parlix/Input/DefaultTextInjectionService.h"
#include "Parlix/Input/LinuxDesktop.h"
#include "Platform/Desktop/X11Clipboard.h"
#include "Shared/Foundation/IoThreadPool.h"
#include "tests/Support/AsyncTestSupport.h"
#include "tests/Support/DesktopTestSupport.h"
#include "tests/Support/FixtureApp.h"
#include "tests/Support/TestSupport.h"

namespace parlix {
namespace {

using namespace std::chrono_literals;
using platform::ClipboardEntry;

// The fixture writes line breaks escaped, the rest as is.
std::string report(const std::string& field, const std::string& text) {
  std::string escaped;
  for (char c : text) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
  return R"({"field":")" + field + R"(","text":")" + escaped + R"("})";
}

class InjectionDesktopTest : public ::testing::Test {
 protected:
  TextInjectionResult inject(std::string text, TextInjectionConfig config = {},
                             std::optional<InjectionTargetSnapshot> target = std::nullopt) {
    return test::await(pool, service->injectText(std::move(text), std::move(config), std::move(target)));
  }
  std::optional<InjectionTargetSnapshot> capture() {
    return test::await(pool, InjectionTargetSnapshot::captureCurrent(linux->desktop(), true, std::nullopt, std::nullopt));
  }
  // The fixture's focused field once the accessibility bus lists it.
  std::optional<InjectionTargetSnapshot> waitForTarget(const test::FixtureApp& app) {
    std::optional<InjectionTargetSnapshot> target;
    test::eventually([&] { return (target = capture()) && target->appPID == app.pid(); }, 20s);
    return target;
  }
  // The fixture's last report of `field` once it holds `text` (or the last one seen).
  static std::string reportOf(test::FixtureApp& app, const std::string& field, const std::string& text) {
    const std::string wanted = report(field, text);
    std::string last;
    while (auto line = app.nextLine(10s)) {
      if (line->find(R"("field":")" + field + "\"") == std::string::npos) continue;
      last = *line;
      if (last == wanted) break;
    }
    return last;
  }

  std::unique_ptr<LinuxDesktop> linux = LinuxDesktop::open();
  IoThreadPool pool{3};
  std::shared_ptr<DefaultTextInjectionService> service = makeDefaultTextInjectionService(pool.executor(), *linux);
};

TEST_F(InjectionDesktopTest, ASingleLineFieldIsWrittenThroughAccessibilityAndReadBack) {
  test::FixtureApp app({"--single", "Hello world"});
  ASSERT_TRUE(app.waitUntilReady());
  auto target = waitForTarget(app);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->bundleId, "parlix-fixture-app");
  EXPECT_EQ(target->targetClass, InjectionTargetClass::nativeAX(true));
  auto result = inject(", and Grüße 東京 🎉", {}, target);
  EXPECT_EQ(result.usedStrategy, InjectionStrategy::axWriteThenVerify);
  EXPECT_EQ(result.resultStatus, InjectionResultStatus::verifiedCorrect);
  EXPECT_EQ(reportOf(app, "single", "Hello world, and Grüße 東京 🎉"), report("single", "Hello world, and Grüße 東京 🎉"));
}

TEST_F(InjectionDesktopTest, APasteLandsAndGivesBackEveryFormOfTheUsersClipboard) {
  // The user's clipboard: text, HTML and an image, owned by another client.
  auto user = platform::makeX11Clipboard();
  ASSERT_TRUE(user);
  std::string png = "\x89PNG\r\n\x1a\n";
  for (int i = 0; i < 300'000; ++i) png += static_cast<char>(i * 7);
  const std::vector<ClipboardEntry> content{{"UTF8_STRING", "the user's ✓"}, {"text/html", "<i>the user's</i>"}, {"image/png", png}};
  ASSERT_TRUE(user->write(content));

  test::FixtureApp app({"--focus", "multi", "--multi", "first line\n"});
  ASSERT_TRUE(app.waitUntilReady());
  auto target = waitForTarget(app);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->targetClass, InjectionTargetClass::nativeAX(false));
  auto result = inject("pasted **text** ✓", {}, target);
  EXPECT_EQ(result.usedStrategy, InjectionStrategy::commandV);
  EXPECT_EQ(result.resultStatus, InjectionResultStatus::verifiedCorrect);
  EXPECT_EQ(result.clipboardRestored, true);
  // The field's caret was at its start.
  EXPECT_EQ(reportOf(app, "multi", "pasted **text** ✓first line\n"), report("multi", "pasted **text** ✓first line\n"));

  for (const auto& entry : content) {
    SCOPED_TRACE(entry.target);
    EXPECT_EQ(test::commandOutput("xclip -selection clipboard -o -t '" + entry.target + "'"), entry.data);
  }
}

TEST_F(InjectionDesktopTest, TypedTextArrivesExactlyUnderGermanAndRussianLayouts) {
  TextInjectionConfig typing;
  typing.strategy = InjectionStrategy::unicodeKeystroke;
  const std::string text = "Grüße yz@ Привет 東京 😀👍🏽 e\u0301\nzwei";
  for (const char* layout : {"de", "ru"}) {
    SCOPED_TRACE(layout);
    ASSERT_EQ(std::system((std::string("setxkbmap -layout ") + layout).c_str()), 0);
    test::FixtureApp app({"--focus", "multi"});
    ASSERT_TRUE(app.waitUntilReady());
    ASSERT_TRUE(waitForTarget(app));
    auto result = inject(text, typing);
    EXPECT_EQ(result.usedStrategy, InjectionStrategy::unicodeKeystroke);
    EXPECT_EQ(result.resultStatus, InjectionResultStatus::sentUnverified);
    EXPECT_EQ(reportOf(app, "multi", text), report("multi", text));
  }
}

TEST_F(InjectionDesktopTest, APasswordFieldIsNeitherReadNorTypedInto) {
  test::FixtureApp app({"--password", "--focus", "password"});
  ASSERT_TRUE(app.waitUntilReady());
  ASSERT_TRUE(test::eventually([&] { return linux->desktop().secureInputEnabled(); }, 20s))
      << "the password field's focus was not seen";
  EXPECT_FALSE(capture());
  EXPECT_FALSE(test::await(pool, service->readFocusedFieldText()));
  auto result = inject("spoken secret");
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.error, "cancelled_or_secure_input");
  EXPECT_FALSE(app.nextLine(500ms)) << "the password field did not change";
}

TEST_F(InjectionDesktopTest, TheFocusGateRefusesATargetWhoseFieldLostTheFocus) {
  test::FixtureApp app({"--single", "one", "--multi", "two"});
  ASSERT_TRUE(app.waitUntilReady());
  auto target = waitForTarget(app);
  ASSERT_TRUE(target);
  // The user moves to the other field of the same window.
  ASSERT_EQ(std::system("xdotool key Tab"), 0);
  ASSERT_TRUE(test::eventually([&] {
    auto now = capture();
    return now && now->role == "AXTextArea";
  }, 10s));
  auto result = inject(" completion", TextInjectionConfig::inputCompletion(), target);
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.error, "target_focus_changed");
  EXPECT_FALSE(app.nextLine(500ms)) << "neither field changed";
}

}  // namespace
}  // namespace parlix
