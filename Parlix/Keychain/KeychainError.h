// The keychain's errors and the vocabulary of its access modes.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "Shared/Foundation/EnumTable.h"
#include "Shared/Foundation/Error.h"

namespace parlix {

// Whether keychain interface may appear: a background read of a locked keyring fails
// instead of asking the user.
enum class KeychainAccessMode { background, userInitiated };

inline constexpr EnumTable<KeychainAccessMode, 2> kKeychainAccessModeTable{{{
    {KeychainAccessMode::background, "background"},
    {KeychainAccessMode::userInitiated, "userInitiated"},
}}};

// Status codes the keychain reports. The Secret Service's outcomes map onto them.
struct KeychainStatus {
  static constexpr int32_t success = 0;
  static constexpr int32_t missingEntitlement = -34018;
  static constexpr int32_t interactionNotAllowed = -25308;  // locked keyring, background access
  static constexpr int32_t itemNotFound = -25300;
  static constexpr int32_t duplicateItem = -25299;
  static constexpr int32_t authFailed = -25293;
  static constexpr int32_t noAccessForItem = -25243;
  static constexpr int32_t notAvailable = -25291;  // no Secret Service or no default keyring
  static constexpr int32_t userCanceled = -128;    // the unlock prompt was dismissed
  static constexpr int32_t ioError = -36;          // a written item did not read back
  static constexpr int32_t internalError = -2070;  // any other failure of the service

  // "success", "interactionNotAllowed", …, "osStatus(<n>)" for unlisted codes.
  static std::string description(int32_t status);
};

class KeychainError : public Error {
 public:
  enum class Case { saveFailed, retrieveFailed, deleteFailed, invalidData };

  // `detail` (what the Secret Service said) follows the fixed text, so a failure names
  // its cause; it never holds a secret.
  static KeychainError saveFailed(int32_t status, const std::string& detail = {});
  static KeychainError retrieveFailed(int32_t status, const std::string& detail = {});
  static KeychainError deleteFailed(int32_t status, const std::string& detail = {});
  static KeychainError invalidData();

  Case errorCase() const { return case_; }
  int32_t status() const { return status_; }

  // A read that needs the user (interaction not allowed); callers stop trying
  // alternatives, or retry with interface allowed.
  static bool isReauthenticationRequired(std::exception_ptr error);
  static bool isReauthenticationRequired(const std::exception& error);

 private:
  KeychainError(Case c, int32_t status, const std::string& text) : Error(text), case_(c), status_(status) {}
  Case case_;
  int32_t status_;
};

// "fnv1a64:" and 16 hex digits of the FNV-1a hash of the identifier: what log lines
// show in place of a keychain identifier.
std::string identifierFingerprint(std::string_view identifier);

}  // namespace parlix
