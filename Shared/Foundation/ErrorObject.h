// The form in which an error crosses a process boundary: domain, code and three texts.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "Shared/Foundation/Error.h"

namespace parlix {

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
