// The form in which an error crosses a process boundary: domain, code and three texts.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "Shared/Foundation/Error.h"

namespace parlix {

// The domain of URL-loading (HTTP and WebSocket transport) failures, and the codes that
// callers classify; the network layer's errors convert to these.
inline constexpr std::string_view kURLErrorDomain = "parlix.url";
struct URLErrorCode {
  static constexpr int64_t timedOut = -1001;
  static constexpr int64_t cannotConnectToHost = -1004;
  static constexpr int64_t networkConnectionLost = -1005;
  static constexpr int64_t notConnectedToInternet = -1009;
};

struct ErrorObject {
  std::string domain;
  int64_t code = 0;
  std::string localizedDescription;
  std::string failureReason;       // empty when the error has none
  std::string recoverySuggestion;  // empty when the error has none

  bool operator==(const ErrorObject&) const = default;
};

// JSON keys: "domain", "code", "userInfo" {"localizedDescription", "failureReason",
// "recoverySuggestion"}. Decoding a wrong shape throws SharedError::decodingFailed.
void to_json(nlohmann::json& j, const ErrorObject& e);
void from_json(const nlohmann::json& j, ErrorObject& e);

// An error that arrived from another process. Callers classify it by domain and code.
class RemoteError : public Error {
 public:
  explicit RemoteError(ErrorObject object);
  const ErrorObject& object() const { return object_; }

 private:
  ErrorObject object_;
};

// The error-object form of any thrown error: a SharedError gives its own form, a
// RemoteError passes its object on unchanged, anything else becomes SharedError::unknown
// with the error's text, so one encoding crosses every boundary.
ErrorObject toErrorObject(std::exception_ptr error);

}  // namespace parlix
