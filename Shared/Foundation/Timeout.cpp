// Time-out durations and the cancellation error.
#include "Shared/Foundation/Timeout.h"

namespace parlix::timeout_detail {

std::chrono::steady_clock::duration toDuration(double seconds) {
  if (std::isnan(seconds) || seconds <= 0) return std::chrono::steady_clock::duration::zero();
  // About 100 years: far beyond any wait, and far from the clock's overflow.
  constexpr double kLongest = 100.0 * 365 * 24 * 3600;
  if (seconds > kLongest) seconds = kLongest;
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds));
}

void throwCancelled() { throw boost::system::system_error(asio::error::operation_aborted); }

}  // namespace parlix::timeout_detail
