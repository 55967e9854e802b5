// LogDispatcher: the writer thread and synchronous delivery.
#include "Shared/Foundation/LogDispatcher.h"

#include <algorithm>
#include <cstdlib>

namespace parlix {

LogDispatcher& LogDispatcher::shared() {
  static LogDispatcher* instance = [] {
    auto* dispatcher = new LogDispatcher();
    // Registered first, so it runs after the later exit work that may still log.
    std::atexit([] { shared().stop(); });
    return dispatcher;
  }();
  return *instance;
}

LogDispatcher::LogDispatcher() : writer_([this] { run(); }) {}

LogDispatcher::~LogDispatcher() { stop(); }

void LogDispatcher::addSink(std::shared_ptr<LogSink> sink) {
  flush();  // lines queued before the sink existed are not its business
  std::lock_guard lock(mutex_);
  sinks_.push_back(std::move(sink));
}

void LogDispatcher::dispatch(LogRecord record, bool synchronous) {
  std::unique_lock lock(mutex_);
  const uint64_t sequence = nextSequence_++;
  queue_.emplace_back(sequence, std::move(record));
  if (stopped_) {
    // No writer any more: whoever holds the lock writes, so lines stay in order.
    write(std::move(queue_), lock);
    return;
  }
  wake_.notify_one();
  if (synchronous && std::this_thread::get_id() != writer_.get_id()) {
    done_.wait(lock, [&] { return written_ >= sequence; });
  }
}

void LogDispatcher::flush() {
  std::unique_lock lock(mutex_);
  const uint64_t last = nextSequence_ - 1;
  done_.wait(lock, [&] { return written_ >= last; });
}

void LogDispatcher::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    wake_.notify_one();
  }
  if (writer_.joinable()) writer_.join();
  std::unique_lock lock(mutex_);
  stopped_ = true;
  if (!queue_.empty()) write(std::move(queue_), lock);
}

void LogDispatcher::write(Batch batch, std::unique_lock<std::mutex>& lock) {
  queue_.clear();
  auto sinks = sinks_;
  if (!stopped_) lock.unlock();
  uint64_t last = 0;
  for (auto& [sequence, record] : batch) {
    for (auto& sink : sinks) sink->write(record);
    last = sequence;
  }
  for (auto& sink : sinks) sink->flush();
  if (!lock.owns_lock()) lock.lock();
  written_ = std::max(written_, last);
  done_.notify_all();
}

void LogDispatcher::run() {
  std::unique_lock lock(mutex_);
  // Blocked on the condition variable until a line arrives or stop() asks it to end.
  for (;;) {
    wake_.wait(lock, [&] { return !queue_.empty() || stopping_; });
    if (queue_.empty()) return;
    write(std::move(queue_), lock);
  }
}

DispatcherLogHandler::DispatcherLogHandler(std::string label, LogDispatcher& dispatcher)
    : label_(std::move(label)), dispatcher_(dispatcher) {}

void DispatcherLogHandler::log(LogRecord record) {
  record.label = label_;
  const bool synchronous = record.level >= LogLevel::error;
  dispatcher_.dispatch(std::move(record), synchronous);
}

LogMetadata DispatcherLogHandler::metadata() const {
  std::lock_guard lock(mutex_);
  return metadata_;
}

void DispatcherLogHandler::setMetadata(const std::string& key, LogMetadata value) {
  std::lock_guard lock(mutex_);
  metadata_[key] = std::move(value);
}

}  // namespace parlix
