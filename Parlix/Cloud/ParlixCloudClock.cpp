// The own cloud's corrected clock.
#include "Parlix/Cloud/ParlixCloudClock.h"

#include "Shared/Cloud/ParlixCloudSigning.h"

namespace parlix {

ParlixCloudClock::ParlixCloudClock(Now now) : now_(std::move(now)) {}

ParlixCloudClock& ParlixCloudClock::shared() {
  static auto* clock = new ParlixCloudClock();
  return *clock;
}

int64_t ParlixCloudClock::timestamp() const {
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(now_().time_since_epoch()).count();
  std::lock_guard lock(mutex_);
  return now + offsetSeconds_;
}

bool ParlixCloudClock::adjust(const platform::HttpResponseHead& reply) {
  const auto header = reply.headers.value("Date");
  if (!header) return false;
  const auto serverDate = ParlixCloudSigning::httpDate(*header);
  if (!serverDate) return false;
  const int64_t offset = std::chrono::duration_cast<std::chrono::seconds>(*serverDate - now_()).count();
  std::lock_guard lock(mutex_);
  offsetSeconds_ = offset;
  return true;
}

int64_t ParlixCloudClock::offsetSeconds() const {
  std::lock_guard lock(mutex_);
  return offsetSeconds_;
}

}  // namespace parlix
