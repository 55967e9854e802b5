// ElevenLabsSubscriptionInfo: decoding the subscription, its HTTP call, the quota tests
// and the Chinese messages.
#include "Shared/CloudASR/ElevenLabsSubscriptionInfo.h"

#include <charconv>
#include <cmath>
#include <memory>

#include <nlohmann/json.hpp>
#include <unicode/datefmt.h>
#include <unicode/locid.h>

#include "Platform/Net/HttpClient.h"
#include "Shared/CloudASR/ElevenLabsEndpoints.h"
#include "Shared/Foundation/CheckedNumbers.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/Stream/CloudASRFailureClassifier.h"
#include "Shared/Text/IcuBridge.h"

namespace parlix {
namespace {

constexpr std::string_view kMissingCounts = "ElevenLabs subscription response missing character_count/character_limit";
constexpr double kRequestTimeoutSeconds = 10;

// An integral number as it is, a number with a fraction cut toward zero, or a string of
// an optional sign and decimal digits only; anything else (or out of range) is unreadable.
std::optional<int64_t> readInteger(const nlohmann::json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_float()) {
    const double number = value->get<double>();
    if (!std::isfinite(number)) return std::nullopt;
    return CheckedNumbers::exactInt64(std::trunc(number));
  }
  if (value->is_number()) return CheckedNumbers::int64FromJson(*value);
  if (!value->is_string()) return std::nullopt;
  const std::string& text = value->get_ref<const std::string&>();
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  int64_t result = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), result);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // from_chars takes a '-' but no '+': "+-1" must stay unreadable.
  if (digits.data() != text.data() && digits.front() == '-') return std::nullopt;
  return result;
}

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

ElevenLabsSubscriptionInfo::ElevenLabsSubscriptionInfo(std::optional<std::string> tier, int64_t characterCount,
                                                       int64_t characterLimit,
                                                       std::optional<int64_t> nextCharacterCountResetUnix)
    : tier(std::move(tier)),
      characterCount(characterCount),
      characterLimit(characterLimit),
      nextCharacterCountResetUnix(nextCharacterCountResetUnix) {}

ElevenLabsSubscriptionInfo ElevenLabsSubscriptionInfo::decode(std::string_view body) {
  const auto json = nlohmann::json::parse(body);
  if (!json.is_object()) throw SharedError::decodingFailed(std::string(kMissingCounts));
  const auto count = readInteger(member(json, "character_count"));
  const auto limit = readInteger(member(json, "character_limit"));
  if (!count || !limit) throw SharedError::decodingFailed(std::string(kMissingCounts));
  std::optional<std::string> tier;
  if (const auto* value = member(json, "tier"); value && value->is_string()) tier = value->get<std::string>();
  return {tier, *count, *limit, readInteger(member(json, "next_character_count_reset_unix"))};
}

awaitable<ElevenLabsSubscriptionInfo> ElevenLabsSubscriptionInfo::fetch(platform::HttpClient& client,
                                                                        std::string apiKey) {
  platform::HttpRequest request;
  request.url = ElevenLabsEndpoints::subscriptionURL();
  request.headers.add(std::string(ElevenLabsRealtimeCodec::apiKeyHeader), std::move(apiKey));
  request.headers.add("Accept", "application/json");
  request.totalTimeout = std::chrono::milliseconds(static_cast<int64_t>(kRequestTimeoutSeconds * 1000));
  request.idleTimeout = *request.totalTimeout;
  const auto response = co_await client.send(std::move(request));
  if (response.status() != 200) {
    auto classified = CloudASRFailureClassifier::classifyHTTP(EngineType::elevenLabs, response.status(), response.body);
    if (classified.sharedError) throw *classified.sharedError;
    throw SharedError::asrEngineUnavailable("ElevenLabs subscription HTTP " + std::to_string(response.status()));
  }
  co_return decode(response.body);
}

bool ElevenLabsSubscriptionInfo::isCharacterQuotaExhausted() const {
  return characterLimit > 0 && characterCount >= characterLimit;
}

std::optional<int64_t> ElevenLabsSubscriptionInfo::remainingCharacterQuota() const {
  if (characterLimit <= 0) return std::nullopt;
  return std::max<int64_t>(0, CheckedNumbers::subtract(characterLimit, characterCount).value_or(0));
}

bool ElevenLabsSubscriptionInfo::isCharacterQuotaNearlyExhausted(int64_t minimumRemaining) const {
  if (characterLimit <= 0 || characterCount >= characterLimit) return false;
  return *remainingCharacterQuota() < minimumRemaining;
}

std::optional<std::chrono::system_clock::time_point> ElevenLabsSubscriptionInfo::nextResetDate() const {
  if (!nextCharacterCountResetUnix) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::seconds(*nextCharacterCountResetUnix));
}

std::optional<std::string> ElevenLabsSubscriptionInfo::nextResetDescription() const {
  if (!nextCharacterCountResetUnix) return std::nullopt;
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, icu::Locale()));
  if (!format) return std::nullopt;
  icu::UnicodeString text;
  format->format(static_cast<UDate>(*nextCharacterCountResetUnix) * 1000.0, text);
  return fromIcu(text);
}

std::string ElevenLabsSubscriptionInfo::quotaExhaustedMessage(std::string_view engineName) const {
  if (auto reset = nextResetDescription()) return std::string(engineName) + " STT 额度已用尽，下次重置：" + *reset;
  return std::string(engineName) + " STT 额度已用尽";
}

std::string ElevenLabsSubscriptionInfo::quotaNearlyExhaustedMessage(std::string_view engineName) const {
  const int64_t remaining = characterLimit < 1 ? 0 : remainingCharacterQuota().value_or(0);
  return std::string(engineName) + " 额度几乎用尽，剩余 " + std::to_string(remaining) + " / " +
         std::to_string(characterLimit) + "，本次识别可能失败";
}

}  // namespace parlix
