// The role through which the app stores and reads session records and their audio.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Shared/Foundation/Asio.h"
#include "Shared/Foundation/Error.h"
#include "Shared/Foundation/Uuid.h"
#include "Shared/Records/SessionRecord.h"
#include "Shared/Records/SessionRecordQuery.h"
#include "Shared/Records/SessionStatistics.h"

namespace parlix {

class SessionStorageError : public Error {
 public:
  enum class Case { recordNotFound, audioFileNotFound, persistenceFailed, invalidAudioPath };

  static SessionStorageError recordNotFound(const Uuid& id) {
    return {Case::recordNotFound, "Session record not found: " + id.uuidString()};
  }
  static SessionStorageError audioFileNotFound(const std::string& path) {
    return {Case::audioFileNotFound, "Audio file not found: " + path};
  }
  static SessionStorageError persistenceFailed(const std::string& text) {
    return {Case::persistenceFailed, "Failed to persist records: " + text};
  }
  // A stored path that is not the app's own "audio/<UUID>.<format>" form.
  static SessionStorageError invalidAudioPath(const std::string& path) {
    return {Case::invalidAudioPath, "Invalid audio file path: " + path};
  }

  Case errorCase() const { return case_; }

 private:
  SessionStorageError(Case c, const std::string& text) : Error(text), case_(c) {}
  Case case_;
};

using AudioData = std::vector<uint8_t>;

// Every call may come from any thread; failures are thrown (storage errors, SQLite
// errors, file errors), and a staleness rejection is not a failure.
class SessionStorage {
 public:
  virtual ~SessionStorage() = default;

  virtual awaitable<void> save(SessionRecord record) = 0;
  virtual awaitable<std::optional<SessionRecord>> get(Uuid id) = 0;
  // Newest start first.
  virtual awaitable<std::vector<SessionRecord>> query(SessionRecordQuery query) = 0;
  // Throws recordNotFound for an unknown id.
  virtual awaitable<void> update(SessionRecord record) = 0;
  virtual awaitable<void> updateLiveSnapshot(SessionRecord record) { return update(std::move(record)); }
  // Removes the record, its live snapshot and its audio; throws recordNotFound.
  virtual awaitable<void> deleteRecord(Uuid id) = 0;
  // Removes every record that started before the date; returns how many.
  virtual awaitable<int64_t> deleteExpired(Date before) = 0;
  // Returns the relative path to store in the record.
  virtual awaitable<std::string> saveAudio(AudioData data, Uuid id, std::string format) = 0;
  virtual awaitable<AudioData> loadAudio(std::string path) = 0;
  virtual awaitable<bool> audioExists(std::string path) = 0;
  virtual awaitable<std::set<std::string>> existingAudioPaths(std::vector<std::string> paths);
  virtual awaitable<std::optional<int64_t>> audioFileSize(std::string path) = 0;
  virtual awaitable<SessionStatistics> getStatistics() = 0;
  virtual awaitable<void> clear() = 0;
};

}  // namespace parlix
