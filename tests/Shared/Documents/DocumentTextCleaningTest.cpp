#include <gtest/gtest.h>

#include "Shared/Documents/DocumentParser.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

TEST(DocumentTextCleaningTest, CleansMarkdownAndLayoutNoise) {
  const struct {
    const char* name;
    std::string input;
    std::string output;
  } kCases[] = {
      {"front matter closed by dots", "---\ntitle: x\n...\nBody", "Body"},
      {"front matter closed by dashes", "  ---\t\ntags: [a]\n---\nBody", "Body"},
      {"unclosed front matter keeps everything", "---\ntitle: x\nBody", "title: x\nBody"},
      {"table rule dropped, bars become blanks", "| a | b |\n|---|:--:|\nc", "a   b  \nc"},
      {"horizontal rule dropped", "above\n***\nbelow", "above\nbelow"},
      {"two dashes stay", "above\n--\nbelow", "above\n--\nbelow"},
      {"bullet", "- item one\n* item two\n+ three", "item one\nitem two\nthree"},
      {"heading and quote", "## Heading\n> quoted", "Heading\nquoted"},
      {"ordered item", "12. step", "step"},
      {"emphasis", "a **bold** and _it_ word", "a bold and it word"},
      {"link becomes its label", "see [the docs](http://x.y/z) now", "see the docs now"},
      {"image becomes a blank", "![alt](a.png)tail", "tail"},
      {"inline code leaves a blank", "run `make all` now", "run   now"},
      {"fenced code", "before\n```\ncode\n```\nafter", "before\n\n\nafter"},
      {"tags", "<b>bold</b>", "bold"},
      {"web address", "go to HTTPS://example.com/a?b now or www.x.org", "go to   now or"},
      {"crlf gives an empty line", "a\r\nb", "a\n\nb"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DocumentParser::cleanStructuralNoise(c.input), c.output);
  }
}

std::vector<std::size_t> lengths(const std::vector<std::string>& chunks) {
  std::vector<std::size_t> out;
  for (const auto& chunk : chunks) out.push_back(UnicodeText::characterCount(chunk));
  return out;
}

TEST(DocumentTextCleaningTest, PacksParagraphsIntoBoundedChunks) {
  const auto paragraph = [](std::size_t n, const char* unit = "字") {
    std::string p;
    for (std::size_t i = 0; i < n; ++i) p += unit;
    return p;
  };
  const struct {
    const char* name;
    std::string text;
    std::vector<std::size_t> lengths;
  } kCases[] = {
      {"empty", "", {}},
      {"blank", " \n\t\n ", {}},
      {"one short paragraph", paragraph(100), {100}},
      {"150 and 500", paragraph(150) + "\n\n" + paragraph(500), {600, 52}},
      {"300 and 100", paragraph(300) + "\n\n" + paragraph(100), {402}},
      {"1500 without marks", paragraph(1500, "a"), {600, 600, 300}},
      {"crlf counts once", "ab\r\ncd", {5}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lengths(DocumentParser::semanticChunks(c.text)), c.lengths);
  }
  const auto chunks = DocumentParser::semanticChunks(paragraph(150) + "\n\n" + paragraph(500));
  EXPECT_EQ(chunks[0], paragraph(150) + "\n\n" + paragraph(448));
}

TEST(DocumentTextCleaningTest, LongParagraphsAreCutAfterSentenceMarks) {
  const std::string text = std::string(400, 'a') + "3.14" + std::string(400, 'b');
  const auto chunks = DocumentParser::semanticChunks(text);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0], std::string(400, 'a') + "3.");  // the decimal point ends a piece
  EXPECT_EQ(chunks[1], "14" + std::string(400, 'b'));
}

TEST(DocumentTextCleaningTest, StopsAtTwoHundredChunks) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += std::string(590, 'x') + "\n\n";
  const auto chunks = DocumentParser::semanticChunks(text);
  EXPECT_EQ(chunks.size(), 200u);
  EXPECT_EQ(chunks.back(), std::string(590, 'x'));
}

}  // namespace
}  // namespace parlix
