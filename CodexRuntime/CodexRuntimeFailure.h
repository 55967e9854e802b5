// CodexRuntimeFailure: the failure values of the whole Codex runtime, each with the
// message the user sees.
#pragma once

#include <optional>
#include <string>

#include "Shared/Foundation/Error.h"

namespace parlix {

// A value; any thread. what() is the user-facing message; equality compares the case
// and its payload (the application recognises sign-in, rate-limit, model and
// cancellation failures by equality).
class CodexRuntimeFailure : public Error {
 public:
  enum class Case {
    cliIncompatible, launchFailed, protocolError, timeout, turnFailed, cliMissing, runtimeCrash,
    authFailed, rateLimited, modelUnavailable, interrupted, cancelledLocal, untrustedAuthURL,
  };

  static CodexRuntimeFailure cliIncompatible(std::string found, std::string minimum);
  static CodexRuntimeFailure launchFailed(std::string description);
  static CodexRuntimeFailure protocolError(std::string reason);
  static CodexRuntimeFailure timeout(std::string method);
  static CodexRuntimeFailure turnFailed(std::optional<std::string> reason);
  static CodexRuntimeFailure cliMissing() { return CodexRuntimeFailure(Case::cliMissing); }
  static CodexRuntimeFailure runtimeCrash() { return CodexRuntimeFailure(Case::runtimeCrash); }
  static CodexRuntimeFailure authFailed() { return CodexRuntimeFailure(Case::authFailed); }
  static CodexRuntimeFailure rateLimited() { return CodexRuntimeFailure(Case::rateLimited); }
  static CodexRuntimeFailure modelUnavailable() { return CodexRuntimeFailure(Case::modelUnavailable); }
  static CodexRuntimeFailure interrupted() { return CodexRuntimeFailure(Case::interrupted); }
  static CodexRuntimeFailure cancelledLocal() { return CodexRuntimeFailure(Case::cancelledLocal); }
  static CodexRuntimeFailure untrustedAuthURL() { return CodexRuntimeFailure(Case::untrustedAuthURL); }

  Case failureCase() const { return case_; }
  // cliIncompatible: found and minimum; launchFailed: the description; protocolError:
  // the reason; timeout: the method. turnFailed: reason().
  const std::string& first() const { return first_; }
  const std::string& second() const { return second_; }
  const std::optional<std::string>& reason() const { return reason_; }
  std::string errorDescription() const { return what(); }

  bool operator==(const CodexRuntimeFailure& other) const {
    return case_ == other.case_ && first_ == other.first_ && second_ == other.second_ && reason_ == other.reason_;
  }

 private:
  explicit CodexRuntimeFailure(Case c, std::string first = {}, std::string second = {},
                               std::optional<std::string> reason = std::nullopt);
  Case case_;
  std::string first_;
  std::string second_;
  std::optional<std::string> reason_;
};

}  // namespace parlix
