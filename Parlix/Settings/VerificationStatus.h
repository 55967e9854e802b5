// The stored outcome of the last check of an API key or model, and its failure classes.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "Shared/Foundation/EnumTable.h"
#include "Shared/Records/RecordCoding.h"

namespace parlix {

enum class VerificationFailureCode { missingKey, quotaExceeded, authFailed, rateLimited, notReady };

inline constexpr EnumTable<VerificationFailureCode, 5> kVerificationFailureCodeTable{{{
    {VerificationFailureCode::missingKey, "missing_key"},
    {VerificationFailureCode::quotaExceeded, "quota_exceeded"},
    {VerificationFailureCode::authFailed, "auth_failed"},
    {VerificationFailureCode::rateLimited, "rate_limited"},
    {VerificationFailureCode::notReady, "not_ready"},
}}};

// Any thread.
struct VerificationFailureCodes {
  // The user text of a failed check; a quota text says "nearly used up" when the status
  // message says so.
  static std::string_view displayText(VerificationFailureCode code, const std::optional<std::string>& message);
  // Classifies an error: SharedError quota, authentication and rate-limit cases, then an
  // error object of the shared domain with code 4006, 4007 or 4008; `fallback` otherwise.
  static std::optional<VerificationFailureCode> classify(std::exception_ptr error,
                                                         std::optional<VerificationFailureCode> fallback);
  // The same rules for an HTTP status of a provider's answer: 401/403, 402, 429; fallback
  // for any other status.
  static std::optional<VerificationFailureCode> classifyHttpStatus(int status,
                                                                   std::optional<VerificationFailureCode> fallback);
};

// A value; any thread. Equal when all four fields are equal.
struct VerificationStatus {
  bool isVerified = false;
  std::optional<Date> lastVerifiedAt;
  std::optional<std::string> message;
  std::optional<VerificationFailureCode> failureCode;

  // Unverified with missingKey, quotaExceeded, authFailed or rateLimited.
  bool isHardFailure() const;

  // Of two statuses the one to keep: the later one (a missing date is the distant past);
  // at equal dates the first only when it is a hard failure and the second is not.
  static std::optional<VerificationStatus> newer(const std::optional<VerificationStatus>& first,
                                                 const std::optional<VerificationStatus>& second);

  bool operator==(const VerificationStatus&) const = default;
};

// camelCase keys "isVerified" (required), "lastVerifiedAt", "message", "failureCode"
// (written only when present). The date follows the enclosing DateCodingScope.
void to_json(nlohmann::json& j, const VerificationStatus& status);
void from_json(const nlohmann::json& j, VerificationStatus& status);
void to_json(nlohmann::json& j, VerificationFailureCode code);
void from_json(const nlohmann::json& j, VerificationFailureCode& code);

}  // namespace parlix
