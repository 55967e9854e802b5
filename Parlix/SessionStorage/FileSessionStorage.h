// The session storage of the app: one folder holding an SQLite database of every session
// record, the sessions' audio files, a journal of live snapshots of unfinished sessions,
// and, on machines that ran older versions, the legacy records file.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Parlix/SessionStorage/RecordColumns.h"
#include "Parlix/SessionStorage/SessionStorage.h"
#include "Parlix/SessionStorage/StoredRecordCoding.h"
#include "Platform/SQLite/DatabaseQueue.h"
#include "Shared/Foundation/SerialQueue.h"

namespace parlix {

// Lives on its queue. Public methods: any thread; each runs to its end before the next
// starts. The database opens at the first operation (and, after a failure, at every
// later one): stale temporary files go, an unreadable database is moved aside and its
// readable rows are recovered into a fresh one, the legacy file is imported once, and
// sessions a previous run left unfinished are closed as interrupted.
//
// Folders are created 0700 and every file 0600. Audio and live snapshots are written
// whole through a synced temporary file, so a crash never leaves a record pointing at a
// truncated file. Stored audio paths are accepted only in the app's own form.
class FileSessionStorage final : public SessionStorage {
 public:
  // Told to the user: a damaged database was moved aside (and kept) and what of it was
  // recovered.
  struct Notice {
    std::string backupName;
    int64_t recovered = 0;
    int64_t unreadable = 0;
  };
  using NoticeHandler = std::function<void(const Notice&)>;

  static constexpr const char* kDatabaseFileName = "records.sqlite";
  static constexpr const char* kLegacyFileName = "records.json";
  static constexpr const char* kInflightFolder = "inflight";
  static constexpr std::size_t kHotRecordLimit = 200;

  // A missing folder means defaultStorageDirectory(). Creates the folder; opens nothing.
  // Under a test host the user's real default folder is refused (the process stops)
  // unless PARLIX_P2_REAL_DREAM_RECORDS names its database or legacy file.
  FileSessionStorage(asio::any_io_executor executor, std::optional<std::filesystem::path> storageDirectory,
                     int64_t defaultExpirationDays);

  // $XDG_DATA_HOME/parlix/sessions.
  static std::filesystem::path defaultStorageDirectory();
  // The folder of the process-wide instance: the default one, or "shared-sessions" in the
  // test scratch folder under a test host.
  static std::filesystem::path sharedStorageDirectory();
  static bool isAllowedStorageDirectory(const std::filesystem::path& directory);

  const std::filesystem::path& storageDirectory() const { return dir_; }
  int64_t defaultExpirationDays() const { return defaultExpirationDays_; }
  // Any thread; called from the storage's queue.
  void setNoticeHandler(NoticeHandler handler);

  awaitable<void> save(SessionRecord record) override;
  awaitable<std::optional<SessionRecord>> get(Uuid id) override;
  awaitable<std::vector<SessionRecord>> query(SessionRecordQuery query) override;
  awaitable<void> update(SessionRecord record) override;
  awaitable<void> updateLiveSnapshot(SessionRecord record) override;
  awaitable<void> deleteRecord(Uuid id) override;
  awaitable<int64_t> deleteExpired(Date before) override;
  awaitable<std::string> saveAudio(AudioData data, Uuid id, std::string format) override;
  awaitable<AudioData> loadAudio(std::string path) override;
  awaitable<bool> audioExists(std::string path) override;
  awaitable<std::set<std::string>> existingAudioPaths(std::vector<std::string> paths) override;
  awaitable<std::optional<int64_t>> audioFileSize(std::string path) override;
  awaitable<SessionStatistics> getStatistics() override;
  awaitable<void> clear() override;

  // Changes whenever stored or live session data change; nullopt when the database
  // cannot be opened or read.
  awaitable<std::optional<std::string>> sessionChangeToken();
  // The damaged databases moved aside, kept until the user decides; and that decision.
  awaitable<std::vector<std::string>> corruptDatabaseBackups();
  awaitable<void> removeCorruptDatabaseBackups();

