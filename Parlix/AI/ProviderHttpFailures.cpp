// HTTP status checks and failure classification of cloud runs.
#include "Parlix/AI/ProviderHttpFailures.h"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Parlix/Cloud/ParlixCloudRecords.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

template <std::size_t N>
bool mentionsAny(std::string_view body, const std::array<std::string_view, N>& phrases) {
  for (std::string_view phrase : phrases) {
    if (body.find(phrase) != std::string_view::npos) return true;
  }
  return false;
}

// The provider's message with every copy of the key blanked out.
std::optional<std::string> redacted(std::optional<std::string> detail, std::string_view apiKey) {
  if (!detail || apiKey.size() < 4) return detail;
  for (auto at = detail->find(apiKey); at != std::string::npos; at = detail->find(apiKey, at)) {
    detail->replace(at, apiKey.size(), "[redacted]");
  }
  return detail;
}

std::string withDetail(int status, const std::optional<std::string>& detail) {
  std::string message = "AI 调用失败，状态码: " + std::to_string(status);
  if (detail) message += "（" + *detail + "）";
  return message;
}

}  // namespace

int ProviderHttpFailures::checkReplyStatus(const platform::HttpResponseHead& head, const std::string& body,
                                           AIProvider provider, const std::string& model, std::string_view apiKey) {
  if (head.status <= 0) throw SharedError::aiEnhancementFailed("无效的 HTTP 响应");
  const bool success = head.status >= 200 && head.status <= 299;
  if (provider == AIProvider::parlixCloud && !success) {
    AppLogger::app().warning(
        fmt::format("[AI-ENH] http_error provider=parlix_cloud model={} status={}", model, head.status));
    throw ParlixCloudError(head.status, head.headers.value("X-Parlix-Error"));
  }
  if (success) return head.status;
  throw httpFailure(head.status, UnicodeText::isValidUtf8(body) ? std::string_view(body) : std::string_view(), provider,
                    model, apiKey);
}

SharedError ProviderHttpFailures::httpFailure(int statusCode, std::string_view body, AIProvider provider,
                                              const std::string& model, std::string_view apiKey) {
  const auto detail = redacted(errorDetail(body), apiKey);
  const std::string logged =
      statusCode == 401 || statusCode == 403 ? std::string("redacted_auth_error") : detail.value_or("unavailable");
  AppLogger::app().warning(fmt::format("[AI-ENH] http_error provider={} model={} status={} detail={}",
                                       AIProviders::rawValue(provider), model, statusCode, logged));
  const std::string p(AIProviders::displayName(provider));
  const std::string lower = UnicodeText::lowercased(body);
  if (statusCode == 429) return SharedError::aiRateLimited(p, model);
  if (statusCode == 403) return SharedError::aiEnhancementFailed(withDetail(403, detail));
  if (statusCode == 404) return SharedError::aiModelNotAvailable(p, model);
  if (statusCode == 401) return SharedError::aiAuthFailed(p, model);
  if (bodyMentionsMissingModel(lower)) return SharedError::aiModelNotAvailable(p, model);
  if (statusCode == 402 || bodyMentionsQuota(lower)) return SharedError::aiQuotaExceeded(p, model);
  return SharedError::aiEnhancementFailed(withDetail(statusCode, detail));
}

std::optional<std::string> ProviderHttpFailures::errorDetail(std::string_view body) {
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  std::optional<std::string> message;
  if (const auto error = json.find("error"); error != json.end() && error->is_object()) {
    if (const auto m = error->find("message"); m != error->end() && m->is_string()) message = m->get<std::string>();
  }
  if (!message) {
    if (const auto m = json.find("message"); m != json.end() && m->is_string()) message = m->get<std::string>();
  }
  if (!message) return std::nullopt;
  std::string oneLine;
  std::string piece;
  for (char32_t scalar : UnicodeText::scalars(*message)) {
    if (UnicodeText::isWhitespaceOrNewline(scalar)) {
      if (!piece.empty()) {
        if (!oneLine.empty()) oneLine += ' ';
        oneLine += piece;
        piece.clear();
      }
    } else {
      piece += UnicodeText::utf8(scalar);
    }
  }
  if (!piece.empty()) {
    if (!oneLine.empty()) oneLine += ' ';
    oneLine += piece;
  }
  if (oneLine.empty()) return std::nullopt;
  return std::string(UnicodeText::prefix(oneLine, 500));
}

bool ProviderHttpFailures::bodyMentionsMissingModel(std::string_view lowercasedBody) {
  static constexpr std::array<std::string_view, 7> kPhrases = {
      "model_not_found", "model not found", "does not exist", "no such model", "unknown model", "模型不存在", "未找到模型"};
  return mentionsAny(lowercasedBody, kPhrases);
}

bool ProviderHttpFailures::bodyMentionsQuota(std::string_view lowercasedBody) {
  static constexpr std::array<std::string_view, 7> kPhrases = {"quota", "quota_exceeded", "insufficient_quota",
                                                               "billing", "credits", "额度", "配额"};
  return mentionsAny(lowercasedBody, kPhrases);
}

}  // namespace parlix
