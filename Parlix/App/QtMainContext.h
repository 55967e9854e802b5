// The app's main executor: Asio work posted into the Qt event loop of the main thread.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "Shared/Foundation/Asio.h"

class QObject;

namespace parlix {

// An execution context whose work runs on the thread of the Qt event loop, in post
// order, between the loop's other events. Its executor converts to any_io_executor, so
// it is what the app installs as MainActor's executor; Asio timers may use it (their
// waits run on an internal Asio thread, their completions on the main thread).
// Created and destroyed on the main thread, after the QCoreApplication exists.
// Work posted after stop(), or still queued then, is destroyed without running.
class QtMainContext : public asio::execution_context {
 public:
  class executor_type;

  QtMainContext();
  ~QtMainContext();
  QtMainContext(const QtMainContext&) = delete;
  QtMainContext& operator=(const QtMainContext&) = delete;

  executor_type get_executor() noexcept;

  // Main thread. Drops queued work and refuses new work; called once the loop has ended.
  void stop();
  // Any thread.
  bool isMainThread() const { return std::this_thread::get_id() == mainThread_; }

 private:
  struct Work {
    virtual ~Work() = default;
    virtual void run() = 0;
  };
  template <class F>
  struct WorkOf final : Work {
    explicit WorkOf(F&& f) : function(std::move(f)) {}
    void run() override { function(); }
    F function;
  };
  class Receiver;

  template <class F>
  void post(F&& function) {
    using Fn = std::decay_t<F>;
    enqueue(std::make_unique<WorkOf<Fn>>(Fn(std::forward<F>(function))));
  }
  void enqueue(std::unique_ptr<Work> work);
  void drain();  // Main thread.

  std::thread::id mainThread_;
  std::unique_ptr<Receiver> receiver_;
  std::mutex mutex_;
  std::deque<std::unique_ptr<Work>> queue_;  // Guarded by mutex_.
  bool wakePosted_ = false;                   // Guarded by mutex_.
  bool stopped_ = false;                      // Guarded by mutex_.
};

class QtMainContext::executor_type {
 public:
  explicit executor_type(QtMainContext& context) noexcept : context_(&context) {}

  QtMainContext& query(asio::execution::context_t) const noexcept { return *context_; }
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.never;
  }
  executor_type require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

  template <class F>
  void execute(F&& function) const {
    context_->post(std::forward<F>(function));
  }

  // True on the thread of the loop.
  bool running_in_this_thread() const noexcept { return context_->isMainThread(); }

  friend bool operator==(const executor_type& a, const executor_type& b) noexcept {
    return a.context_ == b.context_;
  }
  friend bool operator!=(const executor_type& a, const executor_type& b) noexcept { return !(a == b); }

 private:
  QtMainContext* context_;
};

inline QtMainContext::executor_type QtMainContext::get_executor() noexcept { return executor_type(*this); }

}  // namespace parlix
