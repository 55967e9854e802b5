// How any failure of a check or run becomes a verification result and a failure code, and
// how a result is recorded in a configuration.
#include <array>

#include "CodexRuntime/CodexRuntimeFailure.h"
#include "GrokRuntime/GrokRuntimeFailure.h"
#include "Parlix/AI/AIProviderError.h"
#include "Parlix/AI/DefaultAIProviderService.h"
#include "Parlix/AI/EnhancementOutputRules.h"
#include "Parlix/AI/RefinexRunOutput.h"
#include "Parlix/Cloud/URLErrors.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

using Code = AIEnhancementFailureCode;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

template <class... Parts>
bool containsAny(std::string_view text, Parts... parts) {
  return (contains(text, parts) || ...);
}

template <class Failure>
AIModelVerificationResult runtimeFailure(const Failure& failure) {
  using C = typename Failure::Case;
  const std::string description = failure.what();
  switch (failure.failureCase()) {
    case C::authFailed: return AIModelVerificationResult::invalid(description, Code::authFailed);
    case C::rateLimited: return AIModelVerificationResult::invalid(description, Code::rateLimited);
    case C::modelUnavailable: return AIModelVerificationResult::invalid(description, Code::modelNotFound);
    case C::cliMissing:
    case C::cliIncompatible: return AIModelVerificationResult::invalid(description, Code::incompatible);
    case C::interrupted: return AIModelVerificationResult::indeterminate(description);
    default: return AIModelVerificationResult::invalid(description, Code::unknown);
  }
}

}  // namespace

AIModelCatalogEntry AIModelCatalogEntry::make(std::string id, std::optional<std::string> displayName,
                                              std::optional<std::string> description, std::optional<Date> createdAt,
                                              bool supportsTextOutput, bool isDeprecated,
                                              std::optional<std::vector<std::string>> supportedReasoningEfforts) {
  AIModelCatalogEntry entry;
  entry.id = std::move(id);
  entry.displayName = std::move(displayName);
  if (description) {
    std::string trimmed(UnicodeText::trimmingWhitespaceAndNewlines(*description));
    if (!trimmed.empty()) entry.description = std::move(trimmed);
  }
  entry.createdAt = createdAt;
  entry.supportsTextOutput = supportsTextOutput;
  entry.isDeprecated = isDeprecated;
  if (supportedReasoningEfforts) {
    entry.supportedReasoningEfforts = AIProviderConfig::normalizedReasoningEfforts(*supportedReasoningEfforts);
  }
  return entry;
}

std::vector<std::string> DefaultAIProviderService::usableModelIDs(const std::vector<AIModelCatalogEntry>& entries) {
  std::vector<std::string> ids;
  for (const auto& entry : entries) {
    if (entry.supportsTextOutput && !entry.isDeprecated) ids.push_back(entry.id);
  }
  return ids;
}

AIModelVerificationResult DefaultAIProviderService::aiFailureDescription(std::exception_ptr error) {
  if (isCancellation(error)) return AIModelVerificationResult::indeterminate("验证被取消");
  try {
    std::rethrow_exception(error);
  } catch (const SharedError& shared) {
    const std::string description = shared.errorDescription();
    switch (shared.errorCase()) {
      case SharedError::Case::aiRateLimited: return AIModelVerificationResult::invalid(description, Code::rateLimited);
      case SharedError::Case::aiQuotaExceeded: return AIModelVerificationResult::invalid(description, Code::quotaExceeded);
      case SharedError::Case::aiAuthFailed: return AIModelVerificationResult::invalid(description, Code::authFailed);
      case SharedError::Case::aiModelNotAvailable:
        return AIModelVerificationResult::invalid(description, Code::modelNotFound);
      default: return AIModelVerificationResult::invalid(description);
    }
  } catch (const CodexRuntimeFailure& codex) {
    if (codex.failureCase() == CodexRuntimeFailure::Case::cancelledLocal) {
      return AIModelVerificationResult::indeterminate(codex.what());
    }
    return runtimeFailure(codex);
  } catch (const GrokRuntimeFailure& grok) {
    return runtimeFailure(grok);
  } catch (const AIProviderError& provider) {
    switch (provider.errorCase()) {
      case AIProviderError::Case::httpError:
        return AIModelVerificationResult::invalid(provider.what(), failureCode(static_cast<int>(provider.statusCode())));
      case AIProviderError::Case::missingAPIKey:
        return AIModelVerificationResult::invalid(provider.what(), Code::keyUnverified);
      default: return AIModelVerificationResult::invalid(provider.what(), Code::incompatible);
    }
  } catch (const platform::NetError& net) {
    if (URLErrors::isConnectivityFailure(net.code())) {
      return AIModelVerificationResult::indeterminate(std::string("网络不可达：") + net.what());
    }
    return AIModelVerificationResult::invalid(net.what(), Code::unknown);
  } catch (const std::exception& other) {
    return AIModelVerificationResult::invalid(other.what());
  } catch (...) {
    return AIModelVerificationResult::invalid(describe(std::current_exception()));
  }
}

