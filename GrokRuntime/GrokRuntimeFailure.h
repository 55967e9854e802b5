// GrokRuntimeFailure: the failure values of the whole Grok runtime, each with the message
// the user sees.
#pragma once

#include <string>

#include "Shared/Foundation/Error.h"

namespace parlix {

// A value; any thread. what() is the user-facing message; equality compares the case and
// its payload.
class GrokRuntimeFailure : public Error {
 public:
  enum class Case {
    cliIncompatible, launchFailed, protocolError, timeout, cliMissing, runtimeCrash, authFailed, rateLimited,
    modelUnavailable, interrupted, untrustedAuthURL,
  };

  static GrokRuntimeFailure cliIncompatible(std::string found, std::string minimum);
  static GrokRuntimeFailure launchFailed(std::string description);
  static GrokRuntimeFailure protocolError(std::string reason);
  static GrokRuntimeFailure timeout(std::string method);
  static GrokRuntimeFailure cliMissing() { return GrokRuntimeFailure(Case::cliMissing); }
  static GrokRuntimeFailure runtimeCrash() { return GrokRuntimeFailure(Case::runtimeCrash); }
  static GrokRuntimeFailure authFailed() { return GrokRuntimeFailure(Case::authFailed); }
  static GrokRuntimeFailure rateLimited() { return GrokRuntimeFailure(Case::rateLimited); }
  static GrokRuntimeFailure modelUnavailable() { return GrokRuntimeFailure(Case::modelUnavailable); }
  static GrokRuntimeFailure interrupted() { return GrokRuntimeFailure(Case::interrupted); }
  static GrokRuntimeFailure untrustedAuthURL() { return GrokRuntimeFailure(Case::untrustedAuthURL); }

  Case failureCase() const { return case_; }
  // cliIncompatible: found and minimum; launchFailed: the description; protocolError: the
  // reason; timeout: the method.
  const std::string& first() const { return first_; }
  const std::string& second() const { return second_; }
  std::string errorDescription() const { return what(); }

  bool operator==(const GrokRuntimeFailure& other) const {
    return case_ == other.case_ && first_ == other.first_ && second_ == other.second_;
  }

 private:
  explicit GrokRuntimeFailure(Case c, std::string first = {}, std::string second = {});
  Case case_;
  std::string first_;
  std::string second_;
};

}  // namespace parlix
