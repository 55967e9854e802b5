// The in-flight start count.
#include "Tympan/Service/InFlightStartSessionCounter.h"

#include <algorithm>

namespace parlix {

void InFlightStartSessionCounter::increment() {
  std::lock_guard lock(mutex_);
  ++count_;
}

void InFlightStartSessionCounter::decrement() {
  std::lock_guard lock(mutex_);
  count_ = std::max<int64_t>(count_ - 1, 0);
}

int64_t InFlightStartSessionCounter::count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

}  // namespace parlix
