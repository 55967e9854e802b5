// SystemLogBackend on syslog(3).
#include "Shared/Foundation/SystemLog.h"

#include <syslog.h>

namespace parlix {

std::optional<std::string> P0OnlyLogFormatter::formatLogMessage(const LogRecord& record) const {
  if (record.viaFacade && record.metadata.is_object()) {
    if (auto it = record.metadata.find("tier"); it != record.metadata.end()) {
      if (auto text = metadataText(*it); text && *text == "p0") return record.message;
    }
  }
  if (record.level >= LogLevel::warning) return record.message;
  return std::nullopt;
}

SystemLogBackend::SystemLogBackend()
    : SystemLogBackend([](int priority, const std::string& message) {
        ::syslog(LOG_USER | priority, "%s", message.c_str());
      }) {}

SystemLogBackend::SystemLogBackend(Writer writer) : writer_(std::move(writer)) {}

int SystemLogBackend::priorityFor(LogLevel level) {
  switch (level) {
    case LogLevel::warning:
    case LogLevel::error:
    case LogLevel::critical: return LOG_ERR;
    case LogLevel::info:
    case LogLevel::notice: return LOG_INFO;
    case LogLevel::trace:
    case LogLevel::debug: return LOG_DEBUG;
  }
  return LOG_INFO;
}

void SystemLogBackend::write(const LogRecord& record) {
  if (auto text = formatter_.formatLogMessage(record)) writer_(priorityFor(record.level), *text);
}

}  // namespace parlix
