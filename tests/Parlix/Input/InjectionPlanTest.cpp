// The injection records and the plan: derived result statuses, chunking and pacing of
// typed text, insertion plans in UTF-16 units, and the rules that pick a strategy.
#include "Parlix/Input/InjectionPlan.h"

#include <gtest/gtest.h>

#include "Parlix/Input/AXTextInsertionPlan.h"
#include "Parlix/Input/PastePolicy.h"
#include "Parlix/Input/TextInjectionResult.h"

namespace parlix {
namespace {

using E = InjectionExecutionStrategy;

TEST(InjectionRecordsTest, AResultDerivesItsStatusAndVerification) {
  auto failed = TextInjectionResult::make({.success = false, .text = "x"});
  EXPECT_EQ(failed.resultStatus, InjectionResultStatus::failed);
  EXPECT_FALSE(failed.contentVerified);
  auto copied = TextInjectionResult::make({.success = true, .text = "x", .usedStrategy = InjectionStrategy::clipboard});
  EXPECT_EQ(copied.resultStatus, InjectionResultStatus::copiedToClipboard);
  EXPECT_TRUE(succeededForHistory(copied.resultStatus));
  auto sent = TextInjectionResult::make({.success = true, .text = "x"});
  EXPECT_EQ(sent.resultStatus, InjectionResultStatus::sentUnverified);

  auto verified = TextInjectionResult::make({.success = true, .text = "x", .resultStatus = InjectionResultStatus::verifiedCorrect});
  EXPECT_TRUE(verified.contentVerified);
  EXPECT_TRUE(verified.verified()) << "an unchecked caret counts as confirmed";
  verified.caretVerified = false;
  EXPECT_FALSE(verified.verified());
}

TEST(InjectionRecordsTest, TheTwoSharedConfigsDifferInRetriesAndFocusOnly) {
  TextInjectionConfig completion = TextInjectionConfig::inputCompletion();
  EXPECT_NE(completion, TextInjectionConfig::defaultConfig());
  completion.maxRetries = 2;
  completion.retryDelayMs = 200;
  completion.requiresFocusedTarget = false;
  EXPECT_EQ(completion, TextInjectionConfig::defaultConfig());
}

TEST(InjectionRecordsTest, TypingChunksKeepCharactersWholeAndPaceByCharacters) {
  const RemoteTypingProfile citrix = RemoteTypingProfile::citrixDefault();
  auto chunks = citrix.chunks(std::string(40, 'a'));
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].size(), 16u);
  EXPECT_EQ(chunks[2].size(), 8u);
  // A family emoji is seven scalars, eleven UTF-16 units: it stays whole.
  const std::string family = "👨‍👩‍👧‍👦";
  chunks = citrix.chunks("abcdefghij" + family);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[1], family);
  EXPECT_TRUE(citrix.chunks("").empty());

  RemoteTypingProfile twelve{0, 12, 0, 20, 4000};
  EXPECT_EQ(twelve.delayAfterChunkMs(""), 12);
  EXPECT_EQ(citrix.delayAfterChunkMs("ab\n"), 96);
}

TEST(InjectionRecordsTest, AnInsertionPlanReplacesTheSelectionInUtf16Units) {
  auto plan = AXTextInsertionPlan::make("Hello world", {6, 5}, "there");
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->expectedValue, "Hello there");
  EXPECT_EQ(plan->expectedCaret, (AXTextSelectionRange{11, 0}));
  // Astral characters move the caret two units each; the selection counts units too.
  plan = AXTextInsertionPlan::make("😀 ok", {3, 0}, "🎉🎉");
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->expectedValue, "😀 🎉🎉ok");
  EXPECT_EQ(plan->expectedCaret, (AXTextSelectionRange{7, 0}));
  EXPECT_FALSE(AXTextInsertionPlan::make("Hello", {3, 3}, "x"));
  EXPECT_FALSE(AXTextInsertionPlan::make("Hello", {-1, 0}, "x"));
}

