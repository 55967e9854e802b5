// DownloadManager: each attempt streams into a partial file on the transfer thread while
// a 0.2 s watchdog on the main thread publishes progress and enforces the first-byte and
// stall limits; the finished file is checked and renamed into place.
#include "Parlix/ModelSetup/DownloadManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Parlix/Settings/AppLocalization.h"
#include "Platform/Net/EndpointPolicy.h"
#include "Platform/Net/Url.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/MainActor.h"
#include "Shared/Foundation/Offload.h"
#include "Shared/LocalMLX/LocalModelFiles.h"

namespace parlix {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;
using platform::NetError;

constexpr auto kTick = std::chrono::milliseconds(200);
constexpr int kResumeRetries = 3;
constexpr double kMirrorBudgetSeconds = 60;
constexpr int kMaxRedirects = 5;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A positive number of seconds from the environment, written plainly ("45", "12.5").
std::optional<double> environmentSeconds(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return std::nullopt;
  const std::string_view view(text);
  double value = 0;
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (error != std::errc() || end != view.data() + view.size() || !(value > 0) || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// https://, or http:// to this machine in a test build: nothing else is fetched.
bool allowedURL(const platform::Url& url) {
  if (url.scheme() == "https") return true;
  return url.scheme() == "http" && platform::EndpointPolicy::overridesEnabled() &&
         platform::EndpointPolicy::isLoopbackHost(url.host());
}

bool isCancelledError(const std::exception_ptr& error) {
  if (isCancellation(error)) return true;
  try {
    std::rethrow_exception(error);
  } catch (const NetError& e) {
    return e.code() == NetError::Code::cancelled;
  } catch (...) {
    return false;
  }
}

std::string fileName(const fs::path& path) { return path.filename().string(); }

// The resolved target of a redirect from `from`.
std::optional<std::string> redirectTarget(const std::string& from, const std::string& location) {
  if (location.starts_with("https://") || location.starts_with("http://")) return location;
  const auto base = platform::Url::parse(from);
  if (!base || location.empty()) return std::nullopt;
  const std::string origin = base->scheme() + "://" + base->hostHeader();
  if (location.starts_with("//")) return base->scheme() + ":" + location;
  if (location.front() == '/') return origin + location;
  const auto slash = base->path().rfind('/');
  return origin + base->path().substr(0, slash == std::string::npos ? 0 : slash + 1) + location;
}

bool fileMatches(const fs::path& file, const FileExpectation& expected) { return expected.isMetBy(file); }

// The partial file as the transfer thread writes it.
struct Sink {
  int fd = -1;
  std::atomic<bool> accepting{false};
  std::atomic<int> writeError{0};
  std::atomic<bool> rangeMismatch{false};
  ~Sink() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

DownloadError DownloadError::invalidURL(const std::string& url) {
  return {Case::invalidURL, "无效的 URL: " + url, url};
}
DownloadError DownloadError::networkError(const std::string& description) {
  return {Case::networkError, "网络错误: " + description, description};
}
DownloadError DownloadError::fileSystemError(const std::string& description) {
  return {Case::fileSystemError, "文件系统错误: " + description, description};
}
DownloadError DownloadError::httpError(int status) {
  return {Case::httpError, fmt::format("HTTP 错误: {}", status), std::to_string(status)};
}
DownloadError DownloadError::timeout() { return {Case::timeout, "下载超时", {}}; }
DownloadError DownloadError::cancelled() { return {Case::cancelled, "下载已取消", {}}; }
DownloadError DownloadError::verificationFailed(const std::string& name) {
  return {Case::verificationFailed, "文件校验失败: " + name, name};
}

std::string DownloadError::localizedMessage(InterfaceLanguage language) const {
  auto filled = [&](std::string_view key) {
    std::string text = AppLocalization::string(key, language);
    for (const char* placeholder : {"%@", "%lld"}) {
      if (const auto at = text.find(placeholder); at != std::string::npos) {
        text.replace(at, std::strlen(placeholder), argument_);
        break;
      }
    }
    return text;
  };
  switch (case_) {
    case Case::invalidURL: return filled("无效的 URL: %@");
    case Case::networkError: return filled("网络错误: %@");
    case Case::fileSystemError: return filled("文件系统错误: %@");
    case Case::httpError: return filled("HTTP 错误: %lld");
    case Case::extractionFailed: return filled("解压失败: %@");
    case Case::verificationFailed: return filled("文件校验失败: %@");
    case Case::timeout: return AppLocalization::string("下载超时", language);
    case Case::cancelled: return AppLocalization::string("下载已取消", language);
  }
  return what();
}

bool FileExpectation::isMetBy(const fs::path& file) const {
  std::error_code ec;
  if (fs::is_symlink(file, ec) || !fs::is_regular_file(file, ec)) return false;
  const auto size = fs::file_size(file, ec);
  if (ec || (bytes && static_cast<int64_t>(size) != *bytes)) return false;
  if (!sha256 || sha256->empty()) return true;
  return LocalModelFiles::sha256Hex(file) == *sha256;
}

struct DownloadManager::Task {
  uint64_t id = 0;
  fs::path destination;
  std::string sourceURL;
  ProgressHandler progress;
  double requestTimeout = 30;
  double firstByteTimeout = 0;
  double stallTimeout = 0;
  Clock::time_point startedAt = Clock::now();
  std::optional<Clock::time_point> firstByteAt;
  Clock::time_point lastProgressAt = startedAt;
  int64_t lastProgressBytes = 0;
  bool triggered = false;
  std::string timeoutReason = "unknown";
  bool completed = false;
  int status = 0;
  asio::cancellation_signal stop;
  // Written on the transfer thread:
  std::atomic<int64_t> offset{0};  // the bytes this attempt resumed from
  std::atomic<int64_t> received{0};
  std::atomic<int64_t> total{-1};
  std::atomic<int> lastStatus{0};

  int64_t bytes() const { return offset.load() + received.load(); }
};

std::shared_ptr<DownloadManager> DownloadManager::shared() {
  static const std::shared_ptr<DownloadManager> manager = make(MainActor::executor());
  return manager;
}

std::shared_ptr<DownloadManager> DownloadManager::make(asio::any_io_executor mainExecutor) {
  return std::shared_ptr<DownloadManager>(new DownloadManager(std::move(mainExecutor)));
}

DownloadManager::DownloadManager(asio::any_io_executor mainExecutor) : main_(std::move(mainExecutor)) {}

DownloadManager::~DownloadManager() = default;

double DownloadManager::stallTimeout(double timeout) {
  return environmentSeconds("PARLIX_DOWNLOAD_STALL_TIMEOUT").value_or(timeout);
}

double DownloadManager::firstByteTimeout(double timeout) {
  if (const auto value = environmentSeconds("PARLIX_DOWNLOAD_FIRST_BYTE_TIMEOUT")) return *value;
  if (const auto value = environmentSeconds("PARLIX_DOWNLOAD_STALL_TIMEOUT")) return *value;
  return std::clamp(timeout * 2, 30.0, 120.0);
}

fs::path DownloadManager::partialPath(const fs::path& destination) {
  return destination.parent_path() / ("." + destination.filename().string() + ".partial");
}

std::string DownloadManager::resumeKey(const std::string& url, const fs::path& destination) {
  return url + "|" + destination.string();
}

void DownloadManager::refreshActivity() {
  if (tasks_.empty()) currentProgress_.reset();
  observers_.notify();
}

awaitable<fs::path> DownloadManager::download(MirrorConfig config, fs::path destination,
                                              std::optional<FileExpectation> expected, ProgressHandler progress) {
  std::exception_ptr last;
  for (int retries = 0;; ++retries) {
    try {
      co_return co_await downloadWithTimeout(config.primary, destination, config.timeoutBeforeMirror, expected,
                                             progress);
    } catch (...) {
      last = std::current_exception();
    }
    if (isCancelledError(last)) std::rethrow_exception(last);
    const auto handle = resumeHandles_.find(resumeKey(config.primary, destination));
    if (retries == kResumeRetries || handle == resumeHandles_.end()) break;
    AppLogger::app().warning(fmt::format("[DownloadManager] 主源中断，续传重试 {}/{}: {}, 已保留 {} 字节句柄",
                                         retries + 1, kResumeRetries, fileName(destination), handle->second));
  }
  AppLogger::app().warning("[DownloadManager] 主源失败: " + describe(last) + "，尝试镜像源");
  resumeHandles_.erase(resumeKey(config.primary, destination));
  for (const auto& mirror : config.mirrors) {
    AppLogger::app().info("[DownloadManager] 尝试镜像源: " + mirror);
    try {
      co_return co_await downloadWithTimeout(mirror, destination, kMirrorBudgetSeconds, expected, progress);
    } catch (...) {
      last = std::current_exception();
    }
    if (isCancelledError(last)) std::rethrow_exception(last);
    AppLogger::app().warning("[DownloadManager] 镜像源失败: " + describe(last));
  }
  std::rethrow_exception(last);
}

awaitable<fs::path> DownloadManager::downloadWithTimeout(std::string url, fs::path destination, double timeoutSeconds,
                                                         std::optional<FileExpectation> expected,
                                                         ProgressHandler progress) {
  const auto parsed = platform::Url::parse(url);
  if (!parsed || !allowedURL(*parsed)) throw DownloadError::invalidURL(url);
  auto self = shared_from_this();
  if (expected) {
    // Reading back a large file takes a while: not on the main thread.
    auto check = [destination, want = *expected] { return fileMatches(destination, want); };
    if (co_await offload(transferThread_.executor(), std::move(check))) {
      AppLogger::app().info("[DownloadManager] 文件已存在，跳过下载: " + fileName(destination));
      co_return destination;
    }
  }
  fs::create_directories(destination.parent_path());

  auto task = std::make_shared<Task>();
  task->id = ++nextTaskID_;
  task->destination = destination;
  task->sourceURL = url;
  task->progress = std::move(progress);
  task->requestTimeout = std::max(timeoutSeconds, 30.0);
  task->firstByteTimeout = firstByteTimeout(timeoutSeconds);
  task->stallTimeout = stallTimeout(timeoutSeconds);
  const std::string key = resumeKey(url, destination);
  if (const auto handle = resumeHandles_.find(key); handle != resumeHandles_.end()) {
    task->offset = handle->second;
    AppLogger::app().info(
        fmt::format("[DownloadManager] 断点续传: {}, 句柄 {} 字节", fileName(destination), handle->second));
    resumeHandles_.erase(handle);
  }
  tasks_[task->id] = task;
  refreshActivity();
  AppLogger::app().info(fmt::format("[DownloadManager] 开始下载: task={}, {} -> {}, first-byte={}s, stall={}s",
                                    task->id, url, fileName(destination), static_cast<int64_t>(task->firstByteTimeout),
                                    static_cast<int64_t>(task->stallTimeout)));
  asio::co_spawn(main_, watchdog(weak_from_this(), task), asio::detached);

  std::exception_ptr failure;
  try {
    co_await transfer(task, url);
  } catch (...) {
    failure = std::current_exception();
  }
  tick(*task);  // the last progress before the outcome
  finish(*task);
  const double elapsed = secondsSince(task->startedAt);
  if (failure) {
    std::exception_ptr error = explain(*task, failure, elapsed);
    // A partial file stays only as the place to resume from.
    if (!resumeHandles_.count(key)) {
      std::error_code ignored;
      fs::remove(partialPath(destination), ignored);
    }
    std::rethrow_exception(error);
  }

  // The file takes its place only when it is what it should be.
  const fs::path partial = partialPath(destination);
  const int64_t total = task->total.load();
  auto place = [partial, destination, expected, total]() -> std::optional<std::string> {
    std::error_code ec;
    const auto size = static_cast<int64_t>(fs::file_size(partial, ec));
    if (ec) return ec.message();
    const bool whole = expected ? fileMatches(partial, *expected) : (total < 0 || size == total);
    if (!whole) {
      fs::remove(partial, ec);
      return std::nullopt;
    }
    fs::rename(partial, destination, ec);
    if (ec) return ec.message();
    return std::string();
  };
  const auto placed = co_await offload(transferThread_.executor(), std::move(place));
  if (!placed) {
    AppLogger::app().warning(fmt::format("[DownloadManager] 校验失败: task={}, {}", task->id, fileName(destination)));
    throw DownloadError::verificationFailed(fileName(destination));
  }
  if (!placed->empty()) throw DownloadError::fileSystemError(*placed);
  AppLogger::app().info("[DownloadManager] 下载完成: " + fileName(destination));
  co_return destination;
}

std::exception_ptr DownloadManager::explain(Task& task, std::exception_ptr failure, double elapsed) {
  try {
    std::rethrow_exception(failure);
  } catch (const DownloadError&) {
    return failure;
  } catch (const NetError& e) {
    if (e.code() != NetError::Code::cancelled) {
      // What arrived stays on disk as the place to resume from.
      if (task.bytes() > 0) resumeHandles_[resumeKey(task.sourceURL, task.destination)] = task.bytes();
      AppLogger::app().warning(fmt::format("[DownloadManager] 下载失败: task={}, status={}, elapsed={:.1f}s, error={}",
                                           task.id, task.lastStatus.load(), elapsed, e.what()));
      return std::make_exception_ptr(DownloadError::networkError(e.what()));
    }
  } catch (const fs::filesystem_error& e) {
    return std::make_exception_ptr(DownloadError::fileSystemError(e.what()));
  } catch (...) {
    if (!isCancelledError(failure)) return failure;
  }
  if (task.triggered) {
    AppLogger::app().warning(
        fmt::format("[DownloadManager] 下载失败: task={}, timeout(reason={}), status={}, elapsed={:.1f}s", task.id,
                    task.timeoutReason, task.lastStatus.load(), elapsed));
    return std::make_exception_ptr(DownloadError::timeout());
  }
  AppLogger::app().warning(fmt::format("[DownloadManager] 下载取消: task={}, status={}, elapsed={:.1f}s", task.id,
                                       task.lastStatus.load(), elapsed));
  return std::make_exception_ptr(DownloadError::cancelled());
}

awaitable<void> DownloadManager::transfer(std::shared_ptr<Task> task, std::string url) {
  const fs::path partial = partialPath(task->destination);
  auto sink = std::make_shared<Sink>();
  sink->fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (sink->fd < 0) throw DownloadError::fileSystemError(partial.string() + ": " + std::strerror(errno));
  struct stat st {};
  ::fstat(sink->fd, &st);
  // Resume only from bytes that are really there.
  task->offset = std::min<int64_t>(task->offset.load(), st.st_size);
  if (::ftruncate(sink->fd, task->offset.load()) != 0 || ::lseek(sink->fd, task->offset.load(), SEEK_SET) < 0) {
    throw DownloadError::fileSystemError(partial.string() + ": " + std::strerror(errno));
  }

  std::string current = std::move(url);
  for (int hop = 0;; ++hop) {
    platform::HttpRequest request;
    request.url = current;
    request.idleTimeout = std::chrono::milliseconds(static_cast<int64_t>(task->requestTimeout * 1000));
    if (task->offset.load() > 0) request.headers.add("Range", fmt::format("bytes={}-", task->offset.load()));
    auto onHead = [task, sink](const platform::HttpResponseHead& head) {
      task->lastStatus = head.status;
      if (head.status == 200) {
        // The server sent the whole file: start over.
        task->offset = 0;
        ::ftruncate(sink->fd, 0);
        ::lseek(sink->fd, 0, SEEK_SET);
        if (const auto length = head.headers.value("Content-Length")) task->total = std::atoll(length->c_str());
        sink->accepting = true;
      } else if (head.status == 206) {
        int64_t first = -1, last = -1, size = -1;
        const auto range = head.headers.value("Content-Range").value_or("");
        if (std::sscanf(range.c_str(), "bytes %lld-%lld/%lld", reinterpret_cast<long long*>(&first),
                        reinterpret_cast<long long*>(&last), reinterpret_cast<long long*>(&size)) < 2 ||
            first != task->offset.load()) {
          sink->rangeMismatch = true;
          return;
        }
        task->total = size;
        sink->accepting = true;
      }
    };
    auto onChunk = [task, sink](std::string_view chunk) {
      if (!sink->accepting || sink->writeError) return;
      std::size_t done = 0;
      while (done < chunk.size()) {
        const ssize_t n = ::write(sink->fd, chunk.data() + done, chunk.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          sink->writeError = n < 0 ? errno : EIO;
          return;
        }
        done += static_cast<std::size_t>(n);
      }
      task->received += static_cast<int64_t>(chunk.size());
    };
    // The transfer stops on the task's own signal (cancel(), the watchdog), and when the
    // caller itself is cancelled the signal is passed on.
    auto state = co_await asio::this_coro::cancellation_state;
    struct Forward {
      asio::cancellation_slot slot;
      ~Forward() {
        if (slot.is_connected()) slot.clear();
      }
    } forward{state.slot()};
    if (forward.slot.is_connected())
      forward.slot.assign([task](asio::cancellation_type type) { task->stop.emit(type); });
    auto stream = http_.stream(std::move(request), std::move(onHead), std::move(onChunk));
    const platform::HttpResponseHead head = co_await asio::co_spawn(
        main_, std::move(stream), asio::bind_cancellation_slot(task->stop.slot(), use_awaitable));
    task->status = head.status;
    if (sink->writeError) {
      throw DownloadError::fileSystemError(partial.string() + ": " + std::strerror(sink->writeError));
    }
    if (sink->rangeMismatch) {
      // A range other than the one asked for cannot be joined to the partial file.
      task->offset = 0;
      throw DownloadError::networkError("the server answered another range");
    }
    if (head.status >= 300 && head.status < 400 && head.status != 304) {
      const auto target = redirectTarget(current, head.headers.value("Location").value_or(""));
      const auto parsed = target ? platform::Url::parse(*target) : std::nullopt;
      // Never from https to plain http, never round in circles.
      if (!parsed || !allowedURL(*parsed) || hop >= kMaxRedirects) {
        throw DownloadError::networkError("refused redirect to " + target.value_or("nowhere"));
      }
      current = *target;
      continue;
    }
    if (head.status < 200 || head.status > 299) {
      AppLogger::app().warning(
          fmt::format("[DownloadManager] HTTP 错误: task={}, {} ({})", task->id, head.status, current));
      throw DownloadError::httpError(head.status);
    }
    if (::fsync(sink->fd) != 0) throw DownloadError::fileSystemError(partial.string() + ": " + std::strerror(errno));
    co_return;
  }
}

awaitable<void> DownloadManager::watchdog(std::weak_ptr<DownloadManager> manager, std::shared_ptr<Task> task) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(kTick);
    co_await timer.async_wait(asio::as_tuple(use_awaitable));
    auto self = manager.lock();
    if (!self || task->completed || task->triggered) co_return;
    self->tick(*task);
  }
}

void DownloadManager::tick(Task& task) {
  if (task.completed) return;
  const auto now = Clock::now();
  const double elapsed = std::chrono::duration<double>(now - task.startedAt).count();
  const int64_t bytes = task.bytes();
  if (task.lastProgressBytes < bytes) {
    task.lastProgressAt = now;
    task.lastProgressBytes = bytes;
    if (!task.firstByteAt && task.received > 0) task.firstByteAt = now;
    currentProgress_ = DownloadProgress{bytes, task.total.load()};
    if (task.progress) task.progress(*currentProgress_);
    observers_.notify();
  }
  if (task.triggered) return;
  if (!task.firstByteAt) {
    if (task.firstByteTimeout <= elapsed) {
      task.triggered = true;
      task.timeoutReason = "first-byte";
      AppLogger::app().warning(fmt::format("[DownloadManager] 首字节超时: task={}, timeout={}s, elapsed={:.1f}s",
                                           task.id, static_cast<int64_t>(task.firstByteTimeout), elapsed));
      task.stop.emit(asio::cancellation_type::terminal);
    }
    return;
  }
  const double stalled = std::chrono::duration<double>(now - task.lastProgressAt).count();
  if (task.stallTimeout <= stalled) {
    task.triggered = true;
    task.timeoutReason = "stall";
    AppLogger::app().warning(fmt::format(
        "[DownloadManager] 传输停滞超时: task={}, timeout={}s, elapsed={:.1f}s, firstByteElapsed={:.1f}s, bytes={}",
        task.id, static_cast<int64_t>(task.stallTimeout), elapsed,
        std::chrono::duration<double>(now - *task.firstByteAt).count(), task.lastProgressBytes));
    // What arrived is kept to resume from.
    if (task.bytes() > 0) resumeHandles_[resumeKey(task.sourceURL, task.destination)] = task.bytes();
    task.stop.emit(asio::cancellation_type::terminal);
  }
}

void DownloadManager::finish(Task& task) {
  if (task.completed) return;
  task.completed = true;
  tasks_.erase(task.id);
  refreshActivity();
}

void DownloadManager::cancel() {
  auto tasks = tasks_;
  for (auto& [id, task] : tasks) task->stop.emit(asio::cancellation_type::terminal);
}

void DownloadManager::cancel(const fs::path& folder) {
  const std::string prefix = folder.lexically_normal().string() + "/";
  auto tasks = tasks_;
  for (auto& [id, task] : tasks) {
    if (task->destination.lexically_normal().string().starts_with(prefix))
      task->stop.emit(asio::cancellation_type::terminal);
  }
}

}  // namespace parlix
