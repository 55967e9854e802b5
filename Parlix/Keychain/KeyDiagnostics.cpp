// Key fingerprints and the classification of keychain failures for log lines.
#include "Parlix/Keychain/KeyDiagnostics.h"

#include <array>

#include "Parlix/Keychain/KeychainError.h"
#include "Shared/Records/RecordFingerprint.h"

namespace parlix {
namespace {

struct StatusName {
  int32_t code;
  std::string_view name;
};

constexpr std::array<StatusName, 13> kStatusNames{{
    {0, "success"},
    {-34018, "missingEntitlement"},
    {-26275, "decodeErr"},
    {-25315, "interactionRequired"},
    {-25308, "interactionNotAllowed"},
    {-25300, "itemNotFound"},
    {-25299, "duplicateItem"},
    {-25293, "authFailed"},
    {-25291, "notAvailable"},
    {-25243, "noAccessForItem"},
    {-128, "userCanceled"},
    {-108, "allocateErr"},
    {-50, "paramErr"},
}};

std::string classOf(int32_t status) {
  switch (status) {
    case -25315:
    case KeychainStatus::notAvailable:
    case KeychainStatus::userCanceled:
      return "retriable";
    case KeychainStatus::itemNotFound:
      return "notFound";
    case KeychainStatus::authFailed:
    case KeychainStatus::noAccessForItem:
      return "authLocked";
    case KeychainStatus::interactionNotAllowed:
      return "keychain_reauth_required";
    default:
      return "fatal";
  }
}

}  // namespace

std::string KeyDiagnostics::keyFingerprint(std::string_view key) {
  if (key.empty()) return "empty";
  return record_fingerprint::sha256Hex(key).substr(0, 8);
}

std::string KeyDiagnostics::keychainStatusName(int32_t status) {
  for (const auto& entry : kStatusNames) {
    if (entry.code == status) return std::string(entry.name);
  }
  return "status(" + std::to_string(status) + ")";
}

std::pair<std::string, std::string> KeyDiagnostics::classifyKeychainError(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const KeychainError& e) {
    if (e.errorCase() == KeychainError::Case::invalidData) return {"invalidData", "fatal"};
    return {keychainStatusName(e.status()), classOf(e.status())};
  } catch (...) {
  }
  return {"unknown", "fatal"};
}

}  // namespace parlix
