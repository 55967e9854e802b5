// The memory store's error values.
#include "Shared/MemoryStore/PersonalContextStoreError.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

namespace parlix {
namespace {

std::string describeStoreError(PersonalContextStoreError::Case c, const std::string& message, const std::string& path) {
  switch (c) {
    case PersonalContextStoreError::Case::databaseInitFailed: return "databaseInitFailed: " + message;
    case PersonalContextStoreError::Case::schemaSetupFailed: return "schemaSetupFailed: " + message;
    case PersonalContextStoreError::Case::integrityCheckFailed: return "integrityCheckFailed: " + message;
    case PersonalContextStoreError::Case::migrationBackupFailed:
      return "migrationBackupFailed: " + path + ": " + message;
    case PersonalContextStoreError::Case::productionStoreAccessDenied: return "productionStoreAccessDenied: " + path;
  }
  return message;
}

const char* describeControlError(EntryControlError::Case c) {
  switch (c) {
    case EntryControlError::Case::corrupt: return "memory control state is corrupt";
    case EntryControlError::Case::staleObservation: return "memory control observation is stale";
    case EntryControlError::Case::missingEntry: return "memory control entry is missing";
    case EntryControlError::Case::invalidAction: return "memory control action is invalid";
    case EntryControlError::Case::resetConflict: return "memory reset conflict";
    case EntryControlError::Case::pendingDeletion: return "memory deletion is pending";
    case EntryControlError::Case::controlledAccessRequired: return "memory is held by the control plane";
  }
  return "memory control error";
}

}  // namespace

PersonalContextStoreError::PersonalContextStoreError(Case c, std::string message, std::string path)
    : Error(describeStoreError(c, message, path)), case_(c), message_(std::move(message)), path_(std::move(path)) {}

PersonalContextStoreError PersonalContextStoreError::databaseInitFailed(std::string message) {
  return PersonalContextStoreError(Case::databaseInitFailed, std::move(message), "");
}
PersonalContextStoreError PersonalContextStoreError::schemaSetupFailed(std::string message) {
  return PersonalContextStoreError(Case::schemaSetupFailed, std::move(message), "");
}
PersonalContextStoreError PersonalContextStoreError::integrityCheckFailed(std::string message) {
  return PersonalContextStoreError(Case::integrityCheckFailed, std::move(message), "");
}
PersonalContextStoreError PersonalContextStoreError::migrationBackupFailed(std::string path, std::string message) {
  return PersonalContextStoreError(Case::migrationBackupFailed, std::move(message), std::move(path));
}
PersonalContextStoreError PersonalContextStoreError::productionStoreAccessDenied(std::string path) {
  return PersonalContextStoreError(Case::productionStoreAccessDenied, "", std::move(path));
}

EntryControlError::EntryControlError(Case c) : Error(describeControlError(c)), case_(c) {}

ContextEdgeStoreError::ContextEdgeStoreError(Case c, std::string message)
    : Error(message), case_(c), message_(std::move(message)) {}
ContextEdgeStoreError ContextEdgeStoreError::integrityCheckFailed(std::string message) {
  return ContextEdgeStoreError(Case::integrityCheckFailed, std::move(message));
}
ContextEdgeStoreError ContextEdgeStoreError::selfLoopRejected(std::string message) {
  return ContextEdgeStoreError(Case::selfLoopRejected, std::move(message));
}

GalaxyPinStoreError::GalaxyPinStoreError(Case c, std::string text, std::string starId, int64_t expected,
                                         int64_t actual)
    : Error(text), case_(c), starId_(std::move(starId)), expected_(expected), actual_(actual) {}
GalaxyPinStoreError GalaxyPinStoreError::invalidRecord(std::string starId) {
  return GalaxyPinStoreError(Case::invalidRecord, "invalid galaxy pin record: " + starId, starId, 0, 0);
}
GalaxyPinStoreError GalaxyPinStoreError::importVerificationFailed(int64_t expected, int64_t actual) {
  return GalaxyPinStoreError(Case::importVerificationFailed,
                             "galaxy pin import verification failed: expected " + std::to_string(expected) +
                                 ", found " + std::to_string(actual),
                             "", expected, actual);
}

void throwAutomaticWriteCancelled() {
  throw boost::system::system_error(boost::asio::error::operation_aborted, "automatic memory write refused");
}

}  // namespace parlix
