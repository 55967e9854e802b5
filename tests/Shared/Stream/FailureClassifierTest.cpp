// Classification of cloud recognition failures.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Shared/Stream/CloudASRFailureClassifier.h"

namespace parlix {
namespace {

using Kind = CloudASRFailureKind;

TEST(CloudASRFailureClassifierTest, HttpRepliesFollowTheRuleOrder) {
  const struct {
    const char* name;
    EngineType engine;
    int64_t status;
    std::string body;
    Kind kind;
    std::string message;
  } kCases[] = {
      {"5xx hides the body", EngineType::deepgram, 500, "", Kind::transient,
       "Deepgram 服务暂不可用（HTTP 500），请稍后重试"},
      {"4xx shows the trimmed body", EngineType::deepgram, 404, "  Not Found\n", Kind::transient,
       "Deepgram 验证失败（HTTP 404）：Not Found"},
      {"4xx without body", EngineType::deepgram, 404, " \n ", Kind::transient, "Deepgram 验证失败（HTTP 404）"},
      {"soniox storage", EngineType::soniox, 400, "Maximum FILE COUNT reached", Kind::storedResourceLimit,
       "Soniox 云端暂存文件/转写记录已达上限，需清理后重试"},
      {"storage words only for soniox", EngineType::deepgram, 400, "file count", Kind::transient,
       "Deepgram 验证失败（HTTP 400）：file count"},
      {"402", EngineType::groq, 402, "", Kind::quotaExceeded, "Groq 额度已用尽，请检查订阅或切换引擎"},
      {"429 mentioning billing", EngineType::groq, 429, "see Billing", Kind::quotaExceeded,
       "Groq 额度已用尽，请检查订阅或切换引擎"},
      {"429", EngineType::elevenLabs, 429, "", Kind::rateLimited, "ElevenLabs 请求频率超限，请稍后重试或切换引擎"},
      {"503 with rpm", EngineType::openRouter, 503, "over RPM", Kind::rateLimited,
       "OpenRouter 请求频率超限，请稍后重试或切换引擎"},
      {"401 saying rate limit", EngineType::deepgram, 401, "rate limit hit", Kind::rateLimited,
       "Deepgram 请求频率超限，请稍后重试或切换引擎"},
      {"401", EngineType::elevenLabs, 401, "", Kind::authFailed, "ElevenLabs API Key 无效或权限不足，请在设置中更新"},
      {"500 with 401 in body", EngineType::parlixCloud, 500, "upstream 401", Kind::authFailed,
       "Parlix Cloud API Key 无效或权限不足，请在设置中更新"},
      {"analyser name", EngineType::speechAnalyzer, 503, "", Kind::transient,
       "Apple 语音分析器 服务暂不可用（HTTP 503），请稍后重试"},
      {"negative status below 500", EngineType::deepgram, -1, "", Kind::transient, "Deepgram 验证失败（HTTP -1）"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto result = CloudASRFailureClassifier::classifyHTTP(c.engine, c.status, c.body);
    EXPECT_EQ(result.kind, c.kind);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(result.sharedError.has_value(), c.kind != Kind::transient);
  }
}

TEST(CloudASRFailureClassifierTest, SharedErrorsNameTheProviderAndReason) {
  auto r = CloudASRFailureClassifier::classifyHTTP(EngineType::elevenLabs, 401, "");
  EXPECT_EQ(r.sharedError, SharedError::asrEngineAuthFailed("ElevenLabs", "API Key 无效或权限不足"));
  r = CloudASRFailureClassifier::classifyHTTP(EngineType::elevenLabs, 401, "  Invalid API Key for Workspace \n");
  EXPECT_EQ(r.sharedError, SharedError::asrEngineAuthFailed("ElevenLabs", "Invalid API Key for Workspace"));
  r = CloudASRFailureClassifier::classifyHTTP(EngineType::soniox, 400, "pending transcriptions limit");
  EXPECT_EQ(r.sharedError, SharedError::asrEngineStorageLimitReached("Soniox"));
  r = CloudASRFailureClassifier::classifyHTTP(EngineType::groq, 402, "");
  EXPECT_EQ(r.sharedError, SharedError::asrEngineQuotaExceeded("Groq"));
  r = CloudASRFailureClassifier::classifyHTTP(EngineType::groq, 429, "");
  EXPECT_EQ(r.sharedError, SharedError::asrEngineRateLimited("Groq"));
}

TEST(CloudASRFailureClassifierTest, DetailIsCutAt160Characters) {
  std::string body;
  for (int i = 0; i < 200; ++i) body += "错";
  const auto transient = CloudASRFailureClassifier::classifyHTTP(EngineType::deepgram, 400, " " + body);
  std::string expected = "Deepgram 验证失败（HTTP 400）：";
  for (int i = 0; i < 160; ++i) expected += "错";
  EXPECT_EQ(transient.message, expected);
  const auto auth = CloudASRFailureClassifier::classifyHTTP(EngineType::deepgram, 403, body);
  EXPECT_EQ(auth.sharedError->reason(), expected.substr(expected.size() - 160 * 3));
}

TEST(CloudASRFailureClassifierTest, SonioxErrorCodesAreReadAsStatuses) {
  const struct {
    const char* name;
    const char* code;
    const char* message;
    Kind kind;
    const char* text;
  } kCases[] = {
      {"402 with blanks", " 402 \n", "", Kind::quotaExceeded, "Soniox 额度已用尽，请检查订阅或切换引擎"},
      {"letters", "abc", "", Kind::transient, "Soniox 当前不可用：未知错误"},
      {"plus sign", "+429", "", Kind::rateLimited, "Soniox 请求频率超限，请稍后重试或切换引擎"},
      {"two signs", "+-429", "", Kind::transient, "Soniox 当前不可用：未知错误"},
      {"overflow", "99999999999999999999", " boom ", Kind::transient, "Soniox 当前不可用：boom"},
      {"5xx", "503", "x", Kind::transient, "Soniox 服务暂不可用（HTTP 503），请稍后重试"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto result = CloudASRFailureClassifier::classifySonioxErrorCode(c.code, c.message);
    EXPECT_EQ(result.kind, c.kind);
    EXPECT_EQ(result.message, c.text);
  }
}

TEST(CloudASRFailureClassifierTest, TextAloneClassifiesOnlyListedWords) {
  EXPECT_EQ(CloudASRFailureClassifier::classifyText(EngineType::groq, "connection reset by peer"), std::nullopt);
  for (const char* text : {"Quota exceeded", "QUOTA EXCEEDED"}) {
    const auto result = CloudASRFailureClassifier::classifyText(EngineType::groq, text);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, Kind::quotaExceeded);
    EXPECT_EQ(result->message, "Groq 额度已用尽，请检查订阅或切换引擎");
  }
  EXPECT_EQ(CloudASRFailureClassifier::classifyText(EngineType::deepgram, "Forbidden")->kind, Kind::authFailed);
}

TEST(CloudASRFailureKindTest, RawValuesAreTheCaseNames) {
  EXPECT_EQ(CloudASRFailureKinds::fromRawValue("storedResourceLimit"), Kind::storedResourceLimit);
  EXPECT_EQ(CloudASRFailureKinds::fromRawValue("transient "), std::nullopt);
  EXPECT_EQ(CloudASRFailureKinds::rawValue(Kind::authFailed), "authFailed");
}

}  // namespace
}  // namespace parlix
