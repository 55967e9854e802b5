// Window context: the body text laid out as on screen with its header and limits, the
// main web area chosen over side bars, and window titles with their Lark refinements.
#include "Parlix/Input/WindowBodyLayoutRenderer.h"
#include "Parlix/Input/WindowBodyTextProvider.h"
#include "Parlix/Input/WindowTitleProvider.h"

#include <gtest/gtest.h>

#include "Shared/Text/UnicodeText.h"
#include "tests/Support/FakeDesktop.h"
#include "tests/Support/LogRecorder.h"
#include "tests/Support/TestSupport.h"

namespace parlix {
namespace {

using platform::Rect;
using Run = WindowBodyTextRun;

TEST(WindowBodyLayoutRendererTest, RowsReadLeftToRightWithGapsAndIndentation) {
  EXPECT_EQ(WindowBodyLayoutRenderer::render({}), "");
  EXPECT_EQ(WindowBodyLayoutRenderer::render({{" \n", Rect{0, 0, 10, 10}}}), "");
  // Given right to left: a narrow gap gives one space, a wide one two.
  EXPECT_EQ(WindowBodyLayoutRenderer::render({{"c", Rect{45, 0, 10, 10}}, {"b", Rect{15, 0, 10, 10}}, {"a", Rect{0, 0, 10, 10}}}),
            "a b  c");
  EXPECT_EQ(WindowBodyLayoutRenderer::render({{"b", Rect{15, 0, 10, 10}}, {"a", Rect{0, 0, 10, 10}}}), "a b");
  // Touching runs glue unless one carried a space at the join.
  EXPECT_EQ(WindowBodyLayoutRenderer::render({{"ab", Rect{0, 0, 10, 10}}, {"cd", Rect{10, 0, 10, 10}}}), "abcd");
  EXPECT_EQ(WindowBodyLayoutRenderer::render({{"ab ", Rect{0, 0, 10, 10}}, {"cd", Rect{10, 0, 10, 10}}}), "ab cd");
  // Half the smaller height apart: a new row; a gap above 0.8 median heights: a blank line.
  EXPECT_EQ(WindowBodyLayoutRenderer::render({{"top", Rect{0, 0, 10, 10}}, {"next", Rect{0, 5, 10, 10}}}), "top\nnext");
  EXPECT_EQ(WindowBodyLayoutRenderer::render({{"top", Rect{0, 0, 10, 10}}, {"far", Rect{0, 30, 10, 10}}}), "top\n\nfar");
  // A tall run goes after the row's normal runs; unpositioned runs come last.
  EXPECT_EQ(WindowBodyLayoutRenderer::render({{"free", std::nullopt},
                                              {"HEADING", Rect{0, 0, 50, 40}},
                                              {"x", Rect{60, 2, 10, 10}},
                                              {"y", Rect{80, 2, 10, 10}}}),
            "x yHEADING\nfree");
}

TEST(WindowBodyLayoutRendererTest, SharedLeftEdgesIndentAndUniqueOnesFollowThePreviousRow) {
  EXPECT_EQ(WindowBodyLayoutRenderer::indentations({Rect{0, 0, 5, 5}, Rect{80, 10, 5, 5}, Rect{80, 20, 5, 5}, Rect{200, 30, 5, 5},
                                                    Rect{200, 40, 5, 5}, Rect{33, 50, 5, 5}, Rect{0, 60, 5, 5}}),
            (std::vector<int>{0, 10, 10, 12, 12, 12, 0}));
  // With two heights the median is the larger.
  EXPECT_EQ(WindowBodyLayoutRenderer::render({{"a", Rect{0, 0, 10, 10}}, {"b", Rect{0, 29, 10, 20}}}), "a\n\nb");
}

class WindowBodyTest : public ::testing::Test {
 protected:
  std::optional<ContextValue> capture(int32_t pid, std::optional<std::string> bundleId = std::nullopt) {
    WindowBodyTextProvider provider(injection, [] { return true; });
    return test::runSync(io, provider.capture(CaptureEnvironment{pid, std::move(bundleId), std::nullopt, true, false}));
  }
  test::FakeDesktop::FieldPtr text(test::FakeDesktop::FieldPtr parent, std::string value, Rect frame, std::string role = "label") {
    auto field = desktop.addField(kApp, std::move(role), std::move(value), parent);
    field->editable = false;
    field->frame = frame;
    return field;
  }

