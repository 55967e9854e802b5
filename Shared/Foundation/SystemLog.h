// The system log back-end: p0 lines and warnings and worse, as the bare message.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Shared/Foundation/LogTypes.h"

namespace parlix {

// Decides what of a line reaches the system log. Stateless.
struct P0OnlyLogFormatter {
  // The message for a facade line of tier "p0" or any line at warning level or above;
  // nullopt for everything else.
  std::optional<std::string> formatLogMessage(const LogRecord& record) const;
};

// Writes through syslog(3), facility user: LOG_ERR for warning, error and critical,
// LOG_INFO for info and notice, LOG_DEBUG below. Writer thread only.
class SystemLogBackend final : public LogSink {
 public:
  using Writer = std::function<void(int priority, const std::string& message)>;
  SystemLogBackend();  // writes with syslog(3)
  explicit SystemLogBackend(Writer writer);

  void write(const LogRecord& record) override;
  static int priorityFor(LogLevel level);

 private:
  P0OnlyLogFormatter formatter_;
  Writer writer_;
};

}  // namespace parlix