AIEnhancementFailureCode DefaultAIProviderService::failureCode(int httpStatus) {
  switch (httpStatus) {
    case 400:
    case 403: return Code::incompatible;
    case 401: return Code::authFailed;
    case 402: return Code::quotaExceeded;
    case 404: return Code::modelNotFound;
    case 429: return Code::rateLimited;
    default: return Code::unknown;
  }
}

AIEnhancementFailureCode DefaultAIProviderService::verificationStatus(bool passed,
                                                                     const std::optional<std::string>& message) {
  const std::string text =
      message ? UnicodeText::lowercased(UnicodeText::trimmingWhitespaceAndNewlines(*message)) : std::string();
  if (passed) {
    return containsAny(text, "429", "限流", "频率超限", "rate limit") ? Code::rateLimited : Code::verified;
  }
  if (messageMentionsHTTPStatus(403, text)) return Code::incompatible;
  if (containsAny(text, "缺少 api key", "missing api key")) return Code::keyUnverified;
  if (EnhancementOutputRules::isAuthenticationFailureText(text) || containsAny(text, "relogin_required", "重新登录")) {
    return Code::authFailed;
  }
  if (containsAny(text, "余额", "配额", "quota", "credit", "billing") || messageMentionsHTTPStatus(402, text)) {
    return Code::quotaExceeded;
  }
  if (containsAny(text, "限流", "频率超限", "rate limit") || messageMentionsHTTPStatus(429, text)) {
    return Code::rateLimited;
  }
  if (containsAny(text, "不提供此模型", "模型在该供应商不存在", "模型不在当前账号目录", "model_removed", "model not found",
                  "unknown model") ||
      (contains(text, "not found") && contains(text, "model")) || messageMentionsHTTPStatus(404, text)) {
    return Code::modelNotFound;
  }
  if (messageMentionsHTTPStatus(400, text) ||
      containsAny(text, "unsupported parameter", "invalid response", "无效响应", "无效的响应", "malformed", "协议不兼容")) {
    return Code::incompatible;
  }
  return Code::unknown;
}

AIModelVerificationResult DefaultAIProviderService::subscriptionDenialResult(std::string_view reason) {
  if (reason == "model_removed") return AIModelVerificationResult::invalid("模型不在当前账号目录中", Code::modelNotFound);
  if (reason == "relogin_required") return AIModelVerificationResult::invalid("需重新连接", Code::authFailed);
  return AIModelVerificationResult::invalid("连接不可用", Code::incompatible);
}

bool DefaultAIProviderService::isRetryableUnknownFailure(const AIModelVerificationResult& result) {
  if (result.isVerified || result.isIndeterminate) return false;
  if (result.failureCode) return *result.failureCode == Code::unknown;
  return verificationStatus(false, result.message) == Code::unknown;
}

AIProviderConfig DefaultAIProviderService::updateVerificationStatus(AIProviderConfig config,
                                                                   const AIModelVerificationResult& result,
                                                                   Date checkedAt) {
  if (result.isIndeterminate) return config;
  const Code status = result.isVerified ? verificationStatus(true, result.message)
                                        : result.failureCode.value_or(verificationStatus(false, result.message));
  if (result.isVerified) {
    config.isVerified = true;
  } else {
    config.isVerified =
        config.isVerified && (status == Code::quotaExceeded || status == Code::rateLimited || status == Code::unknown);
  }
  config.lastVerifyMessage = result.message;
  config.lastVerifyStatus = status;
  config.lastVerifiedAt = checkedAt;
  config.productionValidationVersion = 1;
  return config;
}

}  // namespace parlix
