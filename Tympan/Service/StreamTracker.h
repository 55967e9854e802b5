// The streams whose engine sessions have started.
#pragma once

#include <mutex>
#include <set>
#include <string>

namespace parlix {

// Guarded by a mutex; any thread.
class StreamTracker {
 public:
  // True when the stream was not marked before.
  bool markStarted(const std::string& streamId);
  void markEnded(const std::string& streamId);
  bool contains(const std::string& streamId) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> started_;
};

}  // namespace parlix
