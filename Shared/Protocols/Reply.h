// Reply<T...>: the reply block of a protocol method, answered exactly once.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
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

  // `handler` is any callable taking (T..., std::optional<ErrorObject>), `onDeliveryError`
  // any taking (const ErrorObject&); neither need be copyable. They live, with the
  // answered flag, in one shared allocation.
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, Reply>)
  explicit Reply(F&& handler) : state_(makeState(std::forward<F>(handler), Absent{})) {}
  template <class F, class D>
  Reply(F&& handler, D&& onDeliveryError)
      : state_(makeState(std::forward<F>(handler), std::forward<D>(onDeliveryError))) {}

  // Success. Returns false when the reply was already answered.
  bool operator()(T... values) const {
    if (!state_->claim()) return false;
    state_->answer(std::move(values)..., std::nullopt);
    return true;
  }

  bool fail(ErrorObject error) const {
    if (!state_->claim()) return false;
    state_->answer(T{}..., std::move(error));
    return true;
  }
  bool fail(std::exception_ptr error) const { return fail(toErrorObject(std::move(error))); }

  // The layer below could not deliver the call or its answer.
  bool failDelivery(ErrorObject error) const {
    if (!state_->claim()) return false;
    if (!state_->deliveryError(error)) state_->answer(T{}..., std::move(error));
    return true;
  }

  bool isAnswered() const { return state_->answered.load(); }

 private:
  struct Absent {};

  struct State {
    virtual ~State() = default;
    bool claim() { return !answered.exchange(true); }
    // Both swallow what the handler throws: it must not take its caller's thread down.
    virtual void answer(T... values, std::optional<ErrorObject> error) = 0;
    // False when there is no delivery error handler.
    virtual bool deliveryError(const ErrorObject& error) = 0;

    std::atomic<bool> answered{false};
  };

  template <class F, class D>
  struct StateOf final : State {
    StateOf(F&& f, D&& d) : handler(std::move(f)), onDeliveryError(std::move(d)) {}
    ~StateOf() override {
      if (!this->answered.load()) answer(T{}..., SharedError::xpcInvalidResponse().nsError());
    }
    void answer(T... values, std::optional<ErrorObject> error) override {
      if (isEmpty(handler)) return;
      try {
        handler(std::move(values)..., std::move(error));
      } catch (...) {
      }
    }
    bool deliveryError(const ErrorObject& error) override {
      if constexpr (std::is_same_v<D, Absent>) {
        return false;
      } else {
        if (isEmpty(onDeliveryError)) return false;
        try {
          onDeliveryError(error);
        } catch (...) {
        }
        return true;
      }
    }

    F handler;
    D onDeliveryError;
  };

  // A null function pointer or an empty std::function counts as no handler.
  template <class X>
  static bool isEmpty(const X& x) {
    if constexpr (requires { x == nullptr; }) {
      return x == nullptr;
    } else {
      return false;
    }
  }

  template <class F, class D>
  static std::shared_ptr<State> makeState(F&& handler, D&& onDeliveryError) {
    using FD = std::decay_t<F>;
    using DD = std::decay_t<D>;
    FD f(std::forward<F>(handler));
    DD d(std::forward<D>(onDeliveryError));
    return std::make_shared<StateOf<FD, DD>>(std::move(f), std::move(d));
  }

  std::shared_ptr<State> state_;
};

}  // namespace parlix
