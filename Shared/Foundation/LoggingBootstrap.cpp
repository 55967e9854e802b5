// LoggingBootstrap and LogFacade.
#include "Shared/Foundation/LoggingBootstrap.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "Platform/Paths/Paths.h"
#include "Platform/System/BundleInfo.h"
#include "Shared/Foundation/AppRuntimeContext.h"
#include "Shared/Foundation/LogDispatcher.h"
#include "Shared/Foundation/LogFiles.h"
#include "Shared/Foundation/LogSampler.h"
#include "Shared/Foundation/SystemLog.h"

namespace parlix {
namespace fs = std::filesystem;
namespace {

std::mutex gFacadeMutex;
LogFacade::Factory* gFactory = nullptr;

std::mutex gBootstrapMutex;
bool gConfigured = false;
fs::path* gLogsDirectory = nullptr;

class StandardErrorHandler final : public LogHandler {
 public:
  explicit StandardErrorHandler(std::string label) : label_(std::move(label)) {}
  void log(LogRecord record) override { std::fprintf(stderr, "%s: %s\n", label_.c_str(), record.message.c_str()); }
  LogLevel logLevel() const override { return LogLevel::trace; }
  LogMetadata metadata() const override {
    std::lock_guard lock(mutex_);
    return metadata_;
  }
  void setMetadata(const std::string& key, LogMetadata value) override {
    std::lock_guard lock(mutex_);
    metadata_[key] = std::move(value);
  }

 private:
  std::string label_;
  mutable std::mutex mutex_;
  LogMetadata metadata_ = LogMetadata::object();
};

bool tryCreate(const fs::path& dir) {
  try {
    platform::Paths::ensurePrivateDirectory(dir);
    return true;
  } catch (const fs::filesystem_error& e) {
    std::fprintf(stderr, "Failed to create logs directory: %s. error=%s\n", dir.c_str(), e.what());
    return false;
  }
}

fs::path findLogsDirectory() {
  const bool hosted = AppRuntimeContext::current().isHostedByXCTest();
  fs::path primary = platform::Paths::logs();
  if (hosted) primary /= "Tests";
  if (tryCreate(primary)) return primary;
  fs::path fallback = platform::Paths::cacheHome() / "logs";
  if (hosted) fallback /= "Tests";
  tryCreate(fallback);
  return fallback;
}

}  // namespace

void LogFacade::bootstrap(Factory factory) {
  std::lock_guard lock(gFacadeMutex);
  if (!gFactory) gFactory = new Factory(std::move(factory));
}

std::shared_ptr<LogHandler> LogFacade::makeHandler(const std::string& label) {
  std::lock_guard lock(gFacadeMutex);
  if (!gFactory) return std::make_shared<StandardErrorHandler>(label);
  return (*gFactory)(label);
}

void LoggingBootstrap::configureIfNeeded() {
  std::lock_guard lock(gBootstrapMutex);
  if (gConfigured) return;
  gConfigured = true;

  const LogSamplingConfig config = LogSamplingConfig::fromUserDefaults();
  auto sampler = std::make_shared<LogSampler>();

  const fs::path folder = findLogsDirectory();
  gLogsDirectory = new fs::path(folder);
  const auto bundle = platform::BundleInfo::main();
  auto& dispatcher = LogDispatcher::shared();
  dispatcher.addSink(std::make_shared<RotatingFileLogger>(
      LocalTimeLogFileManager(folder, bundle.identifier, bundle.shortVersion, bundle.build)));

  LogRecord first;
  first.level = LogLevel::info;
  first.message = "Logging initialized. logsDir=" + folder.string();
  first.viaFacade = false;
  dispatcher.dispatch(std::move(first), false);
  dispatcher.flush();

  dispatcher.addSink(std::make_shared<SystemLogBackend>());

  LogFacade::bootstrap([config, sampler](const std::string& label) -> std::shared_ptr<LogHandler> {
    auto base = std::make_shared<DispatcherLogHandler>(label, LogDispatcher::shared());
    return std::make_shared<SamplingLogHandler>(std::move(base), label, config, sampler);
  });

  std::atexit([] { LogDispatcher::shared().flush(); });
}

void LoggingBootstrap::flushLogs() { LogDispatcher::shared().flush(); }

fs::path LoggingBootstrap::logsDirectory() {
  std::lock_guard lock(gBootstrapMutex);
  return gLogsDirectory ? *gLogsDirectory : fs::path();
}

}  // namespace parlix
