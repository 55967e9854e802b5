// CloudTympan: API-key checks per provider, and the ElevenLabs quota read from the
// account's subscription, with the realtime handshake when the quota cannot be read.
#include <fmt/format.h>

#include <chrono>

#include "Parlix/Speech/CloudTympan.h"
#include "Shared/CloudASR/ElevenLabsSubscriptionInfo.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

using platform::HttpRequest;

// The key-check request of an engine: path and header; nullopt for engines without one.
std::optional<HttpRequest> keyCheckRequest(ASREngine engine, const std::string& apiKey, double timeoutSeconds) {
  const char* path = nullptr;
  switch (engine) {
    case ASREngine::groq: path = "/openai/v1/models"; break;
    case ASREngine::deepgram: path = "/v1/auth/token"; break;
    case ASREngine::soniox: path = "/v1/models"; break;
    case ASREngine::openRouter: path = "/api/v1/key"; break;
    case ASREngine::elevenLabs: path = "/v1/user/subscription"; break;
    default: return std::nullopt;
  }
  const auto base = BatchProviderHosts::base(engine);
  if (!base) return std::nullopt;
  HttpRequest request;
  request.url = *base + path;
  const auto limit = std::chrono::milliseconds(static_cast<int64_t>(std::max(timeoutSeconds, 0.001) * 1000));
  request.idleTimeout = limit;
  request.totalTimeout = limit;
  if (engine == ASREngine::elevenLabs) {
    request.headers.add("xi-api-key", apiKey);
  } else {
    request.headers.add("Authorization", CloudTympan::authorizationHeader(engine, apiKey));
  }
  return request;
}

std::string bodyText(const std::string& body) { return UnicodeText::isValidUtf8(body) ? body : std::string(); }

// A realtime handshake's refusal in the terms of a key check.
std::exception_ptr mapRealtimeHandshakeError(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const SharedError& e) {
    switch (e.errorCase()) {
      case SharedError::Case::asrEngineRateLimited:
        return std::make_exception_ptr(CloudTympanError::httpError(429, e.what()));
      case SharedError::Case::asrEngineAuthFailed:
        return std::make_exception_ptr(CloudTympanError::httpError(401, e.what()));
      case SharedError::Case::asrEngineQuotaExceeded:
        return std::make_exception_ptr(CloudTympanError::elevenLabsQuotaExceeded(std::nullopt));
      default: return error;
    }
  } catch (...) {
    return error;
  }
}

}  // namespace

awaitable<CloudTympanVerification> CloudTympan::verifyAPIKey(ASREngine engine, std::string apiKey,
                                                             std::optional<std::string>, double timeoutSeconds) {
  if (engine == ASREngine::elevenLabs) co_return co_await verifyElevenLabsKey(std::move(apiKey), timeoutSeconds);
  auto request = keyCheckRequest(engine, apiKey, timeoutSeconds);
  if (!request) co_return CloudTympanVerification::failure(std::make_exception_ptr(CloudTympanError::notImplemented()));
  std::exception_ptr error;
  platform::HttpResponse response;
  try {
    response = co_await http_.send(std::move(*request));
  } catch (...) {
    error = std::current_exception();
  }
  if (isCancellation(error)) std::rethrow_exception(error);
  if (error) co_return CloudTympanVerification::failure(error);
  if (response.status() <= 0) {
    co_return CloudTympanVerification::failure(std::make_exception_ptr(CloudTympanError::invalidResponse()));
  }
  if (response.status() < 200 || response.status() > 299) {
    const std::string body = bodyText(response.body);
    AppLogger::asr().warning(fmt::format("API Key 验证失败: engine={}, status={}, {}", ASREngines::rawValue(engine),
                                         response.status(), responseBodySummary(body)));
    co_return CloudTympanVerification::failure(
        makeHTTPFailure(engine, response.status(), body, CloudTympanError::Case::httpError));
  }
  co_return CloudTympanVerification::success("验证通过");
}

awaitable<CloudTympanVerification> CloudTympan::verifyElevenLabsKey(std::string apiKey, double timeoutSeconds) {
  const ElevenLabsSubscriptionCheck check = co_await checkElevenLabsSubscription(apiKey, timeoutSeconds);
  switch (check.outcome) {
    case ElevenLabsSubscriptionCheck::Outcome::confirmed: co_return CloudTympanVerification::success(check.text);
    case ElevenLabsSubscriptionCheck::Outcome::failed: co_return CloudTympanVerification::failure(check.error);
    case ElevenLabsSubscriptionCheck::Outcome::unconfirmed: break;
  }
  AppLogger::asr().warning("ElevenLabs subscription 无法确认 STT 额度，改用 realtime handshake 验证: " + check.text);
  std::exception_ptr error;
  try {
    co_await elevenLabsRealtimeVerify(std::move(apiKey));
  } catch (...) {
    error = std::current_exception();
  }
  if (isCancellation(error)) std::rethrow_exception(error);
  if (error) co_return CloudTympanVerification::failure(mapRealtimeHandshakeError(error));
  AppLogger::asr().info("ElevenLabs realtime STT handshake 成功；subscription 额度状态不可读");
  co_return CloudTympanVerification::success("验证通过");
}

