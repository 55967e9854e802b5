// SerialQueue: a labelled strand, the serial queue that owns one stateful object.
//
// The actor pattern used throughout the code base:
//   class Counter {                                 // Lives on queue. Public methods: any thread.
//    public:
//     explicit Counter(asio::any_io_executor ex) : queue_(ex, "com.tovan.parlix.counter") {}
//     awaitable<int> increment() { return onQueue(queue_, doIncrement()); }   // Any thread.
//    private:
//     awaitable<int> doIncrement() { co_return ++value_; }                    // On queue.
//     SerialQueue queue_;
//     int value_ = 0;
//   };
// Public coroutines hop onto the queue with onQueue(); the caller resumes on its own
// executor. State is touched only on the queue; re-check it after every co_await.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "Shared/Foundation/Asio.h"

namespace parlix {

// A delayed piece of work scheduled with SerialQueue::asyncAfter. Any thread.
class ScheduledWork {
 public:
  virtual ~ScheduledWork() = default;
  // The work will not run if it has not started yet.
  virtual void cancel() = 0;
};

// Copyable handle; copies share the strand. Any thread.
class SerialQueue {
 public:
  using Executor = asio::strand<asio::any_io_executor>;

  SerialQueue(asio::any_io_executor base, std::string label);

  const std::string& label() const { return *label_; }
  const Executor& executor() const { return strand_; }
  // True when the calling thread is running work of this queue.
  bool isCurrent() const { return strand_.running_in_this_thread(); }

  // Runs `work` on the queue, after everything posted before it.
  template <class F>
  void post(F&& work) const {
    asio::post(strand_, std::forward<F>(work));
  }

  // Runs `work` on the queue once `delay` has passed, unless cancelled first.
  std::shared_ptr<ScheduledWork> asyncAfter(std::chrono::steady_clock::duration delay,
                                            std::function<void()> work) const;

  // Runs `work` on the queue and blocks the caller until it has run; its result or
  // exception comes back to the caller. Called on the queue itself it runs inline.
  // Never call it from a thread the queue needs in order to make progress.
  template <class F>
  auto sync(F&& work) const -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (isCurrent()) return work();
    std::packaged_task<R()> task(std::forward<F>(work));
    auto result = task.get_future();
    asio::post(strand_, [&task] { task(); });
    return result.get();
  }

 private:
  Executor strand_;
  std::shared_ptr<const std::string> label_;
};

namespace serial_queue_detail {

// co_spawn onto the strand, compiled once (SerialQueue.cpp).
awaitable<void> runOn(SerialQueue::Executor strand, awaitable<void> body);

template <class T>
awaitable<T> runOnKeeping(SerialQueue::Executor strand, awaitable<T> body) {
  std::optional<T> result;
  co_await runOn(std::move(strand), asio_detail::keepResult(std::move(body), result));
  co_return std::move(*result);
}

}  // namespace serial_queue_detail

// Runs `body` on `queue` and resumes the caller on its own executor with the result.
template <class T>
awaitable<T> onQueue(const SerialQueue& queue, awaitable<T> body) {
  if constexpr (std::is_void_v<T>) {
    return serial_queue_detail::runOn(queue.executor(), std::move(body));
  } else {
    return serial_queue_detail::runOnKeeping(queue.executor(), std::move(body));
  }
}

}  // namespace parlix
