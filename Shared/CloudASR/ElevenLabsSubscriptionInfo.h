// ElevenLabsSubscriptionInfo: the character quota of an ElevenLabs account, read from the
// provider's user-subscription response, with the tests and messages shown about it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Shared/Foundation/Asio.h"

namespace parlix::platform {
class HttpClient;
}

namespace parlix {

// A plain value; any thread.
struct ElevenLabsSubscriptionInfo {
  // With fewer remaining characters a quota counts as nearly exhausted.
  static constexpr int64_t minimumUsableCharacterQuota = 500;

  std::optional<std::string> tier;
  int64_t characterCount = 0;
  int64_t characterLimit = 0;  // 0 or less: unlimited for the tests below
  std::optional<int64_t> nextCharacterCountResetUnix;  // seconds since 1970

  ElevenLabsSubscriptionInfo() = default;
  ElevenLabsSubscriptionInfo(std::optional<std::string> tier, int64_t characterCount, int64_t characterLimit,
                             std::optional<int64_t> nextCharacterCountResetUnix);
  bool operator==(const ElevenLabsSubscriptionInfo&) const = default;

  // The response body. Throws the JSON reader's error for bytes that are not JSON, and
  // SharedError::decodingFailed when the body is no object or lacks a readable
  // "character_count" or "character_limit".
  static ElevenLabsSubscriptionInfo decode(std::string_view body);
  // GET of the subscription with the key in "xi-api-key", bounded by the service's request
  // time-out. Throws NetError when the call fails, the classified SharedError of a refusal
  // (401, 429, ...), or decode()'s errors.
  static awaitable<ElevenLabsSubscriptionInfo> fetch(platform::HttpClient& client, std::string apiKey);

  bool isCharacterQuotaExhausted() const;
  std::optional<int64_t> remainingCharacterQuota() const;
  bool isCharacterQuotaNearlyExhausted() const { return isCharacterQuotaNearlyExhausted(minimumUsableCharacterQuota); }
  bool isCharacterQuotaNearlyExhausted(int64_t minimumRemaining) const;
  std::optional<std::chrono::system_clock::time_point> nextResetDate() const;
  // The reset time in the user's locale and time zone, medium date and short time.
  std::optional<std::string> nextResetDescription() const;
  std::string quotaExhaustedMessage(std::string_view engineName) const;
  std::string quotaNearlyExhaustedMessage(std::string_view engineName) const;
};

}  // namespace parlix