 private:
  // On queue, all of them.
  platform::DatabaseQueue& openDatabaseIfNeeded();
  std::unique_ptr<platform::DatabaseQueue> openDatabase();
  std::string moveUnreadableDatabaseAside(const platform::SqliteError& cause);
  void recoverInto(platform::DatabaseQueue& db, const std::string& backupName);
  // Runs `body`; when it meets a damaged database, the database is moved aside and
  // recovered, and `body` runs once more on the new one.
  template <class F>
  auto withDatabase(F&& body) -> decltype(body(std::declval<platform::DatabaseQueue&>()));

  void importLegacyRecordsIfNeeded(platform::DatabaseQueue& db);
  bool importLegacyRecords(const std::filesystem::path& file, const std::string& fingerprint, platform::SqliteDatabase& db);

  std::optional<SessionRecord> loadRecord(const Uuid& id, bool full);
  // The stored record a write compares with: `exists` with no record when it is there
  // but does not decode.
  struct StoredForWrite {
    bool exists = false;
    std::optional<SessionRecord> record;
  };
  StoredForWrite loadStoredForWrite(const Uuid& id);
  void persistCanonical(const SessionRecord& record);
  void cacheHotRecord(const SessionRecord& projection);
  void deleteRows(const std::vector<Uuid>& ids);
  void evictCaches(const std::vector<Uuid>& ids);
  std::vector<RecordColumns> allRecordColumns();
  std::vector<Uuid> orderedRecordIDs(const SessionRecordQuery& query);
  void doUpdate(const SessionRecord& record);

  std::filesystem::path inflightSnapshotPath(const Uuid& id) const;
  int64_t writeInflightSnapshot(const SessionRecord& record);
  std::optional<std::string> readInflightSnapshot(const Uuid& id);
  void removeInflightSnapshot(const Uuid& id);
  void restoreInflightSnapshot(const std::optional<std::string>& bytes, const Uuid& id);
  void discardInflightSnapshot(const Uuid& id);
  void recoverInflightSnapshots();
  void markUnfinishedSessionsInterrupted(platform::DatabaseQueue& db);

  std::optional<std::filesystem::path> resolveAudioPath(const std::string& relative) const;
  void deleteAudioFile(const std::string& relative);
  void sweepOrphanedAudio(Date before);
  void removeExpiredBackups(Date before, bool includeCorruptDatabases);
  void removeStaleTemporaryFiles();

  awaitable<void> doSave(SessionRecord record);
  awaitable<std::optional<SessionRecord>> doGet(Uuid id);
  awaitable<std::vector<SessionRecord>> doQuery(SessionRecordQuery query);
  awaitable<void> doUpdateAsync(SessionRecord record);
  awaitable<void> doUpdateLiveSnapshot(SessionRecord record);
  awaitable<void> doDelete(Uuid id);
  awaitable<int64_t> doDeleteExpired(Date before);
  awaitable<std::string> doSaveAudio(AudioData data, Uuid id, std::string format);
  awaitable<AudioData> doLoadAudio(std::string path);
  awaitable<bool> doAudioExists(std::string path);
  awaitable<std::set<std::string>> doExistingAudioPaths(std::vector<std::string> paths);
  awaitable<std::optional<int64_t>> doAudioFileSize(std::string path);
  awaitable<SessionStatistics> doGetStatistics();
  awaitable<void> doClear();
  awaitable<std::optional<std::string>> doSessionChangeToken();
  awaitable<std::vector<std::string>> doCorruptDatabaseBackups();
  awaitable<void> doRemoveCorruptDatabaseBackups();

  SerialQueue queue_;
  std::filesystem::path dir_;
  int64_t defaultExpirationDays_;
  std::unique_ptr<platform::DatabaseQueue> database_;
  std::map<Uuid, SessionRecord> hotRecords_;   // list projections, at most kHotRecordLimit
  std::map<Uuid, SessionRecord> liveRecords_;  // journaled live snapshots
  std::map<Uuid, PreciseDates> preciseDates_;  // exact dates of records written in this run
  std::mutex noticeMutex_;
  NoticeHandler noticeHandler_;
};

}  // namespace parlix
