// Intent routing, the maintenance forwards, warm-up, keep-alive and the test calls.
#include <fstream>

#include <gtest/gtest.h>

#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/LoggingBootstrap.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/Wire/RouteReq.h"
#include "tests/Nexilo/NexiloTestSupport.h"
#include "tests/Support/TestSupport.h"

namespace parlix::test {
namespace {

using namespace std::chrono_literals;

TEST_F(NexiloTest, RouteAnswersTheActionOfTheClassifiedIntent) {
  makeConnectedNexilo();
  const struct {
    std::string text;
    const char* action;
  } kCases[] = {
      {"/deploy staging", "command"},   {"请翻译这段话", "translate"}, {"Search the docs", "search"},
      {"帮我润色", "optimize"},         {"search and translate", "search"}, {"", "insert"},
      {"just words", "insert"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const std::string request = nlohmann::json{{"text", c.text}}.dump();
    const auto answer = answerOf<std::optional<Data>>(
        [&](Reply<std::optional<Data>> r) { nexilo->route(dataFrom(request), std::move(r)); });
    ASSERT_TRUE(answer.value());
    EXPECT_EQ(nlohmann::json::parse(textOf(*answer.value())), (nlohmann::json{{"action", c.action}}));
  }
  const auto bad = answerOf<std::optional<Data>>(
      [&](Reply<std::optional<Data>> r) { nexilo->route(dataFrom("{}"), std::move(r)); });
  ASSERT_TRUE(bad.error);
  EXPECT_EQ(bad.error->code, 5002);
  EXPECT_FALSE(bad.value());
}

TEST_F(NexiloTest, FinalizeAndHealthResetAreForwardedAndTympanErrorsPassedOnUnchanged) {
  makeConnectedNexilo();
  const auto finalized = answerOf<>([&](Reply<> r) {
    nexilo->sendFinalizeWithStreamId("0123456789-full-stream-id", "soniox", std::move(r));
  });
  EXPECT_TRUE(finalized.answered && !finalized.error);
  EXPECT_EQ(tympan().log(), std::vector<std::string>{"sendFinalize:0123456789-full-stream-id,soniox"});

  const ErrorObject unknownEngine{"com.tovan.parlix.shared", 3001, "Engine unavailable: nope", "", ""};
  tympan().setMaintenanceError(unknownEngine);
  const auto reset = answerOf<>([&](Reply<> r) { nexilo->resetEngineHealth("nope", std::move(r)); });
  ASSERT_TRUE(reset.error);
  EXPECT_EQ(*reset.error, unknownEngine);
}

TEST_F(NexiloTest, FinalizeWithoutTympanFailsWithTheReadinessError) {
  tympan().setAnswerStatus(false);
  makeConnectedNexilo();
  const auto began = std::chrono::steady_clock::now();
  const auto answer = answerOf<>([&](Reply<> r) { nexilo->sendFinalizeWithStreamId("s", "soniox", std::move(r)); });
  ASSERT_TRUE(answer.error);
  EXPECT_EQ(answer.error->code, 1003);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
  EXPECT_TRUE(tympan().log().empty());
}

TEST_F(NexiloTest, WarmupPreloadsTheSelectionAndToleratesAFailingPreload) {
  makeConnectedNexilo();
  auto none = answerOf<>([&](Reply<> r) { nexilo->warmupEnginesWithReply(std::move(r)); });
  EXPECT_TRUE(none.answered && !none.error);
  auto some = answerOf<>([&](Reply<> r) {
    nexilo->warmupEngines(std::vector<std::string>{"qwen_asr_swift_streaming"}, std::move(r));
  });
  EXPECT_TRUE(some.answered && !some.error);
  EXPECT_EQ(tympan().log(), (std::vector<std::string>{"preload:none", "preload:[qwen_asr_swift_streaming]"}));

  tympan().setMaintenanceError(SharedError::asrModelNotFound("qwen").nsError());
  auto failing = answerOf<>([&](Reply<> r) { nexilo->warmupEnginesWithReply(std::move(r)); });
  EXPECT_TRUE(failing.answered && !failing.error);
}

TEST_F(NexiloTest, PingAndTestCallsAnswerAtOnce) {
  tympan().setAnswerStatus(false);  // the keep-alive poke is never waited for
  makeNexilo();
  EXPECT_TRUE(answerOf<>([&](Reply<> r) { nexilo->pingWithReply(std::move(r)); }, 100ms).answered);
  EXPECT_TRUE(answerOf<>([&](Reply<> r) { nexilo->testString("hi", std::move(r)); }, 100ms).answered);
  const auto size = answerOf<std::int64_t>([&](Reply<std::int64_t> r) { nexilo->testData(Data(3200), std::move(r)); });
  EXPECT_EQ(size.value(), 3200);
}

// The stream request carries keys and context texts: the log gets ids, engines and sizes.
TEST_F(NexiloTest, StreamRequestIsLoggedAsASummaryWithoutSecrets) {
  LoggingBootstrap::configureIfNeeded();
  makeConnectedNexilo();
  ASSERT_FALSE(start("s-logged", {{"selected_engines", {"deepgram"}},
                                  {"engine_configs", {{"deepgram", {{"apiKey", "sk-very-secret-key"}}}}}})
                   .error);
  LoggingBootstrap::flushLogs();
  std::string all;
  for (const auto& file : std::filesystem::directory_iterator(LoggingBootstrap::logsDirectory())) {
    std::ifstream in(file.path());
    all += std::string(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_NE(all.find("s-logged"), std::string::npos);
  EXPECT_NE(all.find("engineConfigs=[deepgram]"), std::string::npos);
  EXPECT_EQ(all.find("sk-very-secret-key"), std::string::npos);
}

}  // namespace
}  // namespace parlix::test
