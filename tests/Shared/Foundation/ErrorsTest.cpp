// SharedError codes and texts, the error-object form, and UserFacingError mapping.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Shared/Foundation/SharedError.h"
#include "Shared/Foundation/UserFacingError.h"

namespace parlix {
namespace {

using A = UserFacingError::Action;
using D = UserFacingError::SettingsDestination;
using K = UserFacingError::Kind;

TEST(SharedErrorTest, CodesAndDescriptions) {
  const struct {
    SharedError error;
    int code;
    const char* description;
  } kCases[] = {
      {SharedError::xpcConnectionFailed("x"), 1001, "Failed to connect to XPC service: x"},
      {SharedError::xpcTimeout(), 1004, "XPC service call timed out"},
      {SharedError::streamNotFound(""), 2001, "Stream not found: "},
      {SharedError::audioBufferOverflow(), 3003, "Audio buffer overflow - data loss detected"},
      {SharedError::asrEngineQuotaExceeded("Deepgram"), 4006, "Deepgram 配额已用尽"},
      {SharedError::asrEngineAuthFailed("Soniox", "bad"), 4007, "Soniox API Key 无效: bad"},
      {SharedError::asrEngineStorageLimitReached("E"), 4009, "E 云端暂存文件已达上限"},
      {SharedError::decodingFailed("AsrResult: x"), 5002, "Decoding failed: AsrResult: x"},
      {SharedError::aiRateLimited("OpenAI", "gpt"), 7002, "OpenAI/gpt 请求频率超限"},
      {SharedError::aiModelNotAvailable("P", "M"), 7005, "P 当前不提供模型 M"},
      {SharedError::aiModelNotResident(), 7007, "Local model is not resident (reason=model_not_resident)"},
      {SharedError::unknown("u"), 9999, "Unknown error: u"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(c.error.errorDescription(), c.description);
    EXPECT_STREQ(c.error.what(), c.description);
  }
}

TEST(SharedErrorTest, ErrorObjectAlwaysHoldsAllThreeTexts) {
  const auto plain = SharedError::streamNotFound("s1").nsError();
  EXPECT_EQ(plain.domain, "com.tovan.parlix.shared");
  EXPECT_EQ(plain.code, 2001);
  EXPECT_EQ(plain.localizedDescription, "Stream not found: s1");
  EXPECT_EQ(plain.failureReason, "");
  EXPECT_EQ(plain.recoverySuggestion, "");
  const auto rich = SharedError::asrPermissionDenied("mic").nsError();
  EXPECT_EQ(rich.failureReason, "Speech recognition permission not granted in System Settings");
  EXPECT_FALSE(SharedError::asrPermissionDenied("mic").isRecoverable());

  nlohmann::json j = rich;
  EXPECT_EQ(j.get<ErrorObject>(), rich);
  EXPECT_THROW(nlohmann::json({{"code", 1}}).get<ErrorObject>(), SharedError);
}

TEST(SharedErrorTest, ModelNotResidentIsRecognisedByDomainAndCode) {
  EXPECT_TRUE(SharedError::isModelNotResident(std::make_exception_ptr(SharedError::aiModelNotResident())));
  EXPECT_TRUE(SharedError::isModelNotResident(
      std::make_exception_ptr(RemoteError(ErrorObject{"com.tovan.parlix.shared", 7007, "x", "", ""}))));
  EXPECT_FALSE(SharedError::isModelNotResident(ErrorObject{"com.tovan.parlix.shared", 7006, "x", "", ""}));
  EXPECT_FALSE(SharedError::isModelNotResident(ErrorObject{"other", 7007, "x", "", ""}));
  EXPECT_FALSE(SharedError::isModelNotResident(std::make_exception_ptr(std::runtime_error("7007"))));
}

TEST(SharedErrorTest, AnyThrownErrorBecomesOneErrorObjectForm) {
  EXPECT_EQ(toErrorObject(std::make_exception_ptr(std::runtime_error("boom"))).code, 9999);
  EXPECT_EQ(toErrorObject(std::make_exception_ptr(std::runtime_error("boom"))).localizedDescription,
            "Unknown error: boom");
  const ErrorObject foreign{"parlix.ipc", 4099, "invalid", "", ""};
  EXPECT_EQ(toErrorObject(std::make_exception_ptr(RemoteError(foreign))), foreign);
}

TEST(UserFacingErrorTest, MappingFromSharedError) {
  const auto auth = UserFacingError::from(SharedError::asrEngineAuthFailed("Deepgram", "whatever"));
  EXPECT_EQ(auth.message, "Deepgram 的 API Key 无效，请更新");
  EXPECT_EQ(auth.kind, K::apiKeyInvalid);
  EXPECT_FALSE(auth.isRecoverable);
  EXPECT_EQ(auth.actions, std::vector<A>{A::openSettings(D::apiKeys)});
  EXPECT_EQ(auth.localizationArguments, std::vector<std::string>{"Deepgram"});

  const auto unknown = UserFacingError::from(SharedError::unknown("raw text"));
  EXPECT_EQ(unknown.message, "raw text");
  EXPECT_FALSE(unknown.shouldLocalizeMessage);
  EXPECT_EQ(unknown.kind, K::unknown);

  const auto storage = UserFacingError::from(SharedError::asrEngineStorageLimitReached("Soniox"));
  EXPECT_EQ(storage.kind, K::generic);
  EXPECT_EQ(storage.localizationFormat, "%@ 云端暂存文件已达上限，应用会自动清理后重试");

  const auto ai = UserFacingError::from(SharedError::aiModelNotAvailable("P", "M"));
  EXPECT_EQ(ai.message, "P 当前不提供模型 M，请重新选择。");
  EXPECT_EQ(ai.kind, K::aiModelUnavailable);
  EXPECT_TRUE(ai.showsInMenuBar);
}

TEST(UserFacingErrorTest, FreeTextClassificationOrderAndCase) {
  const struct {
    const char* message;
    const char* title;
    K kind;
  } kCases[] = {
      {"Request TIMEOUT after 3s", "处理超时", K::processingTimeout},
      {"注入 超时", "文本注入失败", K::injectionFailed},
      {"permission timeout", "缺少权限", K::permissionRequired},
      {"transcribing stopped", "转写中断", K::transcriptionInterrupted},
      {"something else", "出现错误", K::generic},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.message);
    const auto e = UserFacingError::fromRawMessage(c.message);
    EXPECT_EQ(e.title, c.title);
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.message, c.message);
    EXPECT_FALSE(e.shouldLocalizeMessage);
  }
  EXPECT_TRUE(UserFacingError::fromLocalizableMessage("x").shouldLocalizeMessage);
  EXPECT_FALSE(UserFacingError::fromRawMessage("inject failed").showsInMenuBar);
}

TEST(UserFacingErrorTest, KindFollowsTitleAndActionsHaveLabels) {
  EXPECT_EQ(UserFacingError("云端暂存已满", "m", {}, true, true).kind, K::generic);
  EXPECT_EQ(UserFacingError("AI 模型不可用", "m", {}, true, true).kind, K::aiModelUnavailable);
  EXPECT_EQ(UserFacingError::kindFromRawValue("aiKeyInvalid"), K::aiKeyInvalid);
  EXPECT_EQ(UserFacingError::kindFromRawValue("AIKeyInvalid"), std::nullopt);
  EXPECT_EQ(A::openSettings(D::engines).label(), "引擎");
  EXPECT_EQ(A::retry().systemImage(), "arrow.clockwise");
  EXPECT_FALSE(A::openSettings(D::engines) == A::openSettings(D::apiKeys));
}

}  // namespace
}  // namespace parlix
