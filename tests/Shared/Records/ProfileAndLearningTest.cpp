// Profile usage snapshot moves and JSON; learning-text provenance and selection.
#include <gtest/gtest.h>

#include "RecordFixtures.h"
#include "Shared/Foundation/JsonFields.h"
#include "Shared/Records/LearningTextProvenance.h"
#include "Shared/Records/SessionProfileUsageSnapshot.h"
#include "Shared/Records/SessionRecord.h"

namespace parlix {
namespace {

using S = SessionProfileUsageSnapshot::Status;
using Field = SessionProfileUsageSnapshot::Field;
using Source = LearningTextProvenance::Source;
using test::json;

SessionProfileUsageSnapshot snapshot(S aboutMe, S myStyle) {
  return {Field(aboutMe, "confirmed", Scenario::mail, "I am Ada", std::nullopt),
          Field(myStyle, "manual", Scenario::mail, "be brief", 3)};
}

AIEnhancementPromptMessages request(const std::string& user) { return {"system", user, {}, {}, {}}; }

const char* kBothBlocks = "task\n<style_directives>\nshort</style_directives><about_me>Ada</about_me>";
const char* kStyleOnly = "<style_directives>short</style_directives><about_me>   </about_me>";

TEST(SessionProfileUsageSnapshotTest, RequestsDecideEachFieldByItsTag) {
  const struct {
    const char* name;
    S before;
    const char* user;
    S aboutMe, myStyle;
  } kCases[] = {
      {"no block", S::available, "plain text", S::omitted, S::omitted},
      {"no block after provided", S::provided, "plain text", S::omitted, S::omitted},
      {"no block after outputNotUsed", S::outputNotUsed, "plain text", S::omitted, S::omitted},
      {"both blocks", S::available, kBothBlocks, S::provided, S::provided},
      {"style only (blank about-me)", S::available, kStyleOnly, S::omitted, S::provided},
      {"producer status stays", S::missing, kBothBlocks, S::missing, S::missing},
      {"omitted is final", S::omitted, kBothBlocks, S::omitted, S::omitted},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto before = snapshot(c.before, c.before);
    const auto after = before.recordingRequest(request(c.user));
    EXPECT_EQ(after.aboutMe.status, c.aboutMe);
    EXPECT_EQ(after.myStyle.status, c.myStyle);
    EXPECT_EQ(after.myStyle.ruleCount(), 3);  // only the status moves
    EXPECT_EQ(before, snapshot(c.before, c.before));
  }
}

TEST(SessionProfileUsageSnapshotTest, FinishingSettlesAvailableAndProvided) {
  const auto s = snapshot(S::available, S::provided);
  EXPECT_EQ(s.finishing(true).aboutMe.status, S::notRequested);
  EXPECT_EQ(s.finishing(true).myStyle.status, S::provided);
  EXPECT_EQ(s.finishing(false).myStyle.status, S::outputNotUsed);
  EXPECT_EQ(s.finishing(true).recordingRequest(request(kBothBlocks)).aboutMe.status, S::notRequested);

  const SessionProfileUsageSnapshot missing(S::missing, Scenario::code);
  EXPECT_EQ(missing.recordingRequest(request(kBothBlocks)), missing);
  EXPECT_EQ(missing.finishing(true), missing);
  EXPECT_EQ(missing.finishing(false), missing);
}

TEST(SessionProfileUsageSnapshotTest, VersionIsTheTextsSha256) {
  const Field a(S::available, std::nullopt, std::nullopt, "abc", std::nullopt);
  EXPECT_EQ(a.version(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Field(S::available, {}, {}, "abc", {}).version(), a.version());
  EXPECT_NE(Field(S::available, {}, {}, "abd", {}).version(), a.version());
  EXPECT_EQ(Field(S::available, {}, {}, "", {}).version(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_FALSE(Field(S::available, {}, {}, std::nullopt, {}).version());
}

TEST(SessionProfileUsageSnapshotTest, JsonIsStrictAboutStatusAndScenario) {
  const Field statusOnly(S::notRecorded, {}, {}, std::nullopt, {});
  EXPECT_EQ(json(statusOnly), json::parse(R"({"status":"notRecorded"})"));
  const auto provided = test::decodeText<Field>(R"({"status":"provided","extra":1})");
  EXPECT_EQ(provided, Field(S::provided, {}, {}, std::nullopt, {}));
  const auto full = snapshot(S::available, S::omitted);
  EXPECT_EQ(test::roundTrip(full), full);
  EXPECT_EQ(json(full)["aboutMe"]["scenario"], "mail");

  EXPECT_THROW(test::decodeText<Field>(R"({"source":"auto"})"), SharedError);
  EXPECT_THROW(test::decodeText<Field>(R"({"status":"Provided"})"), UnknownRawValueError);
  EXPECT_THROW(test::decodeText<Field>(R"({"status":"provided","scenario":"chat"})"), UnknownRawValueError);
  EXPECT_THROW(test::decodeText<Field>(R"({"status":"provided","ruleCount":"3"})"), SharedError);
  EXPECT_THROW(test::decodeText<SessionProfileUsageSnapshot>(R"({"aboutMe":{"status":"missing"}})"), SharedError);
}

TEST(LearningTextProvenanceTest, UnknownSourceTextReadsAsUnknown) {
  EXPECT_EQ(test::decodeText<LearningTextProvenance>(R"({"source":"edited","aiEnhancementRecorded":true})"),
            (LearningTextProvenance{Source::unknown, true}));
  const LearningTextProvenance p{Source::postInjectionEdit, false};
  EXPECT_EQ(test::roundTrip(p), p);
  EXPECT_THROW(test::decodeText<LearningTextProvenance>(R"({"source":1,"aiEnhancementRecorded":true})"), SharedError);
  EXPECT_THROW(test::decodeText<LearningTextProvenance>(R"({"source":"unknown"})"), SharedError);
}

// A record whose resulting text was observed in a fragment field after injection.
SessionRecord observed(std::string transcription, std::string observedText,
                       PostInjectionObservation::Mode mode = PostInjectionObservation::Mode::fragment,
                       PostInjectionObservation::Status status = PostInjectionObservation::Status::edited,
                       std::optional<std::string> bundle = std::nullopt) {
  auto f = test::minimalFields();
  f.transcription = transcription;
  PostInjectionObservation o;
  o.mode = mode;
  o.status = status;
  o.injectedText = transcription;
  o.expectedText = transcription;
  o.observedText = std::move(observedText);
  o.targetBundleIdentifier = std::move(bundle);
  f.postInjectionObservation = o;
  return SessionRecord(f);
}

TEST(LearningTextSelectionTest, TakesALearnableEditOfTheInjectedText) {
  const struct {
    const char* name;
    SessionRecord record;
    std::optional<std::string> finalText;
  } kCases[] = {
      {"word corrected", observed("I use parlex daily\r\n", "I use Parlix daily"), "I use Parlix daily"},
      {"text removed", observed("hello", " \n "), ""},
      {"full mode", observed("I use parlex daily", "I use Parlix daily", PostInjectionObservation::Mode::full),
       std::nullopt},
      {"unchanged status", observed("I use parlex daily", "I use Parlix daily", PostInjectionObservation::Mode::fragment,
                                    PostInjectionObservation::Status::unchanged),
       std::nullopt},
      {"nothing changed", observed("hello", "hello\n"), std::nullopt},
      {"recipient placeholder", observed("hi", "发送给 Bob\nhi", PostInjectionObservation::Mode::fragment,
                                         PostInjectionObservation::Status::edited, "com.ss.lark"),
       std::nullopt},
      {"rewrite, not a correction", observed("please send the report today", "no thanks"), std::nullopt},
      {"nine separate edits", observed("a b c d e f g h i", "A B C D E F G H I"), std::nullopt},
      {"case change only", observed("hello world", "Hello world"), std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.record.finalUserText(), c.finalText);
  }

  // An observation of another text than this session's is ignored.
  auto f = observed("hello", "help").fields();
  f.transcription = "goodbye";
  EXPECT_FALSE(SessionRecord(f).finalUserText());
}

TEST(LearningTextSelectionTest, PicksTheFirstUsableTextInOrder) {
  auto withTexts = [](std::optional<std::string> transcription, std::optional<std::string> enhanced,
                      std::optional<std::string> raw, std::optional<std::string> aiModel) {
    auto f = test::minimalFields();
    f.transcription = std::move(transcription);
    f.enhancedTranscription = std::move(enhanced);
    f.rawTranscription = std::move(raw);
    f.aiModel = std::move(aiModel);
    return SessionRecord(f);
  };
  const std::string brokenEnvelope = R"({"text": "unterminated)";
  const struct {
    const char* name;
    SessionRecord record;
    std::optional<LearningTextSelection> selection;
  } kCases[] = {
      {"trimmed transcription", withTexts("  hello  ", {}, {}, {}),
       LearningTextSelection{"hello", {Source::transcription, false}}},
      {"rewrite before raw", withTexts({}, "Hi", "hi", {}),
       LearningTextSelection{"Hi", {Source::enhancedTranscription, true}}},
      {"broken envelope, model named", withTexts({}, brokenEnvelope, "raw", "gpt"),
       LearningTextSelection{"raw", {Source::rawTranscription, true}}},
      {"broken envelope, no model", withTexts({}, brokenEnvelope, "raw", " "),
       LearningTextSelection{"raw", {Source::rawTranscription, false}}},
      {"nothing usable", withTexts(" ", {}, "\n", {}), std::nullopt},
      {"edit before every candidate", observed("hello", "  "),
       LearningTextSelection{"", {Source::postInjectionEdit, false}}},
      {"unchanged observation falls back", observed("hello", "help", PostInjectionObservation::Mode::full),
       LearningTextSelection{"hello", {Source::transcription, false}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.record.preferredLearningTextSelection(), c.selection);
    EXPECT_EQ(c.record.preferredLearningText(),
              c.selection ? std::optional<std::string>(c.selection->text) : std::nullopt);
  }
}

TEST(LearningTextSelectionTest, SafeAITextTrimsOrGivesNothing) {
  EXPECT_EQ(SessionRecord::safeAIText(std::nullopt), std::nullopt);
  EXPECT_EQ(SessionRecord::safeAIText(" \n\t"), std::nullopt);
  EXPECT_EQ(SessionRecord::safeAIText("\n  inner text \r\n"), "inner text");
  EXPECT_EQ(SessionRecord::safeAIText(R"({"text": 1})"), R"({"text": 1})");  // no envelope test
}

}  // namespace
}  // namespace parlix
