// The orchestrator's wire records: stream request, route request and answer, result event.
#include <cmath>

#include <gtest/gtest.h>

#include "Shared/Foundation/CodableHelpers.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/Wire/ResultEvent.h"
#include "Shared/Wire/RouteReq.h"
#include "Shared/Wire/StartStreamReq.h"
#include "tests/Shared/ASR/GoldenFile.h"

namespace parlix {
namespace {

TEST(StartStreamReqTest, GoldenRequestRoundTripsByteForByte) {
  const std::string text = test::readFile(PARLIX_GOLDEN_DIR "/start_stream_req.json");
  const auto request = CodableHelpers::decode<StartStreamReq>(text);
  EXPECT_EQ(test::goldenText(nlohmann::json(request)), text);
  EXPECT_EQ(request.engineConfigs->at("parlix_cloud").parlixCloudPurpose, ParlixCloudPurpose::background);
  EXPECT_EQ(CodableHelpers::decode<StartStreamReq>(CodableHelpers::encode(request)), request);
}

TEST(StartStreamReqTest, WritesOnlyWhatIsPresent) {
  EXPECT_EQ(CodableHelpers::encode(StartStreamReq{.streamId = "s", .sampleRate = 16000}),
            R"({"sample_rate":16000,"stream_id":"s"})");
  EXPECT_EQ(CodableHelpers::encode(StartStreamReq{.streamId = "s", .sampleRate = 16000, .aiEnhancement = false}),
            R"({"ai_enhancement":false,"sample_rate":16000,"stream_id":"s"})");
  EXPECT_EQ(CodableHelpers::encode(StartStreamReq{.streamId = "s",
                                                  .sampleRate = 1,
                                                  .selectedEngines = std::vector<std::string>{},
                                                  .engineConfigs = std::map<std::string, EngineStreamConfig>{}}),
            R"({"engine_configs":{},"sample_rate":1,"selected_engines":[],"stream_id":"s"})");
}

TEST(StartStreamReqTest, DecodingRequiresStreamIdAndSampleRate) {
  EXPECT_THROW(CodableHelpers::decode<StartStreamReq>(R"({"stream_id":"s"})"), SharedError);
  EXPECT_THROW(CodableHelpers::decode<StartStreamReq>(R"({"stream_id":"s","sample_rate":"16000"})"), SharedError);
  EXPECT_THROW(CodableHelpers::decode<StartStreamReq>(R"({"stream_id":"s","sample_rate":1,"engine_configs":[]})"),
               SharedError);
  EXPECT_EQ(CodableHelpers::decode<StartStreamReq>(R"({"stream_id":"s","sample_rate":1,"engine_hint":null})")
                .engineHint,
            std::nullopt);
}

TEST(RouteRespTest, ActionsDecodeOnlyExactRawValues) {
  EXPECT_EQ(CodableHelpers::decode<RouteResp>(R"({"action":"translate"})").action, RouteResp::Action::translate);
  for (const char* bad : {R"({"action":"Translate"})", R"({"action":"INSERT"})", R"({"action":"paste"})", "{}"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(CodableHelpers::decode<RouteResp>(bad), SharedError);
  }
  EXPECT_EQ(CodableHelpers::encode(RouteReq{"你好"}), R"({"text":"你好"})");
  EXPECT_THROW(CodableHelpers::decode<RouteReq>("{}"), SharedError);
}

TEST(ResultEventTest, LogLineHoldsOnlyPresentMembers) {
  const ResultEvent e{.stage = ResultEvent::Stage::promotePartialToFinal,
                      .streamId = "a/b",
                      .engine = "speech_analyzer",
                      .textLength = 12,
                      .isFinal = true,
                      .isPromoted = true};
  const std::string line = e.jsonString();
  EXPECT_EQ(line, R"({"engine":"speech_analyzer","isFinal":true,"isPromoted":true,"stage":"promotePartialToFinal",)"
                  R"("streamId":"a/b","textLength":12})");
  EXPECT_EQ(CodableHelpers::decode<ResultEvent>(line), e);

  ResultEvent timed = e;
  timed.durationMs = 12.5;
  EXPECT_NE(timed.jsonString().find(R"("durationMs":12.5)"), std::string::npos);
  timed.durationMs = std::nan("");
  EXPECT_EQ(timed.jsonString(), "{}");
  timed.durationMs = INFINITY;
  EXPECT_EQ(timed.jsonString(), "{}");
  ResultEvent badText = e;
  badText.streamId = "\xFF";
  EXPECT_EQ(badText.jsonString(), "{}");
}

TEST(ResultEventTest, DecodingRequiresItsFiveMembers) {
  EXPECT_THROW(CodableHelpers::decode<ResultEvent>(R"({"stage":"finalSelected","streamId":"s","isFinal":true,
                                                      "isPromoted":false})"),
               SharedError);
  EXPECT_THROW(CodableHelpers::decode<ResultEvent>(R"({"stage":"final","streamId":"s","textLength":1,"isFinal":true,
                                                      "isPromoted":false})"),
               SharedError);
}

}  // namespace
}  // namespace parlix
