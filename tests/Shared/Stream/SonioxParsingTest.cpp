// Soniox realtime messages and speaker runs.
#include <string>

#include <gtest/gtest.h>

#include "Shared/Foundation/SharedError.h"
#include "Shared/Stream/SonioxResponseParser.h"
#include "Shared/Stream/SonioxSpeakerRunAccumulator.h"

namespace parlix {
namespace {

using Parsed = SonioxResponseParser::Parsed;
using Token = SonioxResponseParser::Token;

TEST(SonioxResponseParserTest, MarkersAreFlagsNotTokens) {
  const struct {
    const char* name;
    const char* json;
    bool end, fin;
    std::size_t tokens;
  } kCases[] = {
      {"fin", R"({"tokens":[{"text":"<fin>","is_final":true}],"finished":true})", true, true, 0},
      {"end", R"({"tokens":[{"text":"<end>","is_final":true}]})", true, false, 0},
      {"marker after words", R"({"tokens":[{"text":"Hi"},{"text":"<end>"}]})", true, false, 1},
      {"marker text with blank is a word", R"({"tokens":[{"text":" <end>"}]})", false, false, 1},
      {"token without text dropped", R"({"tokens":[{"is_final":true},{"text":"a"}]})", false, false, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto parsed = SonioxResponseParser::parse(c.json);
    EXPECT_EQ(parsed.hasEndMarker, c.end);
    EXPECT_EQ(parsed.hasFinMarker, c.fin);
    EXPECT_EQ(parsed.tokens.size(), c.tokens);
  }
  EXPECT_EQ(SonioxResponseParser::parse(kCases[0].json).finished, true);
}

TEST(SonioxResponseParserTest, ReadsTokensCountersAndErrorFields) {
  const auto parsed = SonioxResponseParser::parse(R"({
      "tokens": [{"text": " world", "is_final": true, "confidence": 0.93, "start_ms": 120, "end_ms": 480,
                  "speaker": 2},
                 {"text": "Hi", "speaker": "A"}],
      "error_code": 402, "error_message": "no funds", "error_type": "billing", "error": "e", "message": "m",
      "audio_final_proc_ms": 1200, "total_audio_proc_ms": 1500, "audio_total_proc_ms": 9, "extra": [1]})");
  Parsed expected;
  expected.tokens = {Token{" world", true, 0.93, 120, 480, "2"}, Token{"Hi", false, {}, {}, {}, "A"}};
  expected.finalAudioProcMs = 1200;
  expected.totalAudioProcMs = 1500;
  expected.errorCode = 402;
  expected.errorMessage = "no funds";
  expected.errorType = "billing";
  expected.error = "e";
  expected.message = "m";
  EXPECT_EQ(parsed, expected);

  const auto both = SonioxResponseParser::parse(R"({"final_audio_proc_ms": 7, "audio_final_proc_ms": 1200})");
  EXPECT_EQ(both.finalAudioProcMs, 7);
  EXPECT_EQ(SonioxResponseParser::parse("{}"), Parsed{});
}

TEST(SonioxResponseParserTest, NumbersThatAreNotWholeInt64ValuesAreDropped) {
  const auto parsed = SonioxResponseParser::parse(
      R"({"tokens":[{"text":"a","start_ms":1e30,"end_ms":12.5},{"text":"b","start_ms":18446744073709551615,
          "end_ms":40.0,"speaker":3.0}],"final_audio_proc_ms":-1e300,"error_code":9223372036854775807})");
  ASSERT_EQ(parsed.tokens.size(), 2u);
  EXPECT_EQ(parsed.tokens[0].startMs, std::nullopt);
  EXPECT_EQ(parsed.tokens[0].endMs, std::nullopt);
  EXPECT_EQ(parsed.tokens[1].startMs, std::nullopt);
  EXPECT_EQ(parsed.tokens[1].endMs, 40);
  EXPECT_EQ(parsed.tokens[1].speaker, "3");
  EXPECT_EQ(parsed.finalAudioProcMs, std::nullopt);
  EXPECT_EQ(parsed.errorCode, INT64_MAX);
}

TEST(SonioxResponseParserTest, RejectsWhatIsNotAMessageObject) {
  const struct {
    const char *name, *json;
  } kCases[] = {
      {"array", "[]"},
      {"malformed", R"({"tokens": [)"},
      {"boolean speaker", R"({"tokens":[{"text":"a","speaker":true}]})"},
      {"fractional speaker", R"({"tokens":[{"text":"a","speaker":1.5}]})"},
      {"string time", R"({"tokens":[{"text":"a","start_ms":"12"}]})"},
      {"tokens not array", R"({"tokens":{}})"},
      {"finished as number", R"({"finished":1})"},
      {"text as number", R"({"tokens":[{"text":5}]})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(SonioxResponseParser::parse(c.json), SharedError);
  }
  try {
    SonioxResponseParser::parse(R"({"tokens":[{"text":"a","speaker":true}]})");
  } catch (const SharedError& e) {
    EXPECT_NE(e.message().find("speaker is neither String nor Int"), std::string::npos);
  }
}

TEST(SonioxSpeakerRunAccumulatorTest, GroupsConsecutiveTextBySpeaker) {
  SonioxSpeakerRunAccumulator runs;
  runs.append("Hi", "1", 0, 400);
  runs.append(" there", "1", 400, 800);
  runs.append("Yes", "2", 900, 1100);
  runs.append("!", "2", std::nullopt, std::nullopt);
  using Run = SonioxSpeakerRunAccumulator::Run;
  EXPECT_EQ(runs.runs(), (std::vector<Run>{{"1", "Hi there", 0, 800}, {"2", "Yes!", 900, 1100}}));
  EXPECT_TRUE(runs.hasLabeledSpeaker());
  runs.reset();
  EXPECT_TRUE(runs.runs().empty());
}

TEST(SonioxSpeakerRunAccumulatorTest, UnlabelledTextFormsItsOwnRuns) {
  SonioxSpeakerRunAccumulator runs;
  runs.append("a", std::nullopt, 0, 100);
  runs.append("b", std::nullopt, 100, 200);
  EXPECT_FALSE(runs.hasLabeledSpeaker());
  runs.append("c", "1", 200, 300);
  runs.append("d", std::nullopt, 300, 400);
  ASSERT_EQ(runs.runs().size(), 3u);
  EXPECT_EQ(runs.runs()[0].text, "ab");
  EXPECT_EQ(runs.runs()[0].endMs, 200);
  EXPECT_EQ(runs.runs()[2].text, "d");
}

}  // namespace
}  // namespace parlix
