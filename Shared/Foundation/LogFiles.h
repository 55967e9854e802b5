// The process's log files: their names, which ones are ours, rotation and pruning.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "Shared/Foundation/LogTypes.h"

namespace parlix {

// Names and prunes the files of one process in the shared log folder. Any thread.
class LocalTimeLogFileManager {
 public:
  static constexpr uint64_t kMaximumFileSize = 10ull * 1024 * 1024;
  static constexpr std::size_t kMaximumNumberOfFiles = 7;
  static constexpr uint64_t kFilesDiskQuota = 20ull * 1024 * 1024;

  // identifier/shortVersion/build absent give "com.tovan.parlix", "unknown", "0".
  LocalTimeLogFileManager(std::filesystem::path folder, std::optional<std::string> identifier,
                          std::optional<std::string> shortVersion, std::optional<std::string> build);

  const std::filesystem::path& folder() const { return folder_; }
  // "<identifier>-v<version>-b<build> yyyy-MM-dd--HH-mm-ss-SSS.log", in local time.
  std::string newLogFileName(std::chrono::system_clock::time_point now) const;
  // Begins with "<identifier>-v" and ends in ".log".
  bool isLogFile(const std::string& fileName) const;

  // Creates a new file (never reusing one): on a name clash tries " 2", " 3", ... before
  // ".log"; gives up after five failures of other kinds. Returns an open descriptor
  // (owner-only permissions) and the path, or nullopt.
  std::optional<std::pair<int, std::filesystem::path>> createNewLogFile(std::chrono::system_clock::time_point now) const;

  // Deletes this process's older files: all but the newest 7, and every file from the
  // one at which the newest-first running total exceeds 20 MiB. Never `current`.
  void prune(const std::filesystem::path& current) const;

 private:
  std::filesystem::path folder_;
  std::string identifier_;
  std::string prefix_;  // "<identifier>-v<version>-b<build> "
};

// Writes lines as "yyyy/MM/dd HH:mm:ss:SSS  message" (UTC) into the manager's newest
// file, beginning a new file at start and whenever the current one reaches 10 MiB.
// Writer thread only.
class RotatingFileLogger final : public LogSink {
 public:
  explicit RotatingFileLogger(LocalTimeLogFileManager manager);
  ~RotatingFileLogger() override;

  void write(const LogRecord& record) override;
  std::optional<std::filesystem::path> currentFile() const { return currentPath_; }

  static std::string formatLine(const LogRecord& record);

 private:
  void roll(std::chrono::system_clock::time_point now);

  LocalTimeLogFileManager manager_;
  int fd_ = -1;
  std::optional<std::filesystem::path> currentPath_;
  uint64_t size_ = 0;
};

}  // namespace parlix
