// Turns what a cloud recognition provider returned on a refusal (an HTTP status, a Soniox
// error code, or an error text) into a failure kind, a Chinese message for the user and,
// where other processes must act on it, a SharedError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Shared/ASR/EngineType.h"
#include "Shared/Foundation/SharedError.h"

namespace parlix {

enum class CloudASRFailureKind { authFailed, quotaExceeded, storedResourceLimit, rateLimited, transient };

struct CloudASRFailureKinds {
  static std::string_view rawValue(CloudASRFailureKind kind);  // the case name
  static std::optional<CloudASRFailureKind> fromRawValue(std::string_view raw);
};

struct CloudASRFailureClassification {
  CloudASRFailureKind kind = CloudASRFailureKind::transient;
  std::string message;
  std::optional<SharedError> sharedError;  // absent only for transient
};

// Stateless; any thread.
struct CloudASRFailureClassifier {
  static std::string_view providerName(EngineType engine);

  static CloudASRFailureClassification classifyHTTP(EngineType engine, int64_t statusCode,
                                                    std::string_view responseBody);
  // The code, trimmed, read as a signed decimal 64-bit integer; anything else leaves the
  // status absent. Engine soniox.
  static CloudASRFailureClassification classifySonioxErrorCode(std::string_view code, std::string_view message);
  // nullopt where the rules would end in a transient failure (no listed word matched).
  static std::optional<CloudASRFailureClassification> classifyText(EngineType engine, std::string_view message);
};

}  // namespace parlix
