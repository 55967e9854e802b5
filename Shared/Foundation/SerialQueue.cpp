// SerialQueue: strand construction and delayed work.
#include "Shared/Foundation/SerialQueue.h"

#include <exception>

#include <boost/system/system_error.hpp>

namespace parlix {
namespace {

class TimerWork final : public ScheduledWork, public std::enable_shared_from_this<TimerWork> {
 public:
  TimerWork(const SerialQueue::Executor& strand, std::chrono::steady_clock::duration delay)
      : strand_(strand), timer_(strand, delay) {}

  void start(std::function<void()> work) {
    timer_.async_wait([self = shared_from_this(), work = std::move(work)](boost::system::error_code ec) {
      if (!ec && !self->cancelled_) work();
    });
  }

  void cancel() override {
    // The timer may be touched only on its strand.
    asio::post(strand_, [self = shared_from_this()] {
      self->cancelled_ = true;
      self->timer_.cancel();
    });
  }

 private:
  SerialQueue::Executor strand_;
  asio::steady_timer timer_;
  bool cancelled_ = false;  // On the strand.
};

}  // namespace

bool isCancellation(std::exception_ptr e) {
  if (!e) return false;
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& x) {
    return x.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

namespace serial_queue_detail {

awaitable<void> runOn(SerialQueue::Executor strand, awaitable<void> body) {
  return asio::co_spawn(std::move(strand), std::move(body), use_awaitable);
}

}  // namespace serial_queue_detail

SerialQueue::SerialQueue(asio::any_io_executor base, std::string label)
    : strand_(asio::make_strand(std::move(base))),
      label_(std::make_shared<const std::string>(std::move(label))) {}

std::shared_ptr<ScheduledWork> SerialQueue::asyncAfter(std::chrono::steady_clock::duration delay,
                                                       std::function<void()> work) const {
  auto timer = std::make_shared<TimerWork>(strand_, delay);
  timer->start(std::move(work));
  return timer;
}

}  // namespace parlix
