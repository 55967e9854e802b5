// Records and a storage on a private folder for the session storage tests.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "Parlix/SessionStorage/FileSessionStorage.h"
#include "Platform/Paths/Paths.h"
#include "tests/Support/LogRecorder.h"
#include "tests/Support/TestSupport.h"

namespace parlix::test {

inline Date epochSeconds(double seconds) {
  return Date(std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds)));
}

struct RecordSpec {
  double start = 1'700'000'000.25;
  SessionRecord::InjectionStatus status = SessionRecord::InjectionStatus::notAttempted;
  std::optional<std::string> transcription;
  std::optional<double> end;
  std::optional<uint64_t> revision;
  std::optional<std::string> liveAt;  // live_snapshot_updated_at as stored
  std::optional<std::string> audioFilePath;
  std::optional<double> confidence;
  std::optional<double> recordingStoppedAt;
};

inline SessionRecord makeRecord(const Uuid& id, const RecordSpec& spec = {}) {
  SessionRecord::Fields f;
  f.id = id;
  f.streamId = "stream-" + id.uuidString().substr(0, 8);
  f.startTime = epochSeconds(spec.start);
  if (spec.end) f.endTime = epochSeconds(*spec.end);
  f.injectionStatus = spec.status;
  f.transcription = spec.transcription;
  f.audioFilePath = spec.audioFilePath;
  f.confidence = spec.confidence;
  f.recordingStoppedAtEpoch = spec.recordingStoppedAt;
  SessionRecord::TextMap metadata;
  if (spec.revision) metadata[std::string(kStorageRevisionKey)] = std::to_string(*spec.revision);
  if (spec.liveAt) metadata[std::string(kLiveSnapshotUpdatedAtKey)] = *spec.liveAt;
  if (!metadata.empty()) f.metadata = metadata;
  return SessionRecord(std::move(f));
}

inline mode_t modeOf(const std::filesystem::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// A storage on its own folder, reopened as a new instance (a new run) by reopen().
class StorageFixture : public ::testing::Test {
 protected:
  FileSessionStorage& storage() { return *storage_; }
  void reopen() { storage_ = std::make_unique<FileSessionStorage>(io_.get_executor(), dir_, 7); }
  template <class T>
  T run(awaitable<T> work) {
    return runSync(io_, std::move(work));
  }

  // First, so that logging is set up with every line recorded before anything logs.
  std::shared_ptr<LogRecorder> log_ = LogRecorder::install();
  asio::io_context io_;
  std::filesystem::path dir_ = platform::Paths::dataHome() / "sessions-under-test";
  std::unique_ptr<FileSessionStorage> storage_ = std::make_unique<FileSessionStorage>(io_.get_executor(), dir_, 7);
};

}  // namespace parlix::test
