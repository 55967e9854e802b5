// Log capture of the speech service tests.
#include "tests/Tympan/Service/ServiceTestSupport.h"

#include <algorithm>

#include "Shared/Foundation/LogTypes.h"

namespace parlix::test {

namespace {

std::mutex gMutex;
std::vector<std::string> gLines;

class CapturingHandler : public LogHandler {
 public:
  void log(LogRecord record) override {
    std::lock_guard lock(gMutex);
    gLines.push_back(std::move(record.message));
  }
  LogLevel logLevel() const override { return LogLevel::trace; }
  LogMetadata metadata() const override { return LogMetadata::object(); }
  void setMetadata(const std::string&, LogMetadata) override {}
};

}  // namespace

void LogCapture::install() {
  LogFacade::bootstrap([](const std::string&) { return std::make_shared<CapturingHandler>(); });
}

std::vector<std::string> LogCapture::lines() {
  std::lock_guard lock(gMutex);
  return gLines;
}

bool LogCapture::contains(const std::string& fragment) { return count(fragment) > 0; }

std::size_t LogCapture::count(const std::string& fragment) {
  std::lock_guard lock(gMutex);
  return static_cast<std::size_t>(std::count_if(gLines.begin(), gLines.end(), [&](const std::string& line) {
    return line.find(fragment) != std::string::npos;
  }));
}

}  // namespace parlix::test
