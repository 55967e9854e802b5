// Session storage: audio files under their checked paths, and the housekeeping of the
// storage folder (orphaned audio, old backups, temporary files).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include <fmt/format.h>

#include "Parlix/SessionStorage/AudioPath.h"
#include "Parlix/SessionStorage/FileSessionStorage.h"
#include "Platform/Paths/AtomicFile.h"
#include "Platform/Paths/Paths.h"
#include "Shared/Foundation/AppLogger.h"

namespace parlix {
namespace fs = std::filesystem;
using platform::AtomicFile;

namespace {

constexpr std::size_t kMaxAudioBytes = std::size_t(2) << 30;
constexpr std::string_view kMigratedPrefix = "records.json.migrated-";
constexpr std::string_view kCorruptPrefix = "records.sqlite.corrupt-";

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The file's status without following a link; nullopt when it does not exist or is
// anything but a regular file.
std::optional<struct stat> regularFile(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return st;
}

Date modificationDate(const struct stat& st) {
  return Date(std::chrono::duration_cast<Date::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                         std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

}  // namespace

std::optional<fs::path> FileSessionStorage::resolveAudioPath(const std::string& relative) const {
  const auto path = AudioPath::parse(relative);
  if (!path) return std::nullopt;
  // The folder itself must be ours, not a link to somewhere else.
  struct stat st {};
  const fs::path folder = dir_ / AudioPath::kFolder;
  if (::lstat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return std::nullopt;
  return folder / path->fileName;
}

awaitable<std::string> FileSessionStorage::saveAudio(AudioData data, Uuid id, std::string format) {
  return onQueue(queue_, doSaveAudio(std::move(data), id, std::move(format)));
}

awaitable<std::string> FileSessionStorage::doSaveAudio(AudioData data, Uuid id, std::string format) {
  const std::string relative = AudioPath::relativePath(id, format);
  if (!AudioPath::isKnownFormat(format)) throw SessionStorageError::invalidAudioPath(relative);
  platform::Paths::ensurePrivateDirectory(dir_ / AudioPath::kFolder);
  const fs::path file = dir_ / AudioPath::kFolder / fs::path(relative).filename();
  AtomicFile::write(file, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  AppLogger::storage().debug(fmt::format("Audio saved: {}, size: {} bytes", file.filename().string(), data.size()));
  co_return relative;
}

awaitable<AudioData> FileSessionStorage::loadAudio(std::string path) { return onQueue(queue_, doLoadAudio(std::move(path))); }

awaitable<AudioData> FileSessionStorage::doLoadAudio(std::string path) {
  const auto file = resolveAudioPath(path);
  if (!file) throw SessionStorageError::invalidAudioPath(path);
  std::optional<std::string> bytes;
  try {
    bytes = AtomicFile::read(*file, kMaxAudioBytes);
  } catch (const std::system_error& e) {
    if (e.code().value() == ELOOP) throw SessionStorageError::invalidAudioPath(path);
    throw;
  }
  if (!bytes) throw SessionStorageError::audioFileNotFound(path);
  co_return AudioData(bytes->begin(), bytes->end());
}

awaitable<bool> FileSessionStorage::audioExists(std::string path) { return onQueue(queue_, doAudioExists(std::move(path))); }

awaitable<bool> FileSessionStorage::doAudioExists(std::string path) {
  const auto file = resolveAudioPath(path);
  co_return file && regularFile(*file).has_value();
}

awaitable<std::set<std::string>> FileSessionStorage::existingAudioPaths(std::vector<std::string> paths) {
  return onQueue(queue_, doExistingAudioPaths(std::move(paths)));
}

awaitable<std::set<std::string>> FileSessionStorage::doExistingAudioPaths(std::vector<std::string> paths) {
  std::set<std::string> existing;
  for (const auto& path : paths) {
    const auto file = resolveAudioPath(path);
    if (file && regularFile(*file)) existing.insert(path);
  }
  co_return existing;
}

awaitable<std::optional<int64_t>> FileSessionStorage::audioFileSize(std::string path) {
  return onQueue(queue_, doAudioFileSize(std::move(path)));
}

awaitable<std::optional<int64_t>> FileSessionStorage::doAudioFileSize(std::string path) {
  const auto file = resolveAudioPath(path);
  if (!file) co_return std::nullopt;
  const auto st = regularFile(*file);
  if (!st) co_return std::nullopt;
  co_return static_cast<int64_t>(st->st_size);
}

void FileSessionStorage::deleteAudioFile(const std::string& relative) {
  const auto file = resolveAudioPath(relative);
  if (!file) throw SessionStorageError::invalidAudioPath(relative);
  // unlink removes a link itself, never what it points at.
  if (::unlink(file->c_str()) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot delete " + relative);
  }
  AppLogger::storage().debug("Audio file deleted: " + relative);
}

void FileSessionStorage::sweepOrphanedAudio(Date before) {
  const fs::path folder = dir_ / AudioPath::kFolder;
  std::vector<fs::path> files;
  try {
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (!name.empty() && name.front() != '.') files.push_back(entry.path());
    }
  } catch (const std::exception&) {
    return;  // no folder yet
  }
  std::set<std::string> referenced;
  try {
    for (const auto& columns : allRecordColumns()) {
      if (columns.audioFilePath) referenced.insert(fs::path(*columns.audioFilePath).filename().string());
    }
  } catch (const std::exception&) {
    return;  // without the references nothing may be removed
  }
  int64_t count = 0;
  int64_t reclaimed = 0;
  for (const auto& file : files) {
    if (referenced.count(file.filename().string())) continue;
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || modificationDate(st) >= before) continue;
    if (::unlink(file.c_str()) == 0) {
      ++count;
      reclaimed += S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
    } else {
      AppLogger::storage().warning(fmt::format("Failed to delete orphaned audio file: {}, error={}",
                                               file.filename().string(), std::strerror(errno)));
    }
  }
  if (count > 0) {
    AppLogger::storage().info(
        fmt::format("Swept {} orphaned audio file(s), reclaimed {} MB", count, reclaimed / 1048576));
  }
}

void FileSessionStorage::removeExpiredBackups(Date before, bool includeCorruptDatabases) {
  std::vector<fs::path> entries;
  try {
    for (const auto& entry : fs::directory_iterator(dir_)) entries.push_back(entry.path());
  } catch (const std::exception&) {
    return;
  }
  for (const auto& path : entries) {
    const std::string name = path.filename().string();
    // A moved-aside database is the user's history: only the user's own decision (clearing
    // everything, or discarding the backups) removes it, never the retention.
    const bool candidate = startsWith(name, kMigratedPrefix) || (includeCorruptDatabases && startsWith(name, kCorruptPrefix));
    if (!candidate) continue;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || modificationDate(st) >= before) continue;
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) {
      AppLogger::storage().warning(fmt::format("Failed to remove legacy records backup: {}, error={}", name, ec.message()));
    } else {
      AppLogger::storage().info("Removed legacy records backup: " + name);
    }
  }
}

void FileSessionStorage::removeStaleTemporaryFiles() {
  const auto sweep = [](const fs::path& folder, auto&& isStale) {
    std::vector<fs::path> stale;
    try {
      for (const auto& entry : fs::directory_iterator(folder)) {
        if (isStale(entry.path().filename().string())) stale.push_back(entry.path());
      }
    } catch (const std::exception&) {
      return;
    }
    for (const auto& path : stale) {
      const std::string name = path.filename().string();
      if (::unlink(path.c_str()) == 0) {
        AppLogger::storage().info("Removed stale legacy records temp file: " + name);
      } else {
        AppLogger::storage().warning(fmt::format("Failed to remove stale legacy records temp file: {}, error={}", name,
                                                 std::strerror(errno)));
      }
    }
  };
  sweep(dir_, [](const std::string& name) {
    return (startsWith(name, ".records-") && name.size() >= 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) ||
           AtomicFile::isTemporaryName(name);
  });
  // Writes cut short by a crash leave their temporary files beside the audio and snapshots.
  sweep(dir_ / AudioPath::kFolder, [](const std::string& name) { return AtomicFile::isTemporaryName(name); });
  sweep(dir_ / kInflightFolder, [](const std::string& name) { return AtomicFile::isTemporaryName(name); });
}

awaitable<std::vector<std::string>> FileSessionStorage::corruptDatabaseBackups() {
  return onQueue(queue_, doCorruptDatabaseBackups());
}

awaitable<std::vector<std::string>> FileSessionStorage::doCorruptDatabaseBackups() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir_, ec)) {
    const std::string name = entry.path().filename().string();
    if (startsWith(name, kCorruptPrefix) && name.find("-wal") == std::string::npos && name.find("-shm") == std::string::npos) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  co_return names;
}

awaitable<void> FileSessionStorage::removeCorruptDatabaseBackups() {
  return onQueue(queue_, doRemoveCorruptDatabaseBackups());
}

awaitable<void> FileSessionStorage::doRemoveCorruptDatabaseBackups() {
  std::vector<fs::path> doomed;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir_, ec)) {
    if (startsWith(entry.path().filename().string(), kCorruptPrefix)) doomed.push_back(entry.path());
  }
  for (const auto& path : doomed) fs::remove(path, ec);
  co_return;
}

}  // namespace parlix
