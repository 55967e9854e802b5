// The time-out race and the guarded conversion of seconds to durations.
#include "Shared/Foundation/Timeout.h"

#include <cmath>

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/system/system_error.hpp>

namespace parlix {

std::chrono::steady_clock::duration durationFromSeconds(double seconds) {
  if (std::isnan(seconds) || seconds <= 0) return std::chrono::steady_clock::duration::zero();
  constexpr double kLongest = 100.0 * 365 * 24 * 3600;
  if (seconds > kLongest) seconds = kLongest;
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

namespace timeout_detail {

awaitable<void> race(std::chrono::steady_clock::duration limit, SharedError timeoutError,
                     awaitable<void> operation) {
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    throw boost::system::system_error(asio::error::operation_aborted);
  }

  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, limit);
  auto [order, operationError, timerError] =
      co_await asio::experimental::make_parallel_group(asio::co_spawn(executor, std::move(operation), asio::deferred),
                                                       timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::deferred);

  if (order[0] == 0) {
    if (operationError) std::rethrow_exception(operationError);
    co_return;
  }
  // The timer cannot fail on its own: an error means the group was cancelled from outside.
  if (timerError) throw boost::system::system_error(asio::error::operation_aborted);
  throw timeoutError;
}

}  // namespace timeout_detail

awaitable<void> withTimeout(double seconds, awaitable<void> operation) {
  return timeout_detail::race(durationFromSeconds(seconds), SharedError::xpcTimeout(), std::move(operation));
}

}  // namespace parlix
