// The ElevenLabs subscription: decoding the response, the quota tests and messages, and
// the HTTP call against a loopback fake.
#include <gtest/gtest.h>

#include "Platform/Net/EndpointPolicy.h"
#include "Platform/Net/HttpClient.h"
#include "Shared/CloudASR/ElevenLabsSubscriptionInfo.h"
#include "Shared/Foundation/SharedError.h"
#include "tests/Support/TestSupport.h"
#include "tests/fakes/FakeServer.h"

namespace parlix {
namespace {

using Info = ElevenLabsSubscriptionInfo;

std::optional<SharedError> decodeError(std::string_view body) {
  try {
    Info::decode(body);
  } catch (const SharedError& e) {
    return e;
  }
  return std::nullopt;
}

TEST(ElevenLabsSubscriptionInfoTest, DecodesCountsByTheIntegerRule) {
  EXPECT_EQ(Info::decode(R"({"tier":"creator","character_count":9600,"character_limit":10000,
                             "next_character_count_reset_unix":1767225600})"),
            Info("creator", 9600, 10000, 1767225600));
  EXPECT_EQ(Info::decode(R"({"character_count":"123","character_limit":12.9,"tier":5,
                             "next_character_count_reset_unix":"soon"})"),
            Info(std::nullopt, 123, 12, std::nullopt));
  EXPECT_EQ(Info::decode(R"({"character_count":"-7","character_limit":"+10"})"), Info(std::nullopt, -7, 10, std::nullopt));

  const SharedError missing =
      SharedError::decodingFailed("ElevenLabs subscription response missing character_count/character_limit");
  const struct {
    const char* name;
    const char* body;
  } kUnreadable[] = {
      {"no limit", R"({"character_count":1})"},
      {"string with a fraction", R"({"character_count":"1.5","character_limit":10})"},
      {"string with blanks", R"({"character_count":" 1","character_limit":10})"},
      {"two signs", R"({"character_count":"+-1","character_limit":10})"},
      {"beyond 64 bits", R"({"character_count":"9223372036854775808","character_limit":10})"},
      {"a Boolean", R"({"character_count":true,"character_limit":10})"},
      {"not an object", R"([1,2])"},
  };
  for (const auto& c : kUnreadable) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeError(c.body), missing);
  }
  EXPECT_THROW(Info::decode("not json"), nlohmann::json::parse_error);
}

TEST(ElevenLabsSubscriptionInfoTest, QuotaTestsAndMessages) {
  const struct {
    int64_t count;
    int64_t limit;
    bool exhausted;
    bool nearly;
    std::optional<int64_t> remaining;
    const char* nearlyMessage;
  } kCases[] = {
      {9600, 10000, false, true, 400, "ElevenLabs 额度几乎用尽，剩余 400 / 10000，本次识别可能失败"},
      {9500, 10000, false, false, 500, "ElevenLabs 额度几乎用尽，剩余 500 / 10000，本次识别可能失败"},
      {10000, 10000, true, false, 0, "ElevenLabs 额度几乎用尽，剩余 0 / 10000，本次识别可能失败"},
      {12000, 10000, true, false, 0, "ElevenLabs 额度几乎用尽，剩余 0 / 10000，本次识别可能失败"},
      {50, 0, false, false, std::nullopt, "ElevenLabs 额度几乎用尽，剩余 0 / 0，本次识别可能失败"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.count);
    const Info info(std::nullopt, c.count, c.limit, std::nullopt);
    EXPECT_EQ(info.isCharacterQuotaExhausted(), c.exhausted);
    EXPECT_EQ(info.isCharacterQuotaNearlyExhausted(), c.nearly);
    EXPECT_EQ(info.remainingCharacterQuota(), c.remaining);
    EXPECT_EQ(info.quotaNearlyExhaustedMessage("ElevenLabs"), c.nearlyMessage);
  }
  EXPECT_TRUE(Info(std::nullopt, 9000, 10000, std::nullopt).isCharacterQuotaNearlyExhausted(1001));

  const Info noReset(std::nullopt, 10, 10, std::nullopt);
  EXPECT_EQ(noReset.quotaExhaustedMessage("ElevenLabs"), "ElevenLabs STT 额度已用尽");
  EXPECT_FALSE(noReset.nextResetDate());
  const Info withReset(std::nullopt, 10, 10, 1767225600);
  EXPECT_EQ(withReset.nextResetDate()->time_since_epoch(), std::chrono::seconds(1767225600));
  const auto description = withReset.nextResetDescription();
  ASSERT_TRUE(description);
  EXPECT_NE(description->find("2026"), std::string::npos);
  EXPECT_EQ(withReset.quotaExhaustedMessage("ElevenLabs"), "ElevenLabs STT 额度已用尽，下次重置：" + *description);
}

TEST(ElevenLabsSubscriptionInfoTest, FetchesTheSubscriptionWithTheKeyAndClassifiesRefusals) {
  asio::io_context io;
  fakes::FakeServer server;
  ASSERT_TRUE(platform::EndpointPolicy::setOverride("elevenlabs-api", server.httpUrl("")));
  server.onHttp("GET", "/v1/user/subscription", [](const fakes::FakeRequest& request) {
    const auto key = request.header("xi-api-key").value_or("");
    if (key == "good") return fakes::FakeReply::json(200, {{"tier", "free"}, {"character_count", 10}, {"character_limit", 10000}});
    if (key == "busy") return fakes::FakeReply::json(429, {{"detail", "too many requests"}});
    return fakes::FakeReply::json(401, {{"detail", {{"status", "invalid_api_key"}}}});
  });
  platform::HttpClient client(io.get_executor());
  EXPECT_EQ(test::runSync(io, Info::fetch(client, "good")), Info("free", 10, 10000, std::nullopt));
  const auto failureOf = [&](const std::string& key) -> std::optional<SharedError> {
    try {
      test::runSync(io, Info::fetch(client, key));
    } catch (const SharedError& e) {
      return e;
    }
    return std::nullopt;
  };
  const auto unauthorised = failureOf("wrong");
  ASSERT_TRUE(unauthorised);
  EXPECT_EQ(unauthorised->errorCase(), SharedError::Case::asrEngineAuthFailed);
  EXPECT_EQ(failureOf("busy")->errorCase(), SharedError::Case::asrEngineRateLimited);
}

}  // namespace
}  // namespace parlix
