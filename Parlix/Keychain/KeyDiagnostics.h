// What log lines may say about API keys and keychain failures: a key's short fingerprint,
// never the key, and a failed read's status name and class.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace parlix {

// Stateless; any thread.
struct KeyDiagnostics {
  // The first four bytes of the SHA-256 of the key's UTF-8 bytes as eight lower-case
  // hexadecimal digits; "empty" for an empty key.
  static std::string keyFingerprint(std::string_view key);
  // (status, class) of an error thrown by a key read. The class is "retriable",
  // "notFound", "authLocked", "keychain_reauth_required" or "fatal".
  static std::pair<std::string, std::string> classifyKeychainError(std::exception_ptr error);
  // "itemNotFound", "interactionNotAllowed", …; "status(<n>)" for an unlisted code.
  static std::string keychainStatusName(int32_t status);
};

}  // namespace parlix
