// The caret text adjustment: punctuation at the boundaries, spacing between words, and
// Markdown blocks moved onto a line of their own.
#include <gtest/gtest.h>

#include "Parlix/Input/CursorPaster.h"

namespace parlix {
namespace {

using Opt = std::optional<std::string>;

TEST(CaretTextAdjustmentTest, FitsTheTextToItsNeighbours) {
  const struct {
    const char* name;
    std::string text;
    Opt before, after;
    std::string expected;
  } kCases[] = {
      {"comma after a comma", "，然后", Opt("好的，"), std::nullopt, "然后"},
      {"blank list marker after a line feed", " - item", Opt("line\n"), std::nullopt, "- item"},
      {"Latin after a letter", "word", Opt("a"), std::nullopt, " word"},
      {"digit after a letter", "42", Opt("a"), std::nullopt, " 42"},
      {"no space after CJK", "word", Opt("中"), std::nullopt, "word"},
      {"no space before CJK", "中文", Opt("a"), std::nullopt, "中文"},
      {"list after a letter starts a line", "- item\nmore", Opt("text"), std::nullopt, "\n- item\nmore"},
      {"list after a line feed", "- item", Opt("text\n"), std::nullopt, "- item"},
      {"full stop before a full stop", "好。", std::nullopt, Opt("。后面"), "好"},
      {"question mark kept before a question mark", "why?", std::nullopt, Opt("?"), "why?"},
      {"only points at a line start stay", "...", Opt(""), std::nullopt, "..."},
      {"decimal point at a line start stays", ".5 more", Opt(""), std::nullopt, ".5 more"},
      {"no before: no leading rule", ", next", std::nullopt, std::nullopt, ", next"},
      {"two spaces after a space", "  next", Opt("a "), std::nullopt, "next"},
      {"leading spaces at a line start", "  next", Opt(""), std::nullopt, "next"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CursorPaster::prepareForInsertion(c.text, c.before, c.after), c.expected);
  }
}

TEST(CaretTextAdjustmentTest, TypingChunksNeverSplitACharacter) {
  auto chunks = CursorPaster::unicodeChunks(std::string(45, 'a'));
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[2].size(), 5u);
  // The 20th unit would be the first half of an emoji: the chunk ends after 19.
  chunks = CursorPaster::unicodeChunks(std::string(19, 'a') + "😀b");
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0], std::string(19, 'a'));
  EXPECT_EQ(chunks[1], "😀b");
}

}  // namespace
}  // namespace parlix
