// Log file naming, rotation and pruning.
#include "Shared/Foundation/LogFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

#include <fmt/format.h>

namespace parlix {
namespace fs = std::filesystem;
namespace {

struct OwnedFile {
  fs::path path;
  int64_t createdNs;
  uint64_t size;
  int clashNumber;  // N of a "... N.log" name made on a name clash, else 1
};

int clashNumber(const std::string& name) {
  // "<stem> N.log": digits between the last blank and ".log".
  const auto blank = name.rfind(' ');
  if (blank == std::string::npos || name.size() < blank + 6) return 1;
  const std::string digits = name.substr(blank + 1, name.size() - 4 - blank - 1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 6) return 1;
  return std::stoi(digits);
}

int64_t creationTimeNs(const fs::path& path, uint64_t& size) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME | STATX_SIZE, &sx) == 0) {
    size = sx.stx_size;
    const auto& t = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
  }
  size = 0;
  return 0;
}

void writeAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

LocalTimeLogFileManager::LocalTimeLogFileManager(fs::path folder, std::optional<std::string> identifier,
                                                 std::optional<std::string> shortVersion,
                                                 std::optional<std::string> build)
    : folder_(std::move(folder)), identifier_(identifier.value_or("com.tovan.parlix")) {
  prefix_ = identifier_ + "-v" + shortVersion.value_or("unknown") + "-b" + build.value_or("0") + " ";
}

std::string LocalTimeLogFileManager::newLogFileName(std::chrono::system_clock::time_point now) const {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  return prefix_ + fmt::format("{:04}-{:02}-{:02}--{:02}-{:02}-{:02}-{:03}.log", local.tm_year + 1900,
                               local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                               static_cast<int>(ms % 1000));
}

bool LocalTimeLogFileManager::isLogFile(const std::string& name) const {
  const std::string head = identifier_ + "-v";
  return name.size() >= head.size() + 4 && name.compare(0, head.size(), head) == 0 &&
         name.compare(name.size() - 4, 4, ".log") == 0;
}

std::optional<std::pair<int, fs::path>> LocalTimeLogFileManager::createNewLogFile(
    std::chrono::system_clock::time_point now) const {
  const std::string name = newLogFileName(now);
  const std::string stem = name.substr(0, name.size() - 4);
  int otherFailures = 0;
  for (int attempt = 1; otherFailures < 5 && attempt < 10000; ++attempt) {
    const fs::path path = folder_ / (attempt == 1 ? name : fmt::format("{} {}.log", stem, attempt));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) return std::make_pair(fd, path);
    if (errno != EEXIST) ++otherFailures;
  }
  return std::nullopt;
}

void LocalTimeLogFileManager::prune(const fs::path& current) const {
  std::vector<OwnedFile> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder_, ec)) {
    const std::string name = entry.path().filename().string();
    if (!isLogFile(name)) continue;
    OwnedFile f{entry.path(), 0, 0, clashNumber(name)};
    f.createdNs = creationTimeNs(entry.path(), f.size);
    files.push_back(std::move(f));
  }
  std::sort(files.begin(), files.end(), [](const OwnedFile& a, const OwnedFile& b) {
    // Timestamps are coarse: files begun in the same tick fall back to their names,
    // where a clash number marks the later file.
    if (a.createdNs != b.createdNs) return a.createdNs > b.createdNs;
    if (a.clashNumber != b.clashNumber) return a.clashNumber > b.clashNumber;
    return a.path.filename().string() > b.path.filename().string();
  });
  uint64_t total = 0;
  bool overQuota = false;
  for (std::size_t i = 0; i < files.size(); ++i) {
    total += files[i].size;
    if (total > kFilesDiskQuota) overQuota = true;
    if (!overQuota && i < kMaximumNumberOfFiles) continue;
    if (files[i].path == current) continue;
    if (!fs::remove(files[i].path, ec) && ec) {
      std::fprintf(stderr, "Failed to delete log file %s: %s\n", files[i].path.c_str(), ec.message().c_str());
    }
  }
}

RotatingFileLogger::RotatingFileLogger(LocalTimeLogFileManager manager) : manager_(std::move(manager)) {
  roll(std::chrono::system_clock::now());
}

RotatingFileLogger::~RotatingFileLogger() {
  if (fd_ >= 0) ::close(fd_);
}

std::string RotatingFileLogger::formatLine(const LogRecord& record) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(record.time.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  std::string line = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}:{:03}  ", utc.tm_year + 1900, utc.tm_mon + 1,
                                 utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
  line += record.message;
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  return line;
}

void RotatingFileLogger::roll(std::chrono::system_clock::time_point now) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
  currentPath_.reset();
  if (auto created = manager_.createNewLogFile(now)) {
    fd_ = created->first;
    currentPath_ = created->second;
  }
  manager_.prune(currentPath_.value_or(fs::path()));
}

void RotatingFileLogger::write(const LogRecord& record) {
  if (fd_ < 0) return;  // the file could not be created: the line is lost
  const std::string line = formatLine(record);
  writeAll(fd_, line);
  size_ += line.size();
  if (size_ >= LocalTimeLogFileManager::kMaximumFileSize) roll(std::chrono::system_clock::now());
}

}  // namespace parlix
