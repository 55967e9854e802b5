// Rich paste: Markdown to the HTML a rich editor renders, the surfaces that get it, the
// anchors that tell a rendered landing from a raw one, and the learned outcomes.
#include "Parlix/Input/RichMarkdownPaste.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Platform/Defaults/UserDefaults.h"

namespace parlix {
namespace {

using Surface = RichMarkdownPaste::Surface;
using Kind = Surface::Kind;

const Surface kWeb{Kind::webRich, "prosemirror", std::nullopt, std::nullopt, false};
const std::string kMeta = "<meta charset=\"utf-8\">";

TEST(RichMarkdownPasteTest, ConvertsMarkdownOrAnswersPlainWhenThereIsNothingToRender) {
  const struct {
    const char* name;
    std::string markdown;
    std::optional<std::string> html;  // after the meta element
  } kCases[] = {
      {"plain paragraph", "just words", std::nullopt},
      {"one bold word, no paragraph around it", "a **bold** word", "a <strong>bold</strong> word"},
      {"two bullets make a list", "- one\n- two", "<ul><li>one</li><li>two</li></ul>"},
      {"one bullet alone stays plain", "- one", std::nullopt},
      {"a blank line keeps the list open", "- one\n\n- two", "<ul><li>one</li><li>two</li></ul>"},
      {"a paragraph ends the list", "- one\n- two\ntext\n- three",
       "<ul><li>one</li><li>two</li></ul><p>text</p><ul><li>three</li></ul>"},
      {"an indented item nests", "- one\n  - inner\n- two", "<ul><li>one<ul><li>inner</li></ul></li><li>two</li></ul>"},
      {"numbers then bullets are two lists", "1. one\n2. two\n- three",
       "<ol><li>one</li><li>two</li></ol><ul><li>three</li></ul>"},
      {"escapes without markup stay plain", "a < b & c", std::nullopt},
      {"escapes inside markup", "**a < b & c**", "<strong>a &lt; b &amp; c</strong>"},
      {"three backticks inside a line", "use ``` here", std::nullopt},
      {"a table without separator is text", "| **a** | b |\n| c | d |", "| <strong>a</strong> | b |<br>| c | d |"},
      {"a table", "| a | b |\n|---|:---:|\n| 1 | 2 |",
       "<table><thead><tr><th>a</th><th>b</th></tr></thead><tbody><tr><td>1</td><td>2</td></tr></tbody></table>"},
      {"an unclosed fence is text", "**b**\n\n```js\nlet x", "<p><strong>b</strong></p><p>```js<br>let x</p>"},
      {"a fenced block", "```js\nlet x = 1 < 2;\n```",
       "<pre><code class=\"language-js\">let x = 1 &lt; 2;\n</code></pre>"},
      {"heading, rule and quote", "# Title\n---\n> quoted", "<h1>Title</h1><hr><blockquote><p>quoted</p></blockquote>"},
      {"code span and link", "see `x<y` at [site](https://example.com/a?b=1)",
       "see <code>x&lt;y</code> at <a href=\"https://example.com/a?b=1\">site</a>"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto html = RichMarkdownPaste::html(c.markdown, std::string("org.example.Editor"), kWeb);
    if (!c.html) {
      EXPECT_FALSE(html) << *html;
    } else {
      EXPECT_EQ(html, kMeta + *c.html);
    }
  }
}

TEST(RichMarkdownPasteTest, OneChatClientGetsOnlyCodeLinksAndLists) {
  const std::string markdown = "# Title\n**bold** and `code`\n| a |\n|---|";
  EXPECT_EQ(RichMarkdownPaste::html(markdown, std::string("Claude"), kWeb),
            kMeta + "# Title<br>**bold** and <code>code</code><br>| a |<br>|---|");
}

TEST(RichMarkdownPasteTest, SurfacesThatMustNotGetHtmlAndTheNativeStyle) {
  const Surface source{Kind::markdownSource, "cm-content", std::nullopt, std::nullopt, false};
  EXPECT_FALSE(RichMarkdownPaste::html("**x**", std::nullopt, source));
  EXPECT_FALSE(RichMarkdownPaste::html("**x**", std::string("org.example.Unknown"), std::nullopt)) << "no surface, unknown app";
  const Surface native{Kind::nativeRich, "native", ".SF NS", 14.0, false};
  EXPECT_EQ(RichMarkdownPaste::html("**x**", std::nullopt, native),
            kMeta + "<style>body{font-family:system-ui;font-size:14px}code,pre{font-family:monospace;font-size:0.92em}</style>"
                    "<strong>x</strong>");
  const Surface named{Kind::nativeRich, "native", "Noto Sans's", 12.5, false};
  EXPECT_NE(RichMarkdownPaste::html("**x**", std::nullopt, named)->find("font-family:'Noto Sanss';font-size:12.5px"), std::string::npos);
}

TEST(RichMarkdownPasteTest, ClassifiesSurfacesByFieldKindAndEditorClasses) {
  using Signals = RichMarkdownPaste::Signals;
  auto classify = [](Signals s) { return RichMarkdownPaste::classify(s); };
  EXPECT_EQ(classify(Signals{.role = "AXTextField", .isWeb = true, .editorClasses = {"ProseMirror"}}).kind, Kind::plain);
  EXPECT_EQ(classify(Signals{.subrole = "AXSecureTextField"}).kind, Kind::plain);
  EXPECT_EQ(classify(Signals{.role = "AXTextArea", .isWeb = true, .editorClasses = {"CM-Content"}}),
            (Surface{Kind::markdownSource, "cm-content", std::nullopt, std::nullopt, false}));
  EXPECT_EQ(classify(Signals{.role = "AXTextArea", .isWeb = true, .editorClasses = {"ql-editor", "ProseMirror"}}).editor, "prosemirror");
  EXPECT_EQ(classify(Signals{.role = "AXGroup", .isWeb = true}).editor, "web");
  EXPECT_EQ(classify(Signals{.role = "AXTextArea", .fontFamily = "Cantarell", .fontSize = 11.0}),
            (Surface{Kind::nativeRich, "native", "Cantarell", 11.0, false}));
  EXPECT_EQ(RichMarkdownPaste::fallbackSurface(std::string("Feishu")).editor, "measured");
  EXPECT_EQ(RichMarkdownPaste::fallbackSurface(std::nullopt).kind, Kind::plain);
}

TEST(RichMarkdownPasteTest, AnchorsTellRenderedFromRawLandings) {
  const std::string markdown = "- ab\n- c\nuse `x` and `y z`";
  const auto anchors = RichMarkdownPaste::verificationAnchors(markdown);
  EXPECT_EQ(anchors, (std::vector<std::string>{"- ab", "`x`", "`y z`"}));
  EXPECT_EQ(RichMarkdownPaste::landingOutcome(std::string("- ab\nuse `x`"), anchors), true);
  EXPECT_EQ(RichMarkdownPaste::landingOutcome(std::string("• ab\nuse x"), anchors), false);
  EXPECT_EQ(RichMarkdownPaste::landingOutcome(std::string("nothing alike"), anchors), std::nullopt);
  EXPECT_TRUE(RichMarkdownPaste::verificationAnchors("plain text").empty());
  EXPECT_EQ(RichMarkdownPaste::visibleText("1. [x] **Done** see [the site](https://example.com)"), "Done see the site");
  EXPECT_EQ(RichMarkdownPaste::visibleText("| a | b |"), "");
}

TEST(RichMarkdownPasteTest, ThreeIgnoredLandingsSwitchAnEditorToPlainAndTheStoreIsCapped) {
  platform::UserDefaults defaults("test.richpaste");
  const std::string key = "org.example.Chat|prosemirror";
  for (int i = 0; i < 2; ++i) RichMarkdownPaste::recordOutcome(true, key, defaults);
  EXPECT_FALSE(RichMarkdownPaste::isDisabled(key, defaults));
  RichMarkdownPaste::recordOutcome(true, key, defaults);
  EXPECT_TRUE(RichMarkdownPaste::isDisabled(key, defaults));
  EXPECT_EQ(RichMarkdownPaste::isRichPasteEnabled(kWeb, std::string("org.example.Chat"), defaults), false);
  Surface listed = kWeb;
  listed.listEvidence = true;
  EXPECT_EQ(RichMarkdownPaste::isRichPasteEnabled(listed, std::string("org.example.Chat"), defaults), true);
  RichMarkdownPaste::recordOutcome(false, key, defaults);
  EXPECT_FALSE(RichMarkdownPaste::isDisabled(key, defaults)) << "one rendered landing keeps it enabled";
  RichMarkdownPaste::recordOutcome(std::nullopt, key, defaults);
  EXPECT_EQ(defaults.value(RichMarkdownPaste::kOutcomesKey)->at(key), nlohmann::json::array({1, 3}));

  for (int i = 0; i < 300; ++i) RichMarkdownPaste::recordOutcome(false, "app" + std::to_string(i) + "|web", defaults);
  const auto stored = *defaults.value(RichMarkdownPaste::kOutcomesKey);
  EXPECT_EQ(stored.size(), 300u);
  EXPECT_TRUE(stored.contains("app299|web")) << "the key just recorded survives";
}

}  // namespace
}  // namespace parlix
