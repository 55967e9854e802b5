// CloudTympanError: the descriptions of each case.
#include "Parlix/Speech/CloudTympanError.h"

#include <fmt/format.h>

#include "Shared/Text/UnicodeText.h"

namespace parlix {

std::string CloudTympanError::redactedDetailSuffix(std::string_view message) {
  if (message.empty()) return {};
  return fmt::format("，响应详情已脱敏(chars={})", UnicodeText::characterCount(message));
}

CloudTympanError CloudTympanError::requestFailed(int64_t code, std::string message) {
  std::string description = fmt::format("请求失败({}){}", code, redactedDetailSuffix(message));
  return {Case::requestFailed, std::move(description), code, 0, std::move(message)};
}

CloudTympanError CloudTympanError::unsupportedLanguages(std::string message) {
  std::string description = message;
  return {Case::unsupportedLanguages, std::move(description), 0, 0, std::move(message)};
}

CloudTympanError CloudTympanError::httpError(int64_t statusCode, std::string message) {
  std::string description;
  switch (statusCode) {
    case 401: description = "API Key 无效或已过期"; break;
    case 402: description = "配额已用尽，请检查订阅或余额"; break;
    case 403: description = "API Key 权限不足"; break;
    case 405: description = "验证端点不可用，请检查网络"; break;
    case 429: description = "请求过于频繁，请稍后重试"; break;
    default: description = fmt::format("验证失败 (HTTP {}){}", statusCode, redactedDetailSuffix(message)); break;
  }
  return {Case::httpError, std::move(description), statusCode, 0, std::move(message)};
}

CloudTympanError CloudTympanError::elevenLabsQuotaExceeded(std::optional<std::string> resetDescription) {
  return {Case::elevenLabsQuotaExceeded,
          resetDescription ? "ElevenLabs STT 额度已用尽，下次重置：" + *resetDescription : "ElevenLabs STT 额度已用尽"};
}

CloudTympanError CloudTympanError::elevenLabsQuotaNearlyExhausted(int64_t remaining, int64_t limit) {
  return {Case::elevenLabsQuotaNearlyExhausted,
          fmt::format("ElevenLabs 额度几乎用尽，剩余 {} / {}，本次识别可能失败", remaining, limit), remaining, limit};
}

CloudTympanError CloudTympanError::missingAPIKey() { return {Case::missingAPIKey, "缺少 API Key"}; }
CloudTympanError CloudTympanError::invalidEndpoint() { return {Case::invalidEndpoint, "无效的 API Endpoint"}; }
CloudTympanError CloudTympanError::noTextReturned() { return {Case::noTextReturned, "返回结果中没有文本"}; }
CloudTympanError CloudTympanError::notImplemented() { return {Case::notImplemented, "该引擎暂未实现"}; }
CloudTympanError CloudTympanError::invalidResponse() { return {Case::invalidResponse, "服务器响应无效"}; }

}  // namespace parlix
