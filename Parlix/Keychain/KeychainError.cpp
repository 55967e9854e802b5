// Keychain statuses, errors and identifier fingerprints.
#include "Parlix/Keychain/KeychainError.h"

#include <fmt/format.h>

namespace parlix {
namespace {

std::string withDetail(std::string text, const std::string& detail) {
  if (!detail.empty()) text += " — " + detail;
  return text;
}

}  // namespace

std::string KeychainStatus::description(int32_t status) {
  switch (status) {
    case success: return "success";
    case missingEntitlement: return "missingEntitlement";
    case interactionNotAllowed: return "interactionNotAllowed";
    case itemNotFound: return "itemNotFound";
    case duplicateItem: return "duplicateItem";
    case authFailed: return "authFailed";
    case noAccessForItem: return "noAccessForItem";
    default: return fmt::format("osStatus({})", status);
  }
}

KeychainError KeychainError::saveFailed(int32_t status, const std::string& detail) {
  return KeychainError(Case::saveFailed, status,
                       withDetail(fmt::format("Failed to save to Keychain (status: {})", status), detail));
}

KeychainError KeychainError::retrieveFailed(int32_t status, const std::string& detail) {
  return KeychainError(Case::retrieveFailed, status,
                       withDetail(fmt::format("Failed to retrieve from Keychain (status: {})", status), detail));
}

KeychainError KeychainError::deleteFailed(int32_t status, const std::string& detail) {
  return KeychainError(Case::deleteFailed, status,
                       withDetail(fmt::format("Failed to delete from Keychain (status: {})", status), detail));
}

KeychainError KeychainError::invalidData() { return KeychainError(Case::invalidData, 0, "Invalid data in Keychain"); }

bool KeychainError::isReauthenticationRequired(const std::exception& error) {
  const auto* keychain = dynamic_cast<const KeychainError*>(&error);
  return keychain && keychain->case_ != Case::invalidData && keychain->status_ == KeychainStatus::interactionNotAllowed;
}

bool KeychainError::isReauthenticationRequired(std::exception_ptr error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return isReauthenticationRequired(e);
  } catch (...) {
    return false;
  }
}

std::string identifierFingerprint(std::string_view identifier) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char byte : identifier) {
    hash ^= byte;
    hash *= 0x100000001b3ull;
  }
  return fmt::format("fnv1a64:{:016x}", hash);
}

}  // namespace parlix
