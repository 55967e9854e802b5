// The runtime-context block: elements within the budget, escaping, the relevance gate,
// coding inputs, subject-history lines and their metadata.
#include <gtest/gtest.h>

#include "Shared/AIEnhancement/AIEnhancementPromptBuilder.h"
#include "Shared/Text/UnicodeText.h"
#include "tests/Shared/AIEnhancement/PromptTestSupport.h"

namespace parlix {
namespace {

using namespace test;
using B = AIEnhancementPromptBuilder;
using Context = AIEnhancementPromptRuntimeContext;

constexpr std::string_view kNonce = "0a1b2c3d";

B::RuntimeContextBlock render(const Context& c, int64_t budget = 8000) {
  return B::runtimeContextBlock(c, kNonce, budget, c.recentCodingInputs());
}

std::string repeated(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(RuntimeContextBlockTest, AMinimalContextRendersScenarioAndTime) {
  const auto block = render(Context(baseFields()));
  EXPECT_EQ(block.opening, "<parlix_runtime_context_0a1b2c3d>\n");
  EXPECT_EQ(block.stableText, "<parlix_runtime_context_0a1b2c3d>\n  <scenario>general</scenario>\n");
  EXPECT_EQ(block.gateSafeStableText, block.stableText);
  EXPECT_EQ(block.volatileText, "  <datetime>2025-03-07 09:05:03</datetime>\n</parlix_runtime_context_0a1b2c3d>\n\n");
  const auto& m = block.metadata;
  EXPECT_TRUE(m.included);
  EXPECT_EQ(m.fields, (std::vector<std::string>{"scenario", "datetime"}));
  EXPECT_EQ(m.fieldSizes, (std::vector<std::string>{"scenario:30:s", "datetime:42:v"}));
  EXPECT_EQ(m.chars, 7 + 19);
  EXPECT_EQ(m.budgetUsed, static_cast<int64_t>(UnicodeText::characterCount(block.stableText + block.volatileText)) - 2);
}

TEST(RuntimeContextBlockTest, ATinyBudgetDropsEverything) {
  auto f = baseFields();
  f.appName = "Mail";
  f.clipboard = "copied";
  const auto block = render(Context(f), 60);
  EXPECT_FALSE(block.metadata.included);
  EXPECT_TRUE(block.stableText.empty() && block.volatileText.empty() && block.opening.empty());
  EXPECT_EQ(block.metadata.droppedFields, (std::vector<std::string>{"app_name", "scenario", "datetime", "clipboard"}));
  EXPECT_EQ(block.metadata.budgetUsed, 0);
}

TEST(RuntimeContextBlockTest, ElementsAreEscapedCutAndOrdered) {
  auto f = baseFields("reply to the release notes about the parser");
  f.appName = "Mail";
  f.appBundle = "com.apple.mail";
  f.windowTitle = "Re: release";
  f.selectedText = "  \n ";                                   // blank: skipped without a record
  f.clipboard = "<parlix_task_0a1b2c3d> & <b>";              // forged tag
  f.windowBodyText = repeated("release notes parser ", 500);  // 10500 characters
  f.vibeProjectTag = "  parlix  ";
  f.vibeProjectBrief = "A dictation tool";
  const auto block = render(Context(f));
  const auto& m = block.metadata;
  EXPECT_EQ(m.fields, (std::vector<std::string>{"app_name", "app_bundle", "scenario", "datetime", "window_title",
                                                "coding_session", "window_body", "clipboard"}));
  EXPECT_NE(block.stableText.find("  <scenario>mail</scenario>\n"), std::string::npos);
  EXPECT_NE(block.stableText.find("  <coding_session>\nProject: parlix\nAbout: A dictation tool\n</coding_session>"),
            std::string::npos);
  EXPECT_NE(block.volatileText.find("<clipboard>&lt;parlix-task_0a1b2c3d&gt; &amp; &lt;b&gt;</clipboard>"),
            std::string::npos);
  // The body: the first 4000 characters of its last 8192.
  const auto bodyAt = block.stableText.find("<window_body>") + 13;
  const auto bodyEnd = block.stableText.find("</window_body>");
  const std::string body = block.stableText.substr(bodyAt, bodyEnd - bodyAt);
  EXPECT_EQ(body.size(), 4000u);
  EXPECT_TRUE(body.starts_with(repeated("release notes parser ", 500).substr(10500 - 8192, 30)));
  EXPECT_EQ(block.gateSafeStableText.find("window_body"), std::string::npos);
  EXPECT_LT(block.stableText.find("window_title"), block.stableText.find("window_body"));
}

TEST(RuntimeContextBlockTest, TheRelevanceGateRejectsUnrelatedContext) {
  auto f = baseFields("schedule the quarterly budget review meeting");
  f.windowBodyText = "Lorem ipsum dolor sit amet";
  f.recentCodingInputs = {"cargo build --release", "fix lifetime errors"};
  f.fallbackSubjectHistory = AIEnhancementSubjectHistory{Clock::now(), {utterance("budget talk")}, nullptr, 0};
  const auto block = render(Context(f));
  EXPECT_EQ(block.metadata.relevanceRejectedFields,
            (std::vector<std::string>{"window_body(0.00)", "recent_coding_inputs(0.00)"}));
  EXPECT_EQ(block.stableText.find("window_body"), std::string::npos);
  // With no coding input left, the fallback history is shown in the volatile part.
  EXPECT_NE(block.volatileText.find("  <subject_history>\n        [tool history; time unknown] budget talk\n  </subject_history>"),
            std::string::npos);
  EXPECT_EQ(block.metadata.fieldSizes.back().back(), 'v');
}

TEST(RuntimeContextBlockTest, CaretMarkedFieldText) {
  auto f = baseFields();
  f.textBeforeCaret = repeated("a", 2000);
  f.textAfterCaret = repeated("b", 501);
  const auto block = render(Context(f));
  EXPECT_NE(block.stableText.find("<focused_field_text>\u2026" + repeated("a", 1400) + "\u27E8caret\u27E9" +
                                  repeated("b", 500) + "\u2026</focused_field_text>"),
            std::string::npos);
  EXPECT_EQ(B::caretMarkedFieldText("ab", std::nullopt), "ab\u27E8caret\u27E9");
}

TEST(RuntimeContextBlockTest, CodingInputsLoseTheirFirstEntriesUntilTheyFit) {
  auto f = baseFields("x");  // too few terms to judge: the gate lets the inputs through
  for (int i = 0; i < 7; ++i) f.recentCodingInputs.push_back(std::to_string(i) + repeated("c", 540));
  f.recentCodingInputs[6] = repeated("z", 700);
  const auto block = render(Context(f));
  // Six lines of 4 + 541 characters and one of 604 (cut to 600): only the last five fit 3200.
  const auto at = block.volatileText.find("<recent_coding_inputs>\n");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(block.volatileText.find("    1ccc"), std::string::npos);
  EXPECT_NE(block.volatileText.find("    2ccc"), std::string::npos);
  EXPECT_NE(block.volatileText.find("    " + repeated("z", 600) + "\n  </recent_coding_inputs>"), std::string::npos);
  // The cut input is not listed as rendered.
  EXPECT_EQ(block.renderedCodingInputs.size(), 4u);
  EXPECT_EQ(block.renderedCodingInputs.front(), f.recentCodingInputs[2]);
}

TEST(RuntimeContextBlockTest, SubjectHistoryLinesAndLabels) {
  const auto now = Clock::now();
  const auto day = std::chrono::hours(24);
  std::vector<AIEnhancementSubjectUtterance> said;
  for (int i = 0; i < 9; ++i) said.push_back(utterance("u" + std::to_string(i), now - 3 * day, {"id" + std::to_string(i)}));
  said[8] = utterance("a <b> line\nwith  two\n\nparts ", now - day, {"last"});
  said[7].isSuperseded = true;
  said[7].provenance = LearningTextProvenance{LearningTextProvenance::Source::transcription, true};
  auto f = baseFields();
  f.subjectHistory = AIEnhancementSubjectHistory{now, said, nullptr, 0};
  const auto block = render(Context(f));
  EXPECT_EQ(block.stableText.find("u2"), std::string::npos);  // the last six only
  EXPECT_NE(block.stableText.find("] u3"), std::string::npos);
  EXPECT_NE(block.stableText.find("[yesterday; "), std::string::npos);
  EXPECT_NE(block.stableText.find("] a &lt;b&gt; line with  two parts\n"), std::string::npos);
  EXPECT_NE(block.stableText.find("[3 days ago; "), std::string::npos);
  EXPECT_NE(block.stableText.find("Z] [superseded] [AI processed; unconfirmed] u7"), std::string::npos);
  EXPECT_EQ(block.metadata.subjectHistorySourceIDs, (std::vector<std::string>{"id3", "id4", "id5", "id6", "id7", "last"}));

  // A snapshot moves the history to its own block: this one shows none.
  auto snapshot = std::make_shared<ScriptedSnapshot>();
  f.subjectHistorySnapshot = SubjectHistorySnapshot{snapshot};
  EXPECT_EQ(render(Context(f)).stableText.find("subject_history"), std::string::npos);

  const struct {
    int days;
    const char* label;
  } kLabels[] = {{0, "today"}, {-2, "today"}, {1, "yesterday"}, {2, "2 days ago"}, {13, "13 days ago"}, {14, "2 weeks ago"},
                 {15, "2 weeks ago"}, {21, "3 weeks ago"}};
  for (const auto& c : kLabels) EXPECT_EQ(B::relativeDayLabel(now - c.days * day, now), c.label) << c.days;
  using S = LearningTextProvenance::Source;
  const struct {
    S source;
    bool ai;
    const char* marker;
  } kMarkers[] = {{S::rawTranscription, false, " [raw ASR]"},
                  {S::enhancedTranscription, false, " [AI processed; unconfirmed]"},
                  {S::transcription, false, ""},
                  {S::postInjectionEdit, false, " [observed edit; not confirmation]"},
                  {S::unknown, true, ""}};
  for (const auto& c : kMarkers) {
    auto u = utterance("text");
    u.provenance = LearningTextProvenance{c.source, c.ai};
    EXPECT_EQ(B::subjectHistoryLine(u, now), std::string("    [tool history; time unknown]") + c.marker + " text");
  }
  EXPECT_EQ(B::subjectHistoryLine(utterance(" \n "), now), "");
}

}  // namespace
}  // namespace parlix
