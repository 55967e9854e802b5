// Session storage: the live-snapshot journal and the closing of sessions a previous run
// left unfinished.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Parlix/SessionStorage/FileSessionStorage.h"
#include "Platform/Paths/AtomicFile.h"
#include "Platform/Paths/Paths.h"
#include "Shared/Foundation/AppLogger.h"

namespace parlix {
namespace fs = std::filesystem;
using platform::AtomicFile;
using platform::DatabaseQueue;
using platform::SqliteDatabase;

namespace {

std::string snapshotJSON(const SessionRecord& record) {
  return nlohmann::json(record).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

fs::path FileSessionStorage::inflightSnapshotPath(const Uuid& id) const {
  return dir_ / kInflightFolder / (id.uuidString() + ".json");
}

int64_t FileSessionStorage::writeInflightSnapshot(const SessionRecord& record) {
  platform::Paths::ensurePrivateDirectory(dir_ / kInflightFolder);
  const std::string bytes = snapshotJSON(record);
  AtomicFile::write(inflightSnapshotPath(record.id()), bytes);
  return static_cast<int64_t>(bytes.size());
}

std::optional<std::string> FileSessionStorage::readInflightSnapshot(const Uuid& id) {
  return AtomicFile::read(inflightSnapshotPath(id));
}

void FileSessionStorage::removeInflightSnapshot(const Uuid& id) {
  std::error_code ec;
  fs::remove(inflightSnapshotPath(id), ec);
  if (ec) throw fs::filesystem_error("cannot remove the live snapshot", inflightSnapshotPath(id), ec);
}

void FileSessionStorage::restoreInflightSnapshot(const std::optional<std::string>& bytes, const Uuid& id) {
  if (!bytes) return;
  platform::Paths::ensurePrivateDirectory(dir_ / kInflightFolder);
  AtomicFile::write(inflightSnapshotPath(id), *bytes);
}

void FileSessionStorage::discardInflightSnapshot(const Uuid& id) {
  try {
    removeInflightSnapshot(id);
  } catch (const std::exception& e) {
    AppLogger::storage().warning(fmt::format("Failed to remove stale inflight session snapshot: id={}, error={}",
                                             id.uuidString(), e.what()));
  }
}

awaitable<void> FileSessionStorage::updateLiveSnapshot(SessionRecord record) {
  return onQueue(queue_, doUpdateLiveSnapshot(std::move(record)));
}

awaitable<void> FileSessionStorage::doUpdateLiveSnapshot(SessionRecord record) {
  const auto stored = loadStoredForWrite(record.id());
  if (!stored.exists) throw SessionStorageError::recordNotFound(record.id());
  if (!stored.record) {
    // Nothing readable to compare with: the snapshot is what the session is now.
    doUpdate(record);
    co_return;
  }
  const SessionRecord* existing = &*stored.record;
  if (isFinishedRecord(*existing)) {
    AppLogger::storage().debug("Live session snapshot ignored after terminal update: " + record.id().uuidString());
    co_return;
  }
  if (isFinishedRecord(record)) {
    doUpdate(record);
    co_return;
  }
  if (!isNewerLiveSnapshot(record, *existing)) {
    AppLogger::storage().debug("Out-of-order live session snapshot ignored: " + record.id().uuidString());
    co_return;
  }
  const int64_t bytes = writeInflightSnapshot(record);
  liveRecords_.insert_or_assign(record.id(), record);
  AppLogger::storage().debug(fmt::format("Live session snapshot journaled: id={}, bytes={}", record.id().uuidString(), bytes));
}

void FileSessionStorage::recoverInflightSnapshots() {
  const fs::path folder = dir_ / kInflightFolder;
  std::error_code ec;
  if (!fs::exists(folder, ec)) return;
  std::vector<fs::path> files;
  try {
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (!name.empty() && name.front() != '.' && entry.path().extension() == ".json") files.push_back(entry.path());
    }
  } catch (const std::exception& e) {
    AppLogger::storage().warning(std::string("Failed to enumerate inflight session snapshots: ") + e.what());
    return;
  }
  int recovered = 0;
  for (const auto& file : files) {
    try {
      const auto bytes = AtomicFile::read(file);
      if (!bytes) continue;
      const SessionRecord snapshot = nlohmann::json::parse(*bytes).get<SessionRecord>();
      if (snapshot.injectionStatus() != SessionRecord::InjectionStatus::notAttempted) {
        fs::remove(file, ec);
        continue;
      }
      // A stored record that no longer decodes has nothing to say against the snapshot.
      const auto stored = loadStoredForWrite(snapshot.id()).record;
      if (stored && !isNewerLiveSnapshot(snapshot, *stored)) {
        fs::remove(file, ec);
        continue;
      }
      liveRecords_.insert_or_assign(snapshot.id(), snapshot);
      ++recovered;
    } catch (const std::exception& e) {
      AppLogger::storage().warning(fmt::format("Inflight session snapshot corrupted, deleting: file={}, error={}",
                                               file.filename().string(), e.what()));
      fs::remove(file, ec);
    }
  }
  if (recovered > 0) AppLogger::storage().info(fmt::format("Recovered {} inflight session snapshot(s)", recovered));
}

void FileSessionStorage::markUnfinishedSessionsInterrupted(DatabaseQueue& db) {
  std::vector<Uuid> ids;
  try {
    ids = db.withConnection([](SqliteDatabase& d) {
      std::vector<Uuid> out;
      auto select = d.prepare("SELECT id FROM session_records WHERE injection_status = ? AND duration IS NULL");
      select.bindAll({platform::sqlValue("notAttempted")});
      while (select.step()) {
        if (auto id = Uuid::parse(select.textAt(0))) out.push_back(*id);
      }
      return out;
    });
  } catch (const std::exception& e) {
    AppLogger::storage().warning(std::string("Failed to query unfinished sessions: ") + e.what());
    return;
  }
  for (const auto& [id, live] : liveRecords_) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  int marked = 0;
  for (const auto& id : ids) {
    try {
      const auto record = loadRecord(id, true);
      if (!record || record->injectionStatus() != SessionRecord::InjectionStatus::notAttempted ||
          record->endTime() || record->meetingMetadata()) {
        continue;
      }
      // The last sign of life: the live snapshot's time or the recording's stop,
      // whichever is later; the start when there is neither.
      std::optional<double> lastActivity = liveSnapshotTimestamp(*record);
      if (const auto stopped = record->recordingStoppedAtEpoch()) {
        lastActivity = lastActivity ? std::max(*lastActivity, *stopped) : *stopped;
      }
      const Date end = lastActivity ? Date(std::chrono::duration_cast<Date::duration>(
                                          std::chrono::duration<double>(*lastActivity)))
                                    : record->startTime();
      const SessionRecord interrupted = record->withEndTime(end).withUpdatedStatus(
          SessionRecord::InjectionStatus::cancelled, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
      persistCanonical(interrupted);
      discardInflightSnapshot(id);
      ++marked;
    } catch (const std::exception& e) {
      AppLogger::storage().warning(
          fmt::format("Failed to mark unfinished session interrupted: id={}, error={}", id.uuidString(), e.what()));
    }
  }
  if (marked > 0) {
    AppLogger::storage().info(fmt::format("Marked {} unfinished session(s) from previous run as interrupted", marked));
  }
}

}  // namespace parlix
