// Reply<T...>: the reply block of a protocol method, answered exactly once.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "Shared/Foundation/ErrorObject.h"
#include "Shared/Foundation/SharedError.h"

namespace parlix {

// The reply block of one call. A service's method gets one and answers it: reply(values)
// for success, reply.fail(error) for an error (the values then are their defaults:
// absent, 0, false). A client passes one to a proxy and gets the outcome in its handler.
//
// Exactly once, enforced here: the first answer wins and later ones are dropped; when
// the last copy goes away unanswered, the handler gets SharedError::xpcInvalidResponse.
// A client may give a second handler for delivery errors (the message never got an
// answer from the service: connection interrupted or invalid, a reply of the wrong
// shape); without one those reach the reply handler like any error. Either way one of
// the two runs once. Copies share the answer. Any thread; the handler runs on the
// thread that answers.
template <class... T>
class Reply {
 public:
  using Handler = std::function<void(T..., std::optional<ErrorObject>)>;
  using DeliveryErrorHandler = std::function<void(const ErrorObject&)>;

  explicit Reply(Handler handler, DeliveryErrorHandler onDeliveryError = {})
      : state_(std::make_shared<State>(std::move(handler), std::move(onDeliveryError))) {}

  // Success. Returns false when the reply was already answered.
  bool operator()(T... values) const {
    if (!state_->claim()) return false;
    State::call(state_->handler, std::move(values)..., std::nullopt);
    return true;
  }

  bool fail(ErrorObject error) const {
    if (!state_->claim()) return false;
    State::call(state_->handler, T{}..., std::move(error));
    return true;
  }
  bool fail(std::exception_ptr error) const { return fail(toErrorObject(std::move(error))); }

  // The layer below could not deliver the call or its answer.
  bool failDelivery(ErrorObject error) const {
    if (!state_->claim()) return false;
    if (state_->onDeliveryError) {
      try {
        state_->onDeliveryError(error);
      } catch (...) {
      }
    } else {
      State::call(state_->handler, T{}..., std::move(error));
    }
    return true;
  }

  bool isAnswered() const { return state_->answered.load(); }

 private:
  struct State {
    State(Handler h, DeliveryErrorHandler d) : handler(std::move(h)), onDeliveryError(std::move(d)) {}
    ~State() {
      if (!answered.load()) call(handler, T{}..., SharedError::xpcInvalidResponse().nsError());
    }
    bool claim() { return !answered.exchange(true); }
    // A handler that throws must not take its caller's thread down.
    template <class... A>
    static void call(const Handler& h, A&&... args) {
      if (!h) return;
      try {
        h(std::forward<A>(args)...);
      } catch (...) {
      }
    }

    Handler handler;
    DeliveryErrorHandler onDeliveryError;
    std::atomic<bool> answered{false};
  };
  std::shared_ptr<State> state_;
};

}  // namespace parlix
