// The app's one downloader of large model files: a primary source with resumed retries,
// fallback mirrors, first-byte and stall watchdogs, and a file that reaches its place
// only once it is whole and, where its digest is known, verified.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Parlix/Settings/InterfaceLanguage.h"
#include "Parlix/Speech/ChangeObservers.h"
#include "Platform/Net/HttpClient.h"
#include "Shared/Foundation/Asio.h"
#include "Shared/Foundation/Error.h"
#include "Shared/Foundation/IoThreadPool.h"

namespace parlix {

struct MirrorConfig {
  std::string primary;               // URL text
  std::vector<std::string> mirrors;  // tried in order after the primary
  double timeoutBeforeMirror = 20;   // seconds: the budget of every attempt on the primary
};

struct DownloadProgress {
  int64_t bytesWritten = 0;
  int64_t totalBytes = -1;  // negative when unknown
  double fractionCompleted() const {
    return totalBytes > 0 ? static_cast<double>(bytesWritten) / static_cast<double>(totalBytes) : 0;
  }
  bool operator==(const DownloadProgress&) const = default;
};

// What a finished file must be: exactly so many bytes and this digest, each where known.
// A download without an expectation is never taken as already present.
struct FileExpectation {
  std::optional<int64_t> bytes;
  std::optional<std::string> sha256;  // lower-case hex
  // Whether `file` is a regular file that meets the expectation (reads it whole when a
  // digest is known).
  bool isMetBy(const std::filesystem::path& file) const;
};

class DownloadError : public Error {
 public:
  enum class Case {
    invalidURL,
    networkError,
    fileSystemError,
    httpError,
    extractionFailed,
    timeout,
    cancelled,
    verificationFailed,  // the finished file is not what the catalogue says it is
  };
  static DownloadError invalidURL(const std::string& url);
  static DownloadError networkError(const std::string& description);
  static DownloadError fileSystemError(const std::string& description);
  static DownloadError httpError(int status);
  static DownloadError timeout();
  static DownloadError cancelled();
  static DownloadError verificationFailed(const std::string& fileName);

  Case errorCase() const { return case_; }
  // The message in an interface language.
  std::string localizedMessage(InterfaceLanguage language) const;

 private:
  DownloadError(Case c, std::string description, std::string argument)
      : Error(std::move(description)), case_(c), argument_(std::move(argument)) {}
  Case case_;
  std::string argument_;
};

// Main thread: every call and await. Transfers run on a thread of the manager's own and
// write to a partial file beside the destination ("." + name + ".partial"); progress and
// the watchdogs are checked every 0.2 s on the main thread. Only https:// is fetched
// (plain http only to a loopback test server in test builds), and redirects are followed
// only to https://. The time-outs may be overridden by PARLIX_DOWNLOAD_FIRST_BYTE_TIMEOUT
// and PARLIX_DOWNLOAD_STALL_TIMEOUT (seconds), read for every transfer.
class DownloadManager : public std::enable_shared_from_this<DownloadManager> {
 public:
  using ProgressHandler = std::function<void(const DownloadProgress&)>;

  static std::shared_ptr<DownloadManager> shared();  // on the main executor
  static std::shared_ptr<DownloadManager> make(asio::any_io_executor mainExecutor);
  ~DownloadManager();

  // Returns the destination. Throws DownloadError, or the file system's error when the
  // destination's folder cannot be made.
  awaitable<std::filesystem::path> download(MirrorConfig config, std::filesystem::path destination,
                                            std::optional<FileExpectation> expected, ProgressHandler progress);
  // One attempt on one URL with `timeoutSeconds` as its budget.
  awaitable<std::filesystem::path> downloadWithTimeout(std::string url, std::filesystem::path destination,
                                                       double timeoutSeconds, std::optional<FileExpectation> expected,
                                                       ProgressHandler progress);
  // Every running download (or those whose destination lies in `folder`) ends with
  // DownloadError::cancelled.
  void cancel();
  void cancel(const std::filesystem::path& folder);

  const std::optional<DownloadProgress>& currentProgress() const { return currentProgress_; }
  bool isDownloading() const { return !tasks_.empty(); }
  [[nodiscard]] ChangeObservers::Token observe(ChangeObservers::Handler handler) {
    return observers_.add(std::move(handler));
  }

  // The time-outs of an attempt with budget `timeout`, after the environment overrides.
  static double stallTimeout(double timeout);
  static double firstByteTimeout(double timeout);
  // The partial file a download of `destination` writes.
  static std::filesystem::path partialPath(const std::filesystem::path& destination);

  struct Task;

 private:
  explicit DownloadManager(asio::any_io_executor mainExecutor);
  awaitable<void> transfer(std::shared_ptr<Task> task, std::string url);
  static awaitable<void> watchdog(std::weak_ptr<DownloadManager> manager, std::shared_ptr<Task> task);
  void tick(Task& task);
  // The downloader's error for a failed attempt, with its log line and resume handle.
  std::exception_ptr explain(Task& task, std::exception_ptr failure, double elapsed);
  void finish(Task& task);
  void refreshActivity();
  static std::string resumeKey(const std::string& url, const std::filesystem::path& destination);

  asio::any_io_executor main_;
  IoThreadPool transferThread_{1};
  platform::HttpClient http_{transferThread_.executor()};
  std::map<uint64_t, std::shared_ptr<Task>> tasks_;
  uint64_t nextTaskID_ = 0;
  // Bytes of a partial file kept to resume from, by source URL and destination.
  std::map<std::string, int64_t> resumeHandles_;
  std::optional<DownloadProgress> currentProgress_;
  ChangeObservers observers_;
};

}  // namespace parlix
