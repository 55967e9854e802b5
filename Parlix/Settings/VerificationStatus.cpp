// Verification status: failure texts, error classification, the newer-of-two rule, JSON.
#include "Parlix/Settings/VerificationStatus.h"

#include <nlohmann/json.hpp>

#include "Shared/Foundation/ErrorObject.h"
#include "Shared/Foundation/JsonFields.h"
#include "Shared/Foundation/SharedError.h"

namespace parlix {

std::string_view VerificationFailureCodes::displayText(VerificationFailureCode code,
                                                       const std::optional<std::string>& message) {
  switch (code) {
    case VerificationFailureCode::missingKey: return "缺少 API Key";
    case VerificationFailureCode::quotaExceeded:
      return message && message->find("几乎用尽") != std::string::npos ? "额度几乎用尽" : "额度已用尽";
    case VerificationFailureCode::authFailed: return "API Key 无效";
    case VerificationFailureCode::rateLimited: return "请求频率超限";
    case VerificationFailureCode::notReady: return "连接不可用";
  }
  return "";
}

std::optional<VerificationFailureCode> VerificationFailureCodes::classify(
    std::exception_ptr error, std::optional<VerificationFailureCode> fallback) {
  if (!error) return fallback;
  try {
    std::rethrow_exception(error);
  } catch (const SharedError& e) {
    switch (e.errorCase()) {
      case SharedError::Case::asrEngineQuotaExceeded: return VerificationFailureCode::quotaExceeded;
      case SharedError::Case::asrEngineAuthFailed: return VerificationFailureCode::authFailed;
      case SharedError::Case::asrEngineRateLimited: return VerificationFailureCode::rateLimited;
      default: return fallback;
    }
  } catch (const RemoteError& e) {
    if (e.object().domain != "com.tovan.parlix.shared") return fallback;
    switch (e.object().code) {
      case 4006: return VerificationFailureCode::quotaExceeded;
      case 4007: return VerificationFailureCode::authFailed;
      case 4008: return VerificationFailureCode::rateLimited;
      default: return fallback;
    }
  } catch (...) {
    return fallback;
  }
}

std::optional<VerificationFailureCode> VerificationFailureCodes::classifyHttpStatus(
    int status, std::optional<VerificationFailureCode> fallback) {
  switch (status) {
    case 401:
    case 403: return VerificationFailureCode::authFailed;
    case 402: return VerificationFailureCode::quotaExceeded;
    case 429: return VerificationFailureCode::rateLimited;
    default: return fallback;
  }
}

bool VerificationStatus::isHardFailure() const {
  if (isVerified || !failureCode) return false;
  return *failureCode != VerificationFailureCode::notReady;
}

std::optional<VerificationStatus> VerificationStatus::newer(const std::optional<VerificationStatus>& first,
                                                            const std::optional<VerificationStatus>& second) {
  if (!first) return second;
  if (!second) return first;
  const Date firstDate = first->lastVerifiedAt.value_or(Date::min());
  const Date secondDate = second->lastVerifiedAt.value_or(Date::min());
  if (secondDate > firstDate) return second;
  if (firstDate > secondDate) return first;
  return first->isHardFailure() && !second->isHardFailure() ? first : second;
}

void to_json(nlohmann::json& j, VerificationFailureCode code) {
  j = std::string(kVerificationFailureCodeTable.raw(code));
}

void from_json(const nlohmann::json& j, VerificationFailureCode& code) {
  code = rawValueFromJson(j, kVerificationFailureCodeTable, "VerificationFailureCode");
}

void to_json(nlohmann::json& j, const VerificationStatus& status) {
  j = nlohmann::json::object();
  j["isVerified"] = status.isVerified;
  putOptionalDate(j, "lastVerifiedAt", status.lastVerifiedAt);
  putOptional(j, "message", status.message);
  putOptionalRawValue(j, "failureCode", status.failureCode, kVerificationFailureCodeTable);
}

void from_json(const nlohmann::json& j, VerificationStatus& status) {
  status.isVerified = requiredField<bool>(j, "isVerified");
  status.lastVerifiedAt = optionalDate(j, "lastVerifiedAt");
  status.message = optionalField<std::string>(j, "message");
  status.failureCode = optionalRawValue(j, "failureCode", kVerificationFailureCodeTable);
}

}  // namespace parlix
