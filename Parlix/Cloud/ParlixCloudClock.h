// The own cloud's clock: this machine's time corrected by the server's offset, with which
// signed requests are stamped.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

#include "Platform/Net/NetTypes.h"

namespace parlix {

// One shared instance for the cloud runner and the own-cloud client. Any thread (the
// offset sits behind a lock).
class ParlixCloudClock {
 public:
  using Now = std::function<std::chrono::system_clock::time_point()>;

  explicit ParlixCloudClock(Now now = [] { return std::chrono::system_clock::now(); });
  static ParlixCloudClock& shared();

  // Whole seconds since 1970 of now plus the stored offset.
  int64_t timestamp() const;
  // Stores the server's "Date" minus now as the offset and returns true; a reply without
  // a readable "Date" changes nothing and returns false.
  bool adjust(const platform::HttpResponseHead& reply);
  int64_t offsetSeconds() const;

 private:
  Now now_;
  mutable std::mutex mutex_;
  int64_t offsetSeconds_ = 0;
};

}  // namespace parlix
