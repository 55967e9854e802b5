// Removing the committed beginning of a running hypothesis.
#include <string>

#include <gtest/gtest.h>

#include "Shared/Stream/DisplayTextReducer.h"

namespace parlix {
namespace {

TEST(DisplayTextReducerTest, StripsTheCommittedBeginning) {
  const struct {
    const char* name;
    const char *display, *committed, *rest;
  } kCases[] = {
      {"empty committed", "  hello", "", "  hello"},
      {"equal", "hello world", "hello world", ""},
      {"exact prefix then blank", "hello world again", "hello world", "again"},
      {"exact prefix keeps comma", "hello world, again", "hello world", ", again"},
      {"exact prefix, line break", "你好\n 世界", "你好", "世界"},
      {"canonically equal prefix", "cafe\xCC\x81 au lait", "caf\xC3\xA9", "au lait"},
      {"lenient: extra comma and blank", "hello, world and more", "hello world", "and more"},
      {"lenient: missing full stop", "Hello world more", "Hello world.", "more"},
      {"lenient: cjk punctuation", "你好，世界。今天", "你好世界", "今天"},
      {"exact prefix keeps an ellipsis", "hello world... next", "hello world", "... next"},
      {"lenient drops leading punctuation", "hello, world... next", "hello world", "next"},
      {"letter case differs", "Hello world more", "hello world", "Hello world more"},
      {"a letter differs", "hello word more", "hello world", "hello word more"},
      {"a digit differs", "room 12 left", "room 13", "room 12 left"},
      {"display shorter", "hello", "hello world", "hello"},
      {"committed only punctuation", " ,. rest", "!?", "rest"},
      {"committed only punctuation, display plain", "rest", "!?", "rest"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DisplayTextReducer::stripCommittedPrefix(c.display, c.committed), c.rest);
  }
}

}  // namespace
}  // namespace parlix