TEST(InjectionPlanTest, TheFirstMatchingRuleDecides) {
  TextInjectionConfig dictation;
  TextInjectionConfig unicode;
  unicode.strategy = InjectionStrategy::unicodeKeystroke;
  TextInjectionConfig clip;
  clip.strategy = InjectionStrategy::clipboard;
  TextInjectionConfig script;
  script.strategy = InjectionStrategy::appleScript;
  TextInjectionConfig focused = TextInjectionConfig::inputCompletion();
  focused.strategy = InjectionStrategy::unicodeKeystroke;
  const auto citrix = InjectionTargetClass::remoteDesktop(RemoteDisplayType::citrix);
  const struct {
    const char* name;
    std::string text;
    TextInjectionConfig config;
    InjectionTargetClass target;
    InjectionPlan plan;
  } kCases[] = {
      {"focus required beats a request", "hi", focused, citrix, {E::clipboardPaste(InjectionStrategy::commandV), "focused_target_command_v"}},
      {"unicode into Citrix is not paced", "hi", unicode, citrix, {E::typedUnicode(RemoteTypingProfile::localControlled()), "requested_unicode"}},
      {"clipboard request", "hi", clip, InjectionTargetClass::nativeAX(true), {E::clipboardOnly(), "requested_clipboard"}},
      {"verifiable native", "hi", dictation, InjectionTargetClass::nativeAX(true), {E::axWriteThenVerify(), "native_ax_verifiable"}},
      {"unverifiable native", "hi", dictation, InjectionTargetClass::nativeAX(false),
       {E::clipboardPaste(InjectionStrategy::commandV), "native_ax_unverifiable"}},
      {"Citrix", "hi", dictation, citrix, {E::remoteClipboardThenSlowTyping(RemoteTypingProfile::citrixDefault()), "remote_citrix"}},
      {"other remote", "hi", dictation, InjectionTargetClass::remoteDesktop(RemoteDisplayType::vnc),
       {E::clipboardPaste(InjectionStrategy::commandV), "remote_desktop_clipboard"}},
      {"AppleScript into a web target", "hi", script, InjectionTargetClass::webOrElectron(),
       {E::clipboardPaste(InjectionStrategy::commandV), "web_or_electron"}},
      {"AppleScript into an unknown target", "hi", script, InjectionTargetClass::unknown(),
       {E::clipboardPaste(InjectionStrategy::appleScript), "requested_applescript_unknown"}},
      {"80 characters", std::string(80, 'a'), dictation, InjectionTargetClass::unknown(),
       {E::clipboardPaste(InjectionStrategy::commandV), "unknown_clipboard_default"}},
      {"81 characters", std::string(81, 'a'), dictation, InjectionTargetClass::unknown(),
       {E::clipboardPaste(InjectionStrategy::commandV), "unknown_long_text"}},
      {"two lines", "line\nline", dictation, InjectionTargetClass::unknown(),
       {E::clipboardPaste(InjectionStrategy::commandV), "unknown_multiline"}},
      {"one kana", "ok か", dictation, InjectionTargetClass::unknown(), {E::clipboardPaste(InjectionStrategy::commandV), "unknown_cjk"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(makeInjectionPlan(c.text, c.config, c.target), c.plan);
  }
  EXPECT_EQ(E::remoteClipboardThenSlowTyping(RemoteTypingProfile::citrixDefault()).label(), "remoteClipboardThenSlowTyping");
  EXPECT_EQ(E::typedUnicode(RemoteTypingProfile::localControlled()).mappedStrategy(), InjectionStrategy::unicodeKeystroke);
  EXPECT_EQ(E::clipboardPaste(InjectionStrategy::appleScript).label(), "appleScript");
}

TEST(InjectionPlanTest, ThePastePolicyFollowsPlanClassAndFocus) {
  TextInjectionConfig dictation;
  dictation.clipboardRestoreDelayMs = 0;  // the default's 800 applies
  TextInjectionConfig deferred;
  deferred.deferVerification = true;
  const auto web = InjectionTargetClass::webOrElectron();
  using K = PastePolicyMode::Kind;
  EXPECT_EQ(pasteVerificationPolicy(dictation, web, false), (PastePolicyMode{K::restoreLater, 0, false, 5000}));
  EXPECT_EQ(pasteVerificationPolicy(TextInjectionConfig::inputCompletion(), web, false), (PastePolicyMode{K::restoreFocused, 0, false, 800}));
  EXPECT_EQ(pasteVerificationPolicy(deferred, web, true), (PastePolicyMode{K::deferredVerification, 650, false, 5000}));
  EXPECT_EQ(pasteVerificationPolicy(dictation, web, true), (PastePolicyMode{K::inlineVerification, 650, true, 800}));
  EXPECT_EQ(pasteVerificationPolicy(TextInjectionConfig::inputCompletion(), InjectionTargetClass::nativeAX(true), true),
            (PastePolicyMode{K::inlineVerification, 180, false, 800}));

  EXPECT_EQ(prePasteFocusDecision(true, 5, 5), PrePasteFocusDecision::proceed);
  EXPECT_EQ(prePasteFocusDecision(true, std::nullopt, 5), PrePasteFocusDecision::focusChanged);
  EXPECT_EQ(prePasteFocusDecision(false, std::nullopt, 5), PrePasteFocusDecision::proceed);
  EXPECT_EQ(prePasteFocusDecision(false, 4, 5), PrePasteFocusDecision::frontmostChanged);
}

}  // namespace
}  // namespace parlix
