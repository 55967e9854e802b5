// Hands every line to each registered sink on one writer thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Shared/Foundation/LogTypes.h"

namespace parlix {

// One per process (shared()), never destroyed, so lines logged during exit still land.
// Any thread. Lines below the error level are queued and the caller returns at once;
// error and critical lines return only after every sink has written them. The writer
// thread is stopped and joined when the process exits (or by stop()); lines logged
// after that are written by the thread that logs them.
class LogDispatcher {
 public:
  static LogDispatcher& shared();
  LogDispatcher();
  ~LogDispatcher();

  void addSink(std::shared_ptr<LogSink> sink);
  void dispatch(LogRecord record, bool synchronous);
  // Blocks until every line queued before the call has been written and the sinks flushed.
  void flush();
  // Writes what is queued, then ends the writer thread and joins it. Any thread but the writer.
  void stop();

 private:
  using Batch = std::deque<std::pair<uint64_t, LogRecord>>;
  void run();
  // Writes `batch` to every sink with the lock released, then marks it written.
  void write(Batch batch, std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<std::pair<uint64_t, LogRecord>> queue_;
  std::vector<std::shared_ptr<LogSink>> sinks_;  // touched under mutex_ or on the writer
  uint64_t nextSequence_ = 1;
  uint64_t written_ = 0;
  bool stopping_ = false;
  bool stopped_ = false;  // no writer thread: dispatch() writes itself
  std::thread writer_;
};

// The facade's handler for one label: forwards to the dispatcher. Its level admits
// everything; its metadata are the logger's own entries (such as "category").
class DispatcherLogHandler final : public LogHandler {
 public:
  DispatcherLogHandler(std::string label, LogDispatcher& dispatcher);
  void log(LogRecord record) override;
  LogLevel logLevel() const override { return LogLevel::trace; }
  LogMetadata metadata() const override;
  void setMetadata(const std::string& key, LogMetadata value) override;

 private:
  std::string label_;
  LogDispatcher& dispatcher_;
  mutable std::mutex mutex_;
  LogMetadata metadata_ = LogMetadata::object();
};

}  // namespace parlix
