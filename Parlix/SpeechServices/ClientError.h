// The orchestrator client's own errors; the message is the localized description.
#pragma once

#include <string>

#include "Shared/Foundation/Error.h"

namespace parlix {

class ClientError : public Error {
 public:
  enum class Case { connectionFailed, serviceFailed, notConnected, invalidResponse };

  // "Connection failed: <text>".
  static ClientError connectionFailed(const std::string& text) {
    return {Case::connectionFailed, "Connection failed: " + text, text};
  }
  // "Service error: <text>": the orchestrator answered with an error.
  static ClientError serviceFailed(const std::string& text) {
    return {Case::serviceFailed, "Service error: " + text, text};
  }
  static ClientError notConnected() { return {Case::notConnected, "Not connected to Orchestrator service", ""}; }
  static ClientError invalidResponse() { return {Case::invalidResponse, "Invalid response from service", ""}; }

  Case errorCase() const { return case_; }
  // The text after the prefix of connectionFailed and serviceFailed; empty otherwise.
  const std::string& detail() const { return detail_; }

 private:
  ClientError(Case c, const std::string& message, std::string detail)
      : Error(message), case_(c), detail_(std::move(detail)) {}
  Case case_;
  std::string detail_;
};

}  // namespace parlix
