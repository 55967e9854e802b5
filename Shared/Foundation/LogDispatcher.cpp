// LogDispatcher: the writer thread and synchronous delivery.
#include "Shared/Foundation/LogDispatcher.h"

namespace parlix {

LogDispatcher& LogDispatcher::shared() {
  static LogDispatcher* instance = new LogDispatcher();
  return *instance;
}

LogDispatcher::LogDispatcher() {
  writer_ = std::thread([this] { run(); });
  writer_.detach();
}

void LogDispatcher::addSink(std::shared_ptr<LogSink> sink) {
  flush();  // lines queued before the sink existed are not its business
  std::lock_guard lock(mutex_);
  sinks_.push_back(std::move(sink));
}

void LogDispatcher::dispatch(LogRecord record, bool synchronous) {
  std::unique_lock lock(mutex_);
  const uint64_t sequence = nextSequence_++;
  queue_.emplace_back(sequence, std::move(record));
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

void LogDispatcher::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return !queue_.empty(); });
    auto batch = std::move(queue_);
    queue_.clear();
    auto sinks = sinks_;
    lock.unlock();
    uint64_t last = 0;
    for (auto& [sequence, record] : batch) {
      for (auto& sink : sinks) sink->write(record);
      last = sequence;
    }
    for (auto& sink : sinks) sink->flush();
    lock.lock();
    written_ = last;
    done_.notify_all();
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
