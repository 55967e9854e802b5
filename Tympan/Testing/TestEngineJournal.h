// What the test engines were asked to do, in order, for tests to check.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "Shared/ASR/EngineType.h"

namespace parlix {

// Shared by every test engine of a registry. Any thread.
class TestEngineJournal {
 public:
  // operation: "build", "start", "process", "end", "cancel", "finalize", "sendFinalize",
  // "preload", "shutdown", "release", "streamConfig", "globalConfig", "advancedConfig".
  // detail: the chunk's word (or "" for silence) for "process", the API key's length for
  // "streamConfig", else "".
  struct Entry {
    EngineType engine;
    std::string operation;
    std::string streamId;
    std::string detail;
  };

  void record(EngineType engine, std::string operation, std::string streamId, std::string detail = {});
  std::vector<Entry> entries() const;
  std::size_t count(EngineType engine, const std::string& operation, const std::string& streamId = {}) const;
  // The details of one engine's operations on a stream, in order ("process" gives the
  // words of the chunks it received).
  std::vector<std::string> details(EngineType engine, const std::string& operation, const std::string& streamId) const;

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace parlix
