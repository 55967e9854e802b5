// The runtime context: live subject-history selection, re-selection, anchoring, removal of
// subject history, and the records around it.
#include <gtest/gtest.h>

#include <regex>

#include "Shared/AIEnhancement/AIEnhancementPromptBuilder.h"
#include "tests/Shared/AIEnhancement/PromptTestSupport.h"

namespace parlix {
namespace {

using namespace test;
using Context = AIEnhancementPromptRuntimeContext;

AIEnhancementSubjectHistory history(int utterances, std::shared_ptr<SubjectHistorySourceBinding> binding = nullptr) {
  AIEnhancementSubjectHistory h{Clock::now(), {}, std::move(binding), 0};
  for (int i = 0; i < utterances; ++i) h.utterances.push_back(utterance("said " + std::to_string(i)));
  return h;
}

TEST(RuntimeContextTest, LiveContextsDropGivenHistoriesAndCountWhatWasGiven) {
  auto f = baseFields();
  f.usesLiveSubjectHistory = true;
  f.subjectHistory = history(4);
  f.fallbackSubjectHistory = history(2);
  const Context live(f);
  EXPECT_FALSE(live.subjectHistory());
  EXPECT_FALSE(live.fallbackSubjectHistory());
  EXPECT_EQ(live.subjectHistoryDiagnostics(),
            (std::map<std::string, std::string>{{"candidate_count", "4"}, {"candidate_budget_dropped", "0"},
                                                {"selected_count", "0"}, {"unreplayable_count", "0"}}));

  f.usesLiveSubjectHistory = false;
  Context given(f);
  EXPECT_EQ(given.subjectHistory(), f.subjectHistory);
  given.setTranscription("something else");
  EXPECT_EQ(given.subjectHistory(), f.subjectHistory);
  EXPECT_EQ(given.fallbackSubjectHistory(), f.fallbackSubjectHistory);
  EXPECT_EQ(given.subjectHistoryDiagnostics().at("selected_count"), "4");
}

TEST(RuntimeContextTest, LiveSelectionFollowsTheTranscriptionUnlessAnchored) {
  auto snapshot = std::make_shared<ScriptedSnapshot>();
  snapshot->selection = history(2);
  snapshot->invalidation = "source_changed";
  auto f = baseFields("first words");
  f.usesLiveSubjectHistory = true;
  f.subjectHistorySnapshot = SubjectHistorySnapshot{snapshot};
  f.recentCodingInputs = {"git status", "run the first tests"};
  Context c(f);
  EXPECT_EQ(c.subjectHistory(), snapshot->selection);
  EXPECT_EQ(c.subjectHistoryDiagnostics().at("selected_count"), "2");
  EXPECT_EQ(c.subjectHistoryDiagnostics().at("candidate_count"), "3");
  EXPECT_EQ(c.subjectHistoryDiagnostics().at("skip_reason"), "source_changed");
  ASSERT_EQ(snapshot->askedToolHistories.size(), 1u);
  EXPECT_EQ(snapshot->askedToolHistories[0], f.recentCodingInputs);  // what the prompt would show

  c.setTranscription("first words");
  EXPECT_EQ(snapshot->askedTexts.size(), 1u);
  c.setTranscription("other words");
  EXPECT_EQ(snapshot->askedTexts.back(), "other words");

  f.prefixAnchorTranscription = "partial";
  Context anchored(f);
  const auto asked = snapshot->askedTexts.size();
  EXPECT_EQ(snapshot->askedTexts.back(), "partial");
  anchored.setTranscription("final");
  EXPECT_EQ(snapshot->askedTexts.size(), asked);
}

TEST(RuntimeContextTest, AnchoredSelectionsHoldUntilTheFinalTextLosesTheContext) {
  auto f = baseFields("final");
  EXPECT_TRUE(Context(f).anchoredSelectionHolds("anything"));
  f.prefixAnchorTranscription = "deploy the staging cluster tonight";
  f.windowBodyText = "Staging cluster deploy checklist for tonight";
  EXPECT_TRUE(Context(f).anchoredSelectionHolds("deploy the staging cluster tonight please"));
  EXPECT_FALSE(Context(f).anchoredSelectionHolds("order pizza with salad everyone"));
  // A window body below the threshold for both texts decides nothing.
  f.windowBodyText = "unrelated recipe notes";
  EXPECT_TRUE(Context(f).anchoredSelectionHolds("order pizza with salad everyone"));

  auto snapshot = std::make_shared<ScriptedSnapshot>();
  snapshot->selection = history(1);
  snapshot->stillRelated = false;
  f.subjectHistorySnapshot = SubjectHistorySnapshot{snapshot};
  f.windowBodyText.reset();
  EXPECT_FALSE(Context(f).anchoredSelectionHolds("anything"));
}

TEST(RuntimeContextTest, RemovingSubjectHistoryKeepsEverythingElse) {
  auto binding = std::make_shared<SubjectHistorySourceBinding>();
  auto f = baseFields();
  f.focusedFieldText = "field";
  f.memoryContext = "memory";
  f.confirmedCorrections = {{{"wrong"}, "right", {}}};
  f.subjectHistory = history(2, binding);
  f.fallbackSubjectHistory = history(1, binding);
  Context c(f);
  c.setShortTextSkipThreshold(9);
  c.setRichTextTarget(true);
  EXPECT_EQ(c.subjectHistorySourceBindings().size(), 1u);
  const Context removed = c.removingSubjectHistory("source_changed");
  EXPECT_EQ(removed.transcription(), c.transcription());
  EXPECT_EQ(removed.focusedFieldText(), "field");
  EXPECT_EQ(removed.memoryContext(), "memory");
  EXPECT_EQ(removed.confirmedCorrections(), f.confirmedCorrections);
  EXPECT_EQ(removed.shortTextSkipThreshold(), 9);
  EXPECT_EQ(removed.richTextTarget(), true);
  EXPECT_FALSE(removed.subjectHistory() || removed.fallbackSubjectHistory() || removed.subjectHistorySnapshot());
  EXPECT_TRUE(removed.subjectHistorySourceBindings().empty());
  EXPECT_EQ(removed.subjectHistoryDiagnostics().at("skip_reason"), "source_changed");
  EXPECT_EQ(removed.subjectHistoryDiagnostics().at("selected_count"), "2");
  EXPECT_EQ(removed.removingSubjectHistory("memory_access_changed").subjectHistoryDiagnostics().at("skip_reason"),
            "memory_access_changed");
  EXPECT_TRUE(Context(baseFields()).subjectHistorySourceBindings().empty());
}

TEST(RuntimeContextTest, ASemanticSelectionAppliesOnlyToTheContextItWasMadeFor) {
  auto snapshot = std::make_shared<ScriptedSnapshot>();
  auto f = baseFields("the transcription");
  f.subjectHistorySnapshot = SubjectHistorySnapshot{snapshot};
  f.windowTitle = "Inbox";
  Context c(f);
  const auto chosen = history(3);
  c.setSubjectHistorySelection(SubjectHistorySemanticSelection{SubjectHistorySemanticRequest::of(c), chosen});
  EXPECT_EQ(c.resolvedSubjectHistory(), chosen);
  c.setTranscription("changed");
  snapshot->selection = history(1);
  EXPECT_EQ(c.resolvedSubjectHistory(), snapshot->selection);
}

TEST(RuntimeContextTest, RecordsAndTheCaptureTime) {
  EXPECT_EQ(AIEnhancementRuntimeContextMetadata::make(true, -5, {}, -2, {}, {}, {}, {}).chars, 0);
  AIEnhancementPromptEnvelope fields;
  fields.cachePrefixUser = "U";
  fields.cachePrefixUserL2 = "L2";
  auto envelope = AIEnhancementPromptEnvelope::make(fields);
  EXPECT_EQ(envelope.cachePrefixUserGateSafe, "U");
  EXPECT_EQ(envelope.cachePrefixUserContext, "L2");
  fields.cachePrefixUserGateSafe = " ";
  fields.cachePrefixUserContext = " ";
  envelope = AIEnhancementPromptEnvelope::make(fields);
  EXPECT_EQ(envelope.cachePrefixUserGateSafe, " ");
  EXPECT_EQ(envelope.cachePrefixUserContext, " ");
  EXPECT_TRUE(std::regex_match(Context::currentDatetime(), std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")));
}

}  // namespace
}  // namespace parlix
