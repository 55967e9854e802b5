// Once-per-process logging set-up: log folder, rotating file, system log, sampling.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace parlix {

class LogHandler;

// The facade: which handler a logger label gets. Any thread.
class LogFacade {
 public:
  using Factory = std::function<std::shared_ptr<LogHandler>(const std::string& label)>;
  // The first call wins; later calls are ignored.
  static void bootstrap(Factory factory);
  // A new handler for `label`; before bootstrap, one that writes to standard error.
  static std::shared_ptr<LogHandler> makeHandler(const std::string& label);
};

class LoggingBootstrap {
 public:
  // Any thread; the first call sets up, concurrent callers wait for it, later calls
  // do nothing. Never fails towards the caller.
  static void configureIfNeeded();
  // Blocks until every queued line is written.
  static void flushLogs();
  // The folder the set-up chose; empty before configureIfNeeded().
  static std::filesystem::path logsDirectory();
};

}  // namespace parlix
