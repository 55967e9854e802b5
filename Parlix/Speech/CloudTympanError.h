// The errors of the cloud batch transcription client, with the texts the settings and
// the failure displays show. A provider's response text never appears in them, only its
// length.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Shared/Foundation/Error.h"

namespace parlix {

// A value; what() is the description.
class CloudTympanError : public Error {
 public:
  enum class Case {
    requestFailed,
    unsupportedLanguages,
    httpError,
    elevenLabsQuotaExceeded,
    elevenLabsQuotaNearlyExhausted,
    missingAPIKey,
    invalidEndpoint,
    noTextReturned,
    notImplemented,
    invalidResponse,
  };

  static CloudTympanError requestFailed(int64_t code, std::string message);
  static CloudTympanError unsupportedLanguages(std::string message);
  static CloudTympanError httpError(int64_t statusCode, std::string message);
  static CloudTympanError elevenLabsQuotaExceeded(std::optional<std::string> resetDescription);
  static CloudTympanError elevenLabsQuotaNearlyExhausted(int64_t remaining, int64_t limit);
  static CloudTympanError missingAPIKey();
  static CloudTympanError invalidEndpoint();
  static CloudTympanError noTextReturned();
  static CloudTympanError notImplemented();
  static CloudTympanError invalidResponse();

  Case errorCase() const { return case_; }
  // requestFailed: the code; httpError: the status; elevenLabsQuotaNearlyExhausted: remaining.
  int64_t code() const { return code_; }
  int64_t limit() const { return limit_; }
  // requestFailed and httpError: the message (kept for the caller, never in what()).
  const std::string& message() const { return message_; }

  // "" for an empty message, else "，响应详情已脱敏(chars=" + its character count + ")".
  static std::string redactedDetailSuffix(std::string_view message);

 private:
  CloudTympanError(Case c, std::string description, int64_t code = 0, int64_t limit = 0, std::string message = {})
      : Error(std::move(description)), case_(c), code_(code), limit_(limit), message_(std::move(message)) {}
  Case case_;
  int64_t code_;
  int64_t limit_;
  std::string message_;
};

}  // namespace parlix
