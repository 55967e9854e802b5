// The agent JSON value and the records of the subscription runtime contract.
#include "AgentRuntimeCore/AgentJSONValue.h"

#include <gtest/gtest.h>

#include "AgentRuntimeCore/SubscriptionAgentRuntime.h"
#include "Shared/Foundation/IoThreadPool.h"
#include "tests/Support/AsyncTestSupport.h"

namespace parlix {
namespace {

using Kind = AgentJSONValue::Kind;

TEST(AgentJSONValueTest, DecodesEachKindWithoutConvertingBetweenThem) {
  const struct {
    const char* text;
    AgentJSONValue expected;
  } kCases[] = {
      {"true", AgentJSONValue(true)},
      {"1", AgentJSONValue(1.0)},
      {"\"1\"", AgentJSONValue("1")},
      {"[]", AgentJSONValue(AgentJSONValue::Array{})},
      {"{}", AgentJSONValue(AgentJSONValue::Object{})},
      {"null", AgentJSONValue()},
      {"-2.5e1", AgentJSONValue(-25.0)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(AgentJSONValue::parse(c.text), c.expected);
  }
  EXPECT_FALSE(AgentJSONValue::parse("1").boolValue());
  EXPECT_FALSE(AgentJSONValue::parse("\"12\"").doubleValue());
  EXPECT_THROW(AgentJSONValue::parse("{\"a\":"), AgentJSONDecodingError);
  EXPECT_THROW(AgentJSONValue::parse("\"\xff\""), AgentJSONDecodingError);
}

TEST(AgentJSONValueTest, NestedValuesSurviveARoundTripAndObjectsIgnoreMemberOrder) {
  const auto value = AgentJSONValue::parse(R"({"a":{"b":{"c":[1,2.5,"x",null,false]}},"n":-7})");
  EXPECT_EQ(AgentJSONValue::parse(value.dump()), value);
  EXPECT_EQ(AgentJSONValue::parse(R"({"x":1,"y":2})"), AgentJSONValue::parse(R"({"y":2.0,"x":1})"));
  EXPECT_NE(AgentJSONValue::parse("[1,2]"), AgentJSONValue::parse("[2,1]"));
  EXPECT_EQ(AgentJSONValue(1.0).dump(), "1");
  EXPECT_EQ(AgentJSONValue(2.5).dump(), "2.5");
}

TEST(AgentJSONValueTest, IntValueTruncatesTowardZeroAndRefusesWhatDoesNotFit) {
  EXPECT_EQ(AgentJSONValue(401.0).intValue(), 401);
  EXPECT_EQ(AgentJSONValue(429.9).intValue(), 429);
  EXPECT_EQ(AgentJSONValue(-1.5).intValue(), -1);
  EXPECT_EQ(AgentJSONValue("401").intValue(), std::nullopt);
  EXPECT_EQ(AgentJSONValue(1e300).intValue(), std::nullopt);
}

TEST(AgentJSONValueTest, SubscriptFindsObjectMembersOnly) {
  const auto object = AgentJSONValue::parse(R"({"k":{"v":"s"}})");
  ASSERT_NE(object.find("k"), nullptr);
  EXPECT_EQ(*object.find("k")->stringAt("v"), "s");
  EXPECT_EQ(object.find("missing"), nullptr);
  EXPECT_EQ(AgentJSONValue::parse("[1]").find("0"), nullptr);
  EXPECT_EQ(AgentJSONValue::parse("{}").find("k"), nullptr);
}

TEST(AgentJSONValueTest, FirstHTTPStatusCodeSearchesDepthFirstForANumber) {
  const struct {
    const char* json;
    std::optional<int64_t> status;
  } kCases[] = {
      {R"({"httpStatusCode":429})", 429},
      {R"({"error":{"httpStatusCode":401}})", 401},
      {R"([null,{"httpStatusCode":500}])", 500},
      {R"({"httpStatusCode":"429"})", std::nullopt},
      {R"({"httpStatusCode":"429","inner":{"httpStatusCode":503.7}})", 503},
      {R"("httpStatusCode")", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(AgentJSONValue::parse(c.json).firstHTTPStatusCode(), c.status);
  }
}

TEST(SubscriptionRecordsTest, HandlesAreUniqueAndCopiesEqual) {
  const SubscriptionPrewarmHandle first;
  const SubscriptionPrewarmHandle second;
  EXPECT_NE(first, second);
  const SubscriptionPrewarmHandle copy = first;
  EXPECT_EQ(copy, first);
}

TEST(SubscriptionRecordsTest, EligibilityObjectsInOrderAndUnknownFieldsPass) {
  const struct {
    SubscriptionEligibilitySnapshot snapshot;
    std::optional<std::string> objection;
  } kCases[] = {
      {{true, std::nullopt, std::nullopt}, std::nullopt},
      {{false, false, false}, "cli_missing"},
      {{true, false, false}, "relogin_required"},
      {{true, true, false}, "model_removed"},
      {{true, true, true}, std::nullopt},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.snapshot.objection(), c.objection);
}

// A runtime that keeps the contract's shared answer for audio input.
class MinimalRuntime final : public SubscriptionAgentRuntime {
 public:
  awaitable<SubscriptionPrewarmHandle> beginEnhancementPrewarm(std::string, std::string, std::optional<std::string>,
                                                               std::optional<std::string>) override {
    co_return SubscriptionPrewarmHandle{};
  }
  awaitable<SubscriptionEligibilitySnapshot> refreshedEligibilitySnapshot(
      std::optional<std::string>, std::optional<SubscriptionPrewarmHandle>) override {
    co_return SubscriptionEligibilitySnapshot{};
  }
  awaitable<RefinexOutput> enhance(std::string, AIEnhancementPromptMessages, int64_t, std::optional<std::string>,
                                   std::optional<std::string>, std::optional<SubscriptionPrewarmHandle>,
                                   DraftCallback) override {
    co_return RefinexOutput{};
  }
  awaitable<void> discardEnhancementPrewarm(SubscriptionPrewarmHandle) override { co_return; }
};

TEST(SubscriptionRecordsTest, AudioInputIsRefusedUnlessARuntimeSaysOtherwise) {
  IoThreadPool pool(1);
  MinimalRuntime runtime;
  EXPECT_FALSE(test::await(pool, runtime.supportsAudioInput("any-model")));
}

}  // namespace
}  // namespace parlix
