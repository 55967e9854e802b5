// The own cloud's device credential and the error of a refused request.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "Shared/Foundation/Error.h"

namespace parlix {

// This device's access to the own cloud. A value; any thread. Held by the account and
// the keychain only: never logged, never written to a file of ours.
struct ParlixCloudCredential {
  std::string key;                      // sent as the bearer token
  std::vector<uint8_t> signingKeyBlob;  // the stored form of the device signing key
  std::string walletID;
  bool operator==(const ParlixCloudCredential&) const = default;
};

// A request the own cloud refused (HTTP status outside 200–299). A value; any thread.
class ParlixCloudError : public Error {
 public:
  ParlixCloudError(int status, std::optional<std::string> code, std::optional<std::string> message = std::nullopt);

  int status() const { return status_; }
  const std::optional<std::string>& code() const { return code_; }
  const std::optional<std::string>& message() const { return message_; }

 private:
  int status_;
  std::optional<std::string> code_;
  std::optional<std::string> message_;
};

// The log summary of an error: "status=<n> code=<code or ->" for a ParlixCloudError,
// otherwise "<domain>#<code>" of the error's object form.
std::string cloudErrorSummary(std::exception_ptr error);

}  // namespace parlix
