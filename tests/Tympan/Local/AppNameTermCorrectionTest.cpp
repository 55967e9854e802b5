// Correction of a misspelt application name towards the user's one English hotword.
#include <gtest/gtest.h>

#include "Tympan/Local/AppNameTermCorrection.h"

namespace parlix {
namespace {

TEST(AppNameTermCorrectionTest, CorrectsOnlyTheOneCloseWordBeforeAnAppCue) {
  const struct {
    const char* name;
    const char* text;
    std::vector<std::string> hotwords;
    const char* expected;
    int count;
  } kCases[] = {
      {"corrected", "打开 Curser 这个应用", {"Cursor"}, "打开 Cursor 这个应用", 1},
      {"cue 应用 after punctuation", "打开 Curser，应用", {"Cursor"}, "打开 Cursor，应用", 1},
      {"term present", "打开 Cursor 这个应用", {"Cursor"}, "打开 Cursor 这个应用", 0},
      {"lower-case first letter", "打开 curser 这个应用", {"Cursor"}, "打开 curser 这个应用", 0},
      {"no cue", "打开 Curser 这个软件", {"Cursor"}, "打开 Curser 这个软件", 0},
      {"no ideograph", "open Curser app", {"Cursor"}, "open Curser app", 0},
      {"two candidates", "打开 Curser 这个应用，再打开 Cursr 这个应用", {"Cursor"},
       "打开 Curser 这个应用，再打开 Cursr 这个应用", 0},
      {"same term twice", "打开 Curser 这个应用", {"Cursor", "cursor"}, "打开 Cursor 这个应用", 1},
      {"two terms", "打开 Curser 这个应用", {"Cursor", "Notion"}, "打开 Curser 这个应用", 0},
      {"ineligible hotwords skipped", "打开 Curser 这个应用", {"ab", "Cursor 2", "Cur  sor", "Cursor"},
       "打开 Cursor 这个应用", 1},
      {"multi-word", "打开 Visual Studio Cod 这个应用", {"Visual Studio Code"}, "打开 Visual Studio Code 这个应用", 1},
      {"multi-word present", "打开 visual studio code 这个应用", {"Visual Studio Code"},
       "打开 visual studio code 这个应用", 0},
      {"multi-word lower case corrected", "打开 visual studio cod 这个应用", {"Visual Studio Code"},
       "打开 Visual Studio Code 这个应用", 1},
      {"multi-word: the cue's own Latin word counts as a run", "打开 visual studio cod 这个app",
       {"Visual Studio Code"}, "打开 visual studio cod 这个app", 0},
      {"multi-word broken by punctuation", "打开 Visual, Studio Cod 这个应用", {"Visual Studio Code"},
       "打开 Visual, Studio Cod 这个应用", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto result = AppNameTermCorrection::applyAppNameTermCorrection(c.text, c.hotwords);
    EXPECT_EQ(result.text, c.expected);
    EXPECT_EQ(result.count, c.count);
  }
}

TEST(AppNameTermCorrectionTest, CloseSpellingComparesConsonantSkeletons) {
  EXPECT_TRUE(AppNameTermCorrection::isCloseSpelling("Curser", "Cursor"));
  EXPECT_TRUE(AppNameTermCorrection::isCloseSpelling("Slick", "Slack"));
  EXPECT_FALSE(AppNameTermCorrection::isCloseSpelling("Motion", "Notion"));
  EXPECT_FALSE(AppNameTermCorrection::isCloseSpelling("Figmaster", "Figma"));
  EXPECT_FALSE(AppNameTermCorrection::isCloseSpelling("Eye", "Eyes"));
  EXPECT_FALSE(AppNameTermCorrection::isCloseSpelling("Ooze", "Oozes"));
  EXPECT_FALSE(AppNameTermCorrection::isCloseSpelling("Cursor", "cursor"));
  EXPECT_TRUE(AppNameTermCorrection::isCloseSpelling("Figmas", "Figma"));  // trailing sibilant
  EXPECT_EQ(AppNameTermCorrection::consonantSkeleton("cursor"), "crsr");
  EXPECT_EQ(AppNameTermCorrection::consonantSkeleton("slack"), "slck");
  EXPECT_EQ(AppNameTermCorrection::editDistance("", "abc"), 3u);
  EXPECT_EQ(AppNameTermCorrection::editDistance("kitten", "sitting"), 3u);
}

}  // namespace
}  // namespace parlix
