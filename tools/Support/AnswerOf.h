// Waiting for one reply of a protocol call from a plain thread (tests, benchmarks).
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <tuple>

#include "Shared/Protocols/Reply.h"

namespace parlix::test {

template <class... T>
struct Answer {
  std::tuple<T...> values;
  std::optional<ErrorObject> error;
  bool answered = false;

  const auto& value() const { return std::get<0>(values); }
};

// Calls `send` with a Reply and waits (at most `limit`) for its answer.
template <class... T, class F>
Answer<T...> answerOf(F send, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto promise = std::make_shared<std::promise<Answer<T...>>>();
  auto future = promise->get_future();
  send(Reply<T...>([promise](T... values, std::optional<ErrorObject> error) {
    promise->set_value(Answer<T...>{std::make_tuple(std::move(values)...), std::move(error), true});
  }));
  if (future.wait_for(limit) != std::future_status::ready) return {};
  return future.get();
}

}  // namespace parlix::test
