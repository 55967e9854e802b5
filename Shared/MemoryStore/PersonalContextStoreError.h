// The memory store's errors: its own failures, the control plane's refusals, the errors
// of the edge and pin stores, and the cancellation of a refused background write.
#pragma once

#include <cstdint>
#include <string>

#include "Shared/Foundation/Error.h"

namespace parlix {

// A value; equal when case and texts are equal.
class PersonalContextStoreError : public Error {
 public:
  enum class Case {
    databaseInitFailed,           // a connection cannot be opened
    schemaSetupFailed,            // the first open transaction failed
    integrityCheckFailed,         // an unserviceable schema version; rows or values that fail validation
    migrationBackupFailed,        // the copy made before a one-time migration failed
    productionStoreAccessDenied,  // a test process named the real store
  };

  static PersonalContextStoreError databaseInitFailed(std::string message);
  static PersonalContextStoreError schemaSetupFailed(std::string message);
  static PersonalContextStoreError integrityCheckFailed(std::string message);
  static PersonalContextStoreError migrationBackupFailed(std::string path, std::string message);
  static PersonalContextStoreError productionStoreAccessDenied(std::string path);

  Case errorCase() const { return case_; }
  // The message; for migrationBackupFailed the underlying error's text.
  const std::string& message() const { return message_; }
  // The path of productionStoreAccessDenied and migrationBackupFailed.
  const std::string& path() const { return path_; }
  bool operator==(const PersonalContextStoreError& o) const {
    return case_ == o.case_ && message_ == o.message_ && path_ == o.path_;
  }

 private:
  PersonalContextStoreError(Case c, std::string message, std::string path);
  Case case_;
  std::string message_;
  std::string path_;
};

// The control plane's refusals. Plain store operations on a store the control plane
// holds fail with controlledAccessRequired.
class EntryControlError : public Error {
 public:
  enum class Case {
    corrupt, staleObservation, missingEntry, invalidAction, resetConflict, pendingDeletion, controlledAccessRequired,
  };
  explicit EntryControlError(Case c);
  Case errorCase() const { return case_; }
  bool operator==(const EntryControlError& o) const { return case_ == o.case_; }

 private:
  Case case_;
};

class ContextEdgeStoreError : public Error {
 public:
  enum class Case { integrityCheckFailed, selfLoopRejected };
  static ContextEdgeStoreError integrityCheckFailed(std::string message);
  static ContextEdgeStoreError selfLoopRejected(std::string message);
  Case errorCase() const { return case_; }
  const std::string& message() const { return message_; }
  bool operator==(const ContextEdgeStoreError& o) const { return case_ == o.case_ && message_ == o.message_; }

 private:
  ContextEdgeStoreError(Case c, std::string message);
  Case case_;
  std::string message_;
};

class GalaxyPinStoreError : public Error {
 public:
  enum class Case { invalidRecord, importVerificationFailed };
  static GalaxyPinStoreError invalidRecord(std::string starId);
  static GalaxyPinStoreError importVerificationFailed(int64_t expected, int64_t actual);
  Case errorCase() const { return case_; }
  const std::string& starId() const { return starId_; }
  int64_t expected() const { return expected_; }
  int64_t actual() const { return actual_; }
  bool operator==(const GalaxyPinStoreError& o) const {
    return case_ == o.case_ && starId_ == o.starId_ && expected_ == o.expected_ && actual_ == o.actual_;
  }

 private:
  GalaxyPinStoreError(Case c, std::string text, std::string starId, int64_t expected, int64_t actual);
  Case case_;
  std::string starId_;
  int64_t expected_ = 0;
  int64_t actual_ = 0;
};

// A background write refused because memory is being erased or was reset since the work
// began. Thrown as the cancellation error every asynchronous caller already handles
// (boost::system::system_error with operation_aborted; isCancellation() is true).
[[noreturn]] void throwAutomaticWriteCancelled();

}  // namespace parlix