  static constexpr int32_t kApp = 400;
  std::shared_ptr<test::LogRecorder> log = test::LogRecorder::install();
  asio::io_context io;
  test::FakeDesktop desktop;
  InjectionDesktop injection{desktop, desktop, desktop, desktop, 1};
};

TEST_F(WindowBodyTest, TheMainWebAreaIsReadAndTheSidebarAndInputAreLeftOut) {
  auto window = desktop.windowOf(kApp);
  window->name = "Chat — Alice";
  window->frame = Rect{0, 0, 1000, 800};
  auto sidebar = desktop.addField(kApp, "document web", std::nullopt, window);
  sidebar->frame = Rect{0, 0, 200, 800};
  text(sidebar, "Contacts", Rect{10, 10, 100, 20});
  auto main = desktop.addField(kApp, "document web", std::nullopt, window);
  main->frame = Rect{200, 0, 800, 700};
  text(main, "Hello Alice", Rect{220, 10, 200, 20});
  text(main, "Hello Alice, how are you?", Rect{220, 10, 300, 20});  // a longer repetition replaces it
  auto button = desktop.addField(kApp, "push button", std::nullopt, main);
  text(button, "Send", Rect{900, 650, 40, 20});
  auto input = desktop.addField(kApp, "entry", "my draft", main);
  input->frame = Rect{220, 600, 500, 40};
  text(main, "Fine, thanks", Rect{220, 40, 200, 20});
  auto answer = capture(kApp);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->text, "[窗口: Chat — Alice · 主内容区 800×700 · 左侧栏 200px 未采集]\n\nHello Alice, how are you?\nFine, thanks");
}

TEST_F(WindowBodyTest, WithoutTextInTheWebAreaTheWholeWindowIsReadAndLongBodiesKeepTheirEnd) {
  auto window = desktop.windowOf(kApp);
  window->frame = Rect{0, 0, 640, 480};
  desktop.addField(kApp, "document web", std::nullopt, window)->frame = Rect{0, 0, 640, 400};
  // Each element keeps its first 4000 characters; the answer keeps the body's end.
  text(window, std::string(3000, 'x'), Rect{0, 410, 600, 20});
  text(window, std::string(3000, 'z') + "END", Rect{0, 440, 600, 20});
  auto answer = capture(kApp);
  ASSERT_TRUE(answer);
  const std::string header = "[整窗 640×480]";
  EXPECT_EQ(UnicodeText::characterCount(answer->text), 4000u);
  EXPECT_EQ(answer->text.substr(0, header.size() + 2), header + "\n\n");
  EXPECT_EQ(answer->text.substr(answer->text.size() - 3), "END");
}

TEST_F(WindowBodyTest, ATerminalGivesTheEndOfItsOwnTextAndThisAppIsNeverRead) {
  auto terminal = desktop.addField(kApp, "terminal", "$ " + std::string(10'000, 'y') + "\n$ ");
  desktop.focus(terminal);
  auto answer = capture(kApp, "gnome-terminal-server");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->text, std::string(3998, 'y') + "\n$");
  EXPECT_FALSE(capture(1));
  EXPECT_EQ(log->count("WindowBodyTextCollector: skip self-process pid=1（self-AX 后台线程禁区）"), 1u);
}

TEST(WindowBodyTextCollectorTest, NearDuplicatesAndHeaders) {
  EXPECT_TRUE(WindowBodyTextCollector::isNearDuplicate("Hello", "Hello there"));
  EXPECT_FALSE(WindowBodyTextCollector::isNearDuplicate("Hey", "Hey there")) << "under 4 characters never repeat";
  EXPECT_TRUE(WindowBodyTextCollector::isNearDuplicate("xx" + std::string(25, 'a'), std::string(25, 'a') + "z"));
  const std::string title(80, 't');
  EXPECT_EQ(WindowBodyTextCollector::header(title, std::nullopt, false, {}), "[窗口: " + std::string(60, 't') + "]");
  EXPECT_EQ(WindowBodyTextCollector::header(std::nullopt, Rect{0, 0, 99.9, 50.5}, true,
                                            {{WindowBodyTextCollector::SkippedRegion::Kind::bottomInput, 0}}),
            "[主内容区 99×50 · 底部输入区未采集]");
  EXPECT_EQ(WindowBodyTextCollector::header(std::string("  "), std::nullopt, false, {}), "");
}

TEST(WindowTitleProviderTest, TechnicalTitlesAndGenericLarkTitles) {
  EXPECT_TRUE(WindowTitleProvider::isTechnicalTitle("Lark - messenger:chat:p2p-123"));
  EXPECT_FALSE(WindowTitleProvider::isTechnicalTitle("Lark - messenger:Chat"));
  EXPECT_FALSE(WindowTitleProvider::isTechnicalTitle("La - messenger:chat"));
  EXPECT_FALSE(WindowTitleProvider::isTechnicalTitle("Lark - messenger"));
  EXPECT_TRUE(WindowTitleProvider::isGenericLarkTitle(std::string("Bytedance-Feishu"), std::string("飞书")));
  EXPECT_TRUE(WindowTitleProvider::isGenericLarkTitle(std::string("feishu.beta"), std::nullopt));
  EXPECT_FALSE(WindowTitleProvider::isGenericLarkTitle(std::string("feishu"), std::string("Project sync")));
  EXPECT_FALSE(WindowTitleProvider::isGenericLarkTitle(std::string("org.gnome.TextEditor"), std::string("飞书")));
  EXPECT_FALSE(WindowTitleProvider::acceptableTitleCandidate("+8613800138000", std::nullopt, 0));
  EXPECT_FALSE(WindowTitleProvider::acceptableTitleCandidate("FEISHU", std::nullopt, 0));
  EXPECT_FALSE(WindowTitleProvider::acceptableTitleCandidate("Bytedance-feishu", std::string("Bytedance-Feishu"), 0));
  EXPECT_TRUE(WindowTitleProvider::acceptableTitleCandidate("Alice", std::nullopt, -100));
  EXPECT_FALSE(WindowTitleProvider::acceptableTitleCandidate("Alice", std::nullopt, 41));
}

TEST_F(WindowBodyTest, ALarkWindowNamedOnlyByTheProductAnswersTheConversationName) {
  desktop.setApplication(kApp, "Feishu");
  auto window = desktop.windowOf(kApp);
  window->name = "飞书";
  window->frame = Rect{0, 0, 1200, 800};
  // Anchor: x = 276, y = 176. The list's names are left of it, the messages below it.
  text(window, "Contacts", Rect{20, 20, 200, 20});
  text(window, "Alice Wang", Rect{400, 20, 120, 20});
  text(window, "Team", Rect{300, 21, 80, 20});  // same height, further left
  text(window, "Hello there", Rect{400, 300, 200, 20});
  auto list = desktop.addField(kApp, "list", std::nullopt, window);
  text(list, "Hidden in a list", Rect{300, 10, 100, 20});
  WindowTitleProvider provider(injection);
  auto title = test::runSync(io, provider.capture(CaptureEnvironment{kApp, std::string("Feishu"), std::string("Feishu"), true, false}));
  ASSERT_TRUE(title);
  EXPECT_EQ(title->text, "Team");

  window->name = "Project sync";
  title = test::runSync(io, provider.capture(CaptureEnvironment{kApp, std::string("Feishu"), std::string("Feishu"), true, false}));
  EXPECT_EQ(title->text, "Project sync");
  window->name = "  ";
  EXPECT_FALSE(test::runSync(io, WindowTitleProvider(injection).capture(CaptureEnvironment{kApp, std::string("org.example.App")})));
  EXPECT_FALSE(test::runSync(io, provider.capture(CaptureEnvironment{0})));
}

}  // namespace
}  // namespace parlix
