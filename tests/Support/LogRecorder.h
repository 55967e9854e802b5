// LogRecorder: collects every log line of the test process (sampling switched off) so a
// test can check the lines a component wrote.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Defaults/UserDefaults.h"
#include "Shared/Foundation/LogDispatcher.h"
#include "Shared/Foundation/LoggingBootstrap.h"

namespace parlix::test {

class LogRecorder final : public LogSink {
 public:
  // Call before the process writes its first line.
  static std::shared_ptr<LogRecorder> install() {
    platform::UserDefaults::standard().set("logging.sample.forceAll", true);
    LoggingBootstrap::configureIfNeeded();
    auto recorder = std::make_shared<LogRecorder>();
    LogDispatcher::shared().addSink(recorder);
    return recorder;
  }

  void write(const LogRecord& record) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(record.message);
  }

  std::vector<std::string> lines() {
    LoggingBootstrap::flushLogs();
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Lines that contain `part`.
  std::vector<std::string> matching(std::string_view part) {
    std::vector<std::string> out;
    for (auto& line : lines()) {
      if (line.find(part) != std::string::npos) out.push_back(line);
    }
    return out;
  }
  std::size_t count(std::string_view part) { return matching(part).size(); }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace parlix::test
