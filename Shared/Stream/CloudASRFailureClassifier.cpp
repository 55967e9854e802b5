// Word lists and the rule chain of the cloud failure classifier.
#include "Shared/Stream/CloudASRFailureClassifier.h"

#include <charconv>

#include "Shared/Foundation/EnumTable.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

using Kind = CloudASRFailureKind;

constexpr EnumTable<CloudASRFailureKind, 5> kKinds{{{
    {Kind::authFailed, "authFailed"},
    {Kind::quotaExceeded, "quotaExceeded"},
    {Kind::storedResourceLimit, "storedResourceLimit"},
    {Kind::rateLimited, "rateLimited"},
    {Kind::transient, "transient"},
}}};

constexpr std::string_view kStorageWords[] = {"total file",          "file count", "file size", "file storage",
                                              "total transcription", "pending transcription"};
constexpr std::string_view kQuotaWords[] = {
    "quota",          "payment",           "billing",           "balance",
    "credit",         "credits",           "monthly budget",    "insufficient_quota",
    "insufficient quota", "insufficient_funds", "insufficient funds", "resource_exhausted",
    "limit exceeded", "usage limit",       "no funds"};
constexpr std::string_view kRateWords[] = {"rate_limit", "rate limit", "rate-limit", "too many requests",
                                           "throttle",   "throttled",  "requests per minute", "rpm"};
constexpr std::string_view kAuthWords[] = {"invalid_api_key", "invalid api key", "api key invalid", "unauthorized",
                                           "authentication",  "auth",            "forbidden",       "permission",
                                           "missing_permissions", "access denied", "401",           "403"};

constexpr std::size_t kDetailCharacters = 160;

template <std::size_t N>
bool containsAny(std::string_view lowered, const std::string_view (&words)[N]) {
  for (const auto word : words) {
    if (lowered.find(word) != std::string_view::npos) return true;
  }
  return false;
}

std::optional<std::string> detail(std::string_view text) {
  const auto trimmed = UnicodeText::trimmingWhitespaceAndNewlines(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(UnicodeText::prefix(trimmed, kDetailCharacters));
}

std::optional<CloudASRFailureClassification> classify(EngineType engine, std::optional<int64_t> status,
                                                      std::string_view text, bool transientAllowed) {
  const std::string lowered = UnicodeText::lowercased(text);
  const std::string provider(CloudASRFailureClassifier::providerName(engine));
  if (engine == EngineType::soniox && containsAny(lowered, kStorageWords)) {
    return CloudASRFailureClassification{Kind::storedResourceLimit,
                                         "Soniox 云端暂存文件/转写记录已达上限，需清理后重试",
                                         SharedError::asrEngineStorageLimitReached("Soniox")};
  }
  if (status == 402 || containsAny(lowered, kQuotaWords)) {
    return CloudASRFailureClassification{Kind::quotaExceeded, provider + " 额度已用尽，请检查订阅或切换引擎",
                                         SharedError::asrEngineQuotaExceeded(provider)};
  }
  if (status == 429 || containsAny(lowered, kRateWords)) {
    return CloudASRFailureClassification{Kind::rateLimited, provider + " 请求频率超限，请稍后重试或切换引擎",
                                         SharedError::asrEngineRateLimited(provider)};
  }
  if (status == 401 || status == 403 || containsAny(lowered, kAuthWords)) {
    return CloudASRFailureClassification{
        Kind::authFailed, provider + " API Key 无效或权限不足，请在设置中更新",
        SharedError::asrEngineAuthFailed(provider, detail(text).value_or("API Key 无效或权限不足"))};
  }
  if (!transientAllowed) return std::nullopt;
  const auto shown = detail(text);
  std::string message;
  if (!status) {
    message = provider + " 当前不可用：" + shown.value_or("未知错误");
  } else if (*status < 500) {
    message = provider + " 验证失败（HTTP " + std::to_string(*status) + "）";
    if (shown) message += "：" + *shown;
  } else {
    message = provider + " 服务暂不可用（HTTP " + std::to_string(*status) + "），请稍后重试";
  }
  return CloudASRFailureClassification{Kind::transient, std::move(message), std::nullopt};
}

// An optional sign followed by decimal digits only, within 64 bits.
std::optional<int64_t> parseStatus(std::string_view code) {
  auto text = UnicodeText::trimmingWhitespaceAndNewlines(code);
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);  // from_chars takes only '-'
  const auto digits = !plus && !text.empty() && text.front() == '-' ? text.substr(1) : text;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string_view CloudASRFailureKinds::rawValue(CloudASRFailureKind kind) { return kKinds.raw(kind); }

std::optional<CloudASRFailureKind> CloudASRFailureKinds::fromRawValue(std::string_view raw) {
  return kKinds.parse(raw);
}

std::string_view CloudASRFailureClassifier::providerName(EngineType engine) {
  switch (engine) {
    case EngineType::speechAnalyzer: return "Apple 语音分析器";
    case EngineType::appleSpeech: return "Apple 语音识别";
    case EngineType::deepgram: return "Deepgram";
    case EngineType::soniox: return "Soniox";
    case EngineType::elevenLabs: return "ElevenLabs";
    case EngineType::qwenASRSwiftStreaming: return "Qwen3";
    case EngineType::nemotronASRSwiftStreaming: return "Nemotron";
    case EngineType::voxtralASRSwiftStreaming: return "Voxtral";
    case EngineType::groq: return "Groq";
    case EngineType::openRouter: return "OpenRouter";
    case EngineType::parlixCloud: return "Parlix Cloud";
  }
  return "";
}

CloudASRFailureClassification CloudASRFailureClassifier::classifyHTTP(EngineType engine, int64_t statusCode,
                                                                      std::string_view responseBody) {
  return *classify(engine, statusCode, responseBody, true);
}

CloudASRFailureClassification CloudASRFailureClassifier::classifySonioxErrorCode(std::string_view code,
                                                                                 std::string_view message) {
  return *classify(EngineType::soniox, parseStatus(code), message, true);
}

std::optional<CloudASRFailureClassification> CloudASRFailureClassifier::classifyText(EngineType engine,
                                                                                     std::string_view message) {
  return classify(engine, std::nullopt, message, false);
}

}  // namespace parlix
