// The number of session starts the speech service is running.
#pragma once

#include <cstdint>
#include <mutex>

namespace parlix {

// The number of session starts running. Never below 0. Any thread.
class InFlightStartSessionCounter {
 public:
  void increment();
  void decrement();
  int64_t count() const;

 private:
  mutable std::mutex mutex_;
  int64_t count_ = 0;
};

}  // namespace parlix
