// OneShot: one waiting caller of a network operation, completed exactly once. Private to
// Platform/Net (the platform layer cannot use Shared's continuation types).
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

namespace parlix::platform::detail {

// Completed by the operation or by the waiter's cancellation, whichever comes first; the
// completion always runs on the waiter's executor, never inline. Any thread.
template <class... Args>
class OneShot {
 public:
  using Signature = void(std::exception_ptr, Args...);

  static std::exception_ptr aborted() {
    return std::make_exception_ptr(boost::system::system_error(boost::asio::error::operation_aborted));
  }

  // `onCancel` runs on the canceller's thread when the waiter is cancelled while pending;
  // without one, the wait ends at once with the operation-aborted error.
  template <class Handler>
  static std::shared_ptr<OneShot> arm(Handler handler, const boost::asio::any_io_executor& fallback,
                                      std::function<void()> onCancel = {}) {
    auto shot = std::make_shared<OneShot>();
    shot->executor_ = boost::asio::get_associated_executor(handler, fallback);
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    shot->handler_.emplace(std::move(handler));
    if (slot.is_connected()) {
      slot.assign([weak = std::weak_ptr<OneShot>(shot), onCancel = std::move(onCancel)](boost::asio::cancellation_type) {
        auto s = weak.lock();
        if (!s || !s->pending()) return;
        if (onCancel) {
          onCancel();
        } else {
          s->complete(aborted(), Args{}...);
        }
      });
    }
    return shot;
  }

  // False, leaving `args` untouched, when it was completed already.
  template <class... A>
  bool complete(std::exception_ptr error, A&&... args) {
    std::optional<boost::asio::any_completion_handler<Signature>> handler;
    {
      std::lock_guard lock(mutex_);
      if (!handler_) return false;
      handler.swap(handler_);
    }
    boost::asio::post(executor_, [h = std::move(*handler), error, ... values = Args(std::forward<A>(args))]() mutable {
      std::move(h)(error, std::move(values)...);
    });
    return true;
  }

  bool pending() const {
    std::lock_guard lock(mutex_);
    return handler_.has_value();
  }

 private:
  mutable std::mutex mutex_;
  std::optional<boost::asio::any_completion_handler<Signature>> handler_;
  boost::asio::any_io_executor executor_;
};

}  // namespace parlix::platform::detail