awaitable<ElevenLabsSubscriptionCheck> CloudTympan::checkElevenLabsSubscription(std::string apiKey,
                                                                                double timeoutSeconds) {
  using Outcome = ElevenLabsSubscriptionCheck::Outcome;
  auto request = keyCheckRequest(ASREngine::elevenLabs, apiKey, timeoutSeconds);
  std::exception_ptr error;
  platform::HttpResponse response;
  try {
    response = co_await http_.send(std::move(*request));
  } catch (...) {
    error = std::current_exception();
  }
  if (isCancellation(error)) std::rethrow_exception(error);
  if (error) {
    const std::string reason = describe(error);
    AppLogger::asr().warning("ElevenLabs subscription 验证异常，改用 realtime handshake: " + reason);
    co_return ElevenLabsSubscriptionCheck{Outcome::unconfirmed, reason, nullptr};
  }
  if (response.status() <= 0) co_return ElevenLabsSubscriptionCheck{Outcome::unconfirmed, "无效的响应类型", nullptr};
  if (response.status() < 200 || response.status() > 299) {
    AppLogger::asr().warning(fmt::format("ElevenLabs subscription 验证未确认: status={}, {}", response.status(),
                                         responseBodySummary(bodyText(response.body))));
    co_return ElevenLabsSubscriptionCheck{Outcome::unconfirmed, fmt::format("HTTP {}", response.status()), nullptr};
  }
  ElevenLabsSubscriptionInfo info;
  try {
    info = ElevenLabsSubscriptionInfo::decode(response.body);
  } catch (const std::exception& e) {
    AppLogger::asr().warning(std::string("ElevenLabs subscription 验证异常，改用 realtime handshake: ") + e.what());
    co_return ElevenLabsSubscriptionCheck{Outcome::unconfirmed, e.what(), nullptr};
  }
  const std::string tier = info.tier.value_or("unknown");
  const int64_t count = info.characterCount;
  const int64_t limit = info.characterLimit;
  const int64_t remaining = limit >= 1 ? std::max<int64_t>(limit - count, 0) : 0;
  const bool available = limit < 1 || count < limit;
  if (available && !info.isCharacterQuotaNearlyExhausted()) {
    AppLogger::asr().info(fmt::format(
        "ElevenLabs API Key 有效，STT 额度可用: tier={}, characterCount={}, characterLimit={}", tier, count, limit));
    co_return ElevenLabsSubscriptionCheck{Outcome::confirmed, fmt::format("验证通过：剩余 {} / {}", remaining, limit),
                                          nullptr};
  }
  if (available) {
    AppLogger::asr().warning(fmt::format(
        "ElevenLabs STT 额度几乎用尽: tier={}, characterCount={}, characterLimit={}, remaining={}, threshold=500", tier,
        count, limit, remaining));
    co_return ElevenLabsSubscriptionCheck{
        Outcome::failed,
        {},
        std::make_exception_ptr(CloudTympanError::elevenLabsQuotaNearlyExhausted(remaining, limit))};
  }
  const auto reset = info.nextResetDescription();
  AppLogger::asr().warning(
      fmt::format("ElevenLabs STT 额度已用尽: tier={}, characterCount={}, characterLimit={}, reset={}", tier, count,
                  limit, reset.value_or("unknown")));
  co_return ElevenLabsSubscriptionCheck{
      Outcome::failed, {}, std::make_exception_ptr(CloudTympanError::elevenLabsQuotaExceeded(reset))};
}

awaitable<CloudTympanVerification> CloudTympan::checkElevenLabsQuotaAtStartup(std::string apiKey,
                                                                              double timeoutSeconds) {
  const ElevenLabsSubscriptionCheck check = co_await checkElevenLabsSubscription(std::move(apiKey), timeoutSeconds);
  switch (check.outcome) {
    case ElevenLabsSubscriptionCheck::Outcome::confirmed: co_return CloudTympanVerification::success(check.text);
    case ElevenLabsSubscriptionCheck::Outcome::failed: co_return CloudTympanVerification::failure(check.error);
    case ElevenLabsSubscriptionCheck::Outcome::unconfirmed: break;
  }
  AppLogger::asr().warning("ElevenLabs startup subscription 检查未确认，不阻断开麦: " + check.text);
  co_return CloudTympanVerification::success("ElevenLabs subscription quota not confirmed: " + check.text);
}

}  // namespace parlix
