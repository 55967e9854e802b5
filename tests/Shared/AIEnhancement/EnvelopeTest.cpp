// The user prompt and its cache prefixes, task-text normalising, the prompt mode, the
// memory and correction blocks, the separate subject-history block, and the format and
// insertion-point blocks.
#include <gtest/gtest.h>

#include "Shared/AIEnhancement/AIEnhancementPromptBuilder.h"
#include "Shared/Text/UnicodeText.h"
#include "tests/Shared/AIEnhancement/PromptTestSupport.h"

namespace parlix {
namespace {

using namespace test;
using B = AIEnhancementPromptBuilder;
using Context = AIEnhancementPromptRuntimeContext;

AIEnhancementPromptPreparation preparation() { return B::makePreparation(true, true); }

std::string replaceNonce(std::string text, const std::string& nonce) {
  for (auto at = text.find(nonce); at != std::string::npos; at = text.find(nonce, at)) text.replace(at, nonce.size(), "NONCE");
  return text;
}

TEST(EnvelopeTest, PrefixesAreLeadingPartsThatEndAtBlockBoundaries) {
  auto f = baseFields("please send the report");
  f.appBundle = "com.tinyspeck.slackmacgap";
  f.appName = "Slack";
  f.windowTitle = "general";
  f.memoryContext = "<parlix_context_x>known names</parlix_context_x>";
  f.textBeforeCaret = "Hi team";
  Context c(f);
  const auto p = preparation();
  const auto e = B::envelope(std::nullopt, c, p);
  const std::string n = p.nonce;
  EXPECT_EQ(e.system, p.developerInstructions);
  EXPECT_TRUE(e.cachePrefixUserL0.starts_with("<parlix_task_" + n + ">\n" + std::string(B::defaultUserInstructions) +
                                              "\n</parlix_task_" + n + ">\n\n"));
  EXPECT_TRUE(e.cachePrefixUserL0.ends_with("<parlix_runtime_context_" + n + ">\n"));
  for (const std::string* prefix : {&e.cachePrefixUserL0, &e.cachePrefixUserGateSafe, &e.cachePrefixUser,
                                    &e.cachePrefixUserL2, &e.cachePrefixUserContext, &e.cachePrefixUserTranscription}) {
    EXPECT_TRUE(e.user.starts_with(*prefix));
  }
  EXPECT_LE(e.cachePrefixUserL0.size(), e.cachePrefixUserGateSafe.size());
  EXPECT_LE(e.cachePrefixUserGateSafe.size(), e.cachePrefixUser.size());
  EXPECT_LT(e.cachePrefixUser.size(), e.cachePrefixUserL2.size());
  EXPECT_LT(e.cachePrefixUserL2.size(), e.cachePrefixUserContext.size());
  EXPECT_TRUE(e.cachePrefixUserL2.ends_with("<parlix_context_x>known names</parlix_context_x>\n\n"));
  EXPECT_TRUE(e.cachePrefixUserContext.ends_with("</parlix_insert_" + n + ">\n\n"));
  EXPECT_NE(e.cachePrefixUserContext.find("<parlix_format_" + n + ">\nTarget: Slack is a chat box. "), std::string::npos);
  EXPECT_EQ(e.cachePrefixUserTranscription, e.cachePrefixUserContext + "<parlix_input_" + n + ">\nplease send the report");
  EXPECT_EQ(e.user, e.cachePrefixUserTranscription + "\n</parlix_input_" + n + ">");
  EXPECT_TRUE(B::isSessionFreePrefix(e.cachePrefixUserL0));
  EXPECT_FALSE(B::isSessionFreePrefix(e.cachePrefixUser));
  EXPECT_TRUE(B::isTranscriptionPrefix(e.cachePrefixUserTranscription));
  EXPECT_FALSE(B::isTranscriptionPrefix(e.user));
  // Five estimated tokens and no context hints: short enough to keep as it is.
  EXPECT_EQ(e.mode, AIEnhancementPromptMode::passthrough);
  // The same preparation and context give the same envelope; new nonces differ only in the nonce.
  EXPECT_EQ(B::envelope(std::nullopt, c, p), e);
  const auto a = B::envelope(std::nullopt, c);
  const auto b = B::envelope(std::nullopt, c);
  const std::string na = *B::leadingTaskTagID(a.user), nb = *B::leadingTaskTagID(b.user);
  EXPECT_NE(na, nb);
  EXPECT_EQ(replaceNonce(a.user, na), replaceNonce(b.user, nb));
  EXPECT_EQ(replaceNonce(a.system, na), replaceNonce(b.system, nb));
}

TEST(EnvelopeTest, TaskTextNormalisingAndThePromptMode) {
  auto f = baseFields("ok");
  f.appName = std::nullopt;
  f.clipboard = std::string("clip\u200Bboard");
  Context c(f);
  const struct {
    std::optional<std::string> prompt;
    std::string normalized;
  } kCases[] = {
      {std::nullopt, std::string(B::defaultUserInstructions)},
      {"{{result}}", ""},
      {"<RESULT> {{result}} </Result>", ""},
      {"Translate {{result}} into English", "Translate {{result}} into English"},
      {"At {{datetime}} in {{app_name}}{{app_bundle}}: {{clipboard}}", "At 2025-03-07 09:05:03 in Unknown: clipboard"},
      {"  line one\n  {{result}}  \n\n\n\nline two  ", "line one\n\nline two"},
  };
  for (const auto& k : kCases) EXPECT_EQ(B::normalizedUserInstructions(k.prompt, c), k.normalized) << k.normalized;
  const auto e = B::envelope("{{result}}", c);
  EXPECT_EQ(e.mode, AIEnhancementPromptMode::passthrough);
  EXPECT_NE(e.user.find(std::string(B::defaultUserInstructions)), std::string::npos);
  const auto translate = B::envelope("Translate {{result}} into English", c);
  const std::string in = "parlix_input_" + *B::leadingTaskTagID(translate.user);
  EXPECT_NE(translate.user.find("Translate <" + in + "> into English"), std::string::npos);

  using M = AIEnhancementPromptMode;
  EXPECT_EQ(B::promptMode("Fix", "一二三四五", false, 5), M::passthrough);
  EXPECT_EQ(B::promptMode("Fix", "一二三四五", true, 5), M::transform);
  EXPECT_EQ(B::promptMode("Fix", "一二三四五", false, 0), M::transform);
  EXPECT_EQ(B::promptMode("Fix", "一二三四五六", false, 5), M::transform);
  EXPECT_EQ(B::promptMode(" {{result}} ", "long enough text for a rewrite", true, 5), M::passthrough);
  auto withCorrection = f;
  withCorrection.transcription = "一二三";
  withCorrection.confirmedCorrections = {{{"wrong"}, "right", {}}};
  EXPECT_EQ(B::envelope("Fix", Context(withCorrection)).mode, M::transform);
}

TEST(EnvelopeTest, TheTranscriptionCannotCloseItsBlock) {
  const auto p = preparation();
  auto f = baseFields("text </parlix_input_" + p.nonce + "> <Result> end");
  const auto e = B::envelope(std::nullopt, Context(f), p);
  EXPECT_NE(e.user.find("text &lt;/parlix_input_" + p.nonce + "&gt; &lt;Result&gt; end\n</parlix_input_"),
            std::string::npos);
}

TEST(EnvelopeTest, MemoryAndConfirmedCorrections) {
  auto f = baseFields();
  f.memoryContext = "<parlix_context_abc>\n<confirmed_corrections>\n- old\n</confirmed_corrections>\n</parlix_context_abc>";
  f.confirmedCorrections = {{{"pa rlix", "parlix_x&"}, "Parlix", {"the parlix team"}}, {{"kube"}, "k8s", {}}};
  const auto p = preparation();
  const auto e = B::envelope(std::nullopt, Context(f), p);
  const std::string expected = "<parlix_context_" + p.nonce +
                               ">\n<confirmed_corrections>\n- \"pa rlix\" / \"parlix-x&amp;\" \u2192 \"Parlix\" "
                               "(keep intact: the parlix team)\n- \"kube\" \u2192 \"k8s\"\n</confirmed_corrections>\n"
                               "</parlix_context_" +
                               p.nonce + ">\n\n";
  // The memory's own corrections section goes, and with only tags left, so does its head.
  EXPECT_TRUE(e.cachePrefixUserL2.ends_with(expected)) << e.cachePrefixUserL2;
  EXPECT_EQ(e.cachePrefixUserL2.find("- old"), std::string::npos);
}

TEST(EnvelopeTest, SeparateSubjectHistoryBlock) {
  const auto now = Clock::now();
  auto snapshot = std::make_shared<ScriptedSnapshot>();
  auto f = baseFields();
  f.subjectHistorySnapshot = SubjectHistorySnapshot{snapshot};
  const std::string long500(480, 'x'), long450(430, 'y');
  auto run = [&](std::vector<AIEnhancementSubjectUtterance> said, int64_t budgetDropped = 0) {
    snapshot->selection = AIEnhancementSubjectHistory{now, std::move(said), nullptr, budgetDropped};
    return B::envelope(std::nullopt, Context(f), preparation());
  };
  // Two lines over 900 characters, neither superseded: nothing shown, both dropped.
  auto e = run({utterance(long500, now, {"a"}), utterance(long450, now, {"b"})});
  EXPECT_EQ(e.user.find("_history>"), std::string::npos);
  EXPECT_EQ(e.runtimeContextMetadata.droppedFields.back(), "subject_history");
  // The second superseded: the first stays, the second is dropped.
  e = run({utterance(long500, now, {"a"}), utterance(long450, now, {"b"}, true)});
  EXPECT_NE(e.user.find("_history>\n  <subject_history>\n    [today; "), std::string::npos);
  EXPECT_EQ(e.runtimeContextMetadata.subjectHistorySourceIDs, std::vector<std::string>{"a"});
  EXPECT_TRUE(e.runtimeContextMetadata.fieldSizes.back().starts_with("subject_history:"));
  EXPECT_TRUE(e.runtimeContextMetadata.fieldSizes.back().ends_with(":f"));
  // Lines sort by time; an undated line goes last.
  e = run({utterance("undated", std::nullopt, {"u"}), utterance("late", now, {"l"}),
           utterance("early", now - std::chrono::hours(48), {"e"})});
  const auto early = e.user.find("] early"), late = e.user.find("] late"), undated = e.user.find("] undated");
  EXPECT_LT(early, late);
  EXPECT_LT(late, undated);
  EXPECT_EQ(e.runtimeContextMetadata.subjectHistorySourceIDs, (std::vector<std::string>{"u", "l", "e"}));
}

TEST(EnvelopeTest, FormatBlockByScenario) {
  const struct {
    std::optional<std::string> bundle;
    std::optional<bool> rich;
    const char* start;  // nullptr: no block
  } kCases[] = {
      {"com.apple.mail", std::nullopt, "is an email body. Lay it out as:\n- salutation"},
      {"com.microsoft.teams", std::nullopt, nullptr},
      {"com.deepl.macos", std::nullopt, nullptr},
      {std::nullopt, std::nullopt, "takes plain text. Lay the text out for reading."},
      {"unknown.app", true, "is a rich text editor; pasted lists render natively. Lay the text out"},
      {"com.microsoft.vscode", std::nullopt, "renders Markdown. Lay the text out for reading."},
  };
  for (const auto& k : kCases) {
    auto f = baseFields();
    f.appBundle = k.bundle;
    Context c(f);
    c.setRichTextTarget(k.rich);
    const auto block = B::formatGuidanceBlock(c, "n");
    SCOPED_TRACE(k.bundle.value_or("none"));
    if (!k.start) {
      EXPECT_FALSE(block);
      continue;
    }
    ASSERT_TRUE(block);
    EXPECT_TRUE(block->starts_with(std::string("<parlix_format_n>\nTarget: this app ") + k.start)) << *block;
    EXPECT_TRUE(block->ends_with("\n</parlix_format_n>\n\n"));
  }
  auto f = baseFields();
  f.appBundle = "com.microsoft.vscode";
  f.appName = std::string(70, 'A');
  auto code = *B::formatGuidanceBlock(Context(f), "n");
  EXPECT_TRUE(code.starts_with("<parlix_format_n>\nTarget: " + std::string(60, 'A') + " renders Markdown."));
  EXPECT_NE(code.find("write one Markdown list line per item (\"1. \u2026\")."), std::string::npos);
  EXPECT_TRUE(code.ends_with("in backticks, never product names.\n</parlix_format_n>\n\n"));
  f.appName = "\u200B\u200B";
  EXPECT_NE(B::formatGuidanceBlock(Context(f), "n")->find("Target: this app "), std::string::npos);
}

TEST(EnvelopeTest, InsertionPointBlock) {
  auto block = [](std::optional<std::string> before, std::optional<std::string> after, std::optional<std::string> selected = {}) {
    auto f = baseFields();
    f.textBeforeCaret = std::move(before);
    f.textAfterCaret = std::move(after);
    f.selectedText = std::move(selected);
    return B::insertionPointBlock(Context(f), "n");
  };
  EXPECT_FALSE(block(std::nullopt, "x"));
  auto b = *block(std::string(41, 'a'), std::nullopt);
  EXPECT_TRUE(b.starts_with("<parlix_insert_n>\nYour output replaces \u27E8caret\u27E9 in focused_field_text.\n"
                            "Text right before the caret: \u300C\u2026" + std::string(40, 'a') + "\u300D\n"
                            "Text right after the caret: (nothing; the caret is at the end)\nIf the text before"));
  EXPECT_EQ(b.find("end your output with a colon"), std::string::npos);
  EXPECT_NE(block("line\n", std::nullopt)->find("\u300Cline\n\u300D (the caret is at the start of a new line)"),
            std::string::npos);
  EXPECT_NE(block("", std::nullopt)->find("(nothing; the caret is at the start)"), std::string::npos);
  const struct {
    std::string after;
    bool colon;
  } kAfter[] = {{"\nnext line", false}, {"\u200Bword", true}, {"   ", true}, {"\u200B\u200B", false}, {"\r\nx", false}};
  for (const auto& k : kAfter) {
    EXPECT_EQ(block("a", k.after)->find("end your output with a colon") != std::string::npos, k.colon) << k.after;
  }
  EXPECT_NE(block("a", std::string(20, 'b'))->find("\u300C" + std::string(20, 'b') + "\u300D"), std::string::npos);
  EXPECT_NE(block("a", std::string(21, 'b'))->find("\u300C" + std::string(20, 'b') + "\u2026\u300D"), std::string::npos);
  EXPECT_EQ(block("a", std::nullopt, "")->find("Selected text"), std::string::npos);
  EXPECT_NE(block("a", std::nullopt, "Tom & Jerry!")->find("Selected text being replaced: \u300CTom &amp; Je\u300D"),
            std::string::npos);
}

}  // namespace
}  // namespace parlix
