// The vocabulary inside the logging stack: one line, a handler, a sink. Callers that only
// write lines need LogLevel.h (through AppLogger.h), not this.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Shared/Foundation/LogLevel.h"

namespace parlix {

// Line metadata: string keys to JSON values (text, numbers, lists, dictionaries).
using LogMetadata = nlohmann::json;

struct LogRecord {
  LogLevel level = LogLevel::info;
  std::string message;
  LogMetadata metadata = LogMetadata::object();
  std::string label;  // the facade logger's label, "com.tovan.parlix.Audio"
  std::chrono::system_clock::time_point time = std::chrono::system_clock::now();
  bool viaFacade = true;  // false for lines the logging set-up writes directly
};

// A metadata value "taken as text": a string, or the textual form of a number or a
// Boolean; nullopt for null, lists and dictionaries.
std::optional<std::string> metadataText(const LogMetadata& value);

// The facade's handler for one logger label. Any thread.
class LogHandler {
 public:
  virtual ~LogHandler() = default;
  virtual void log(LogRecord record) = 0;
  virtual LogLevel logLevel() const = 0;
  virtual LogMetadata metadata() const = 0;
  virtual void setMetadata(const std::string& key, LogMetadata value) = 0;
};

// A destination registered with the dispatcher: the file logger, the system log.
// Called on the dispatcher's writer thread only.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void write(const LogRecord& record) = 0;
  virtual void flush() {}
};

}  // namespace parlix
