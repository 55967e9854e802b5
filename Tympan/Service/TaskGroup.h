// Children run side by side and their reports come back one at a time, in the order in
// which the children finish.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include <boost/asio/experimental/concurrent_channel.hpp>

#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/Asio.h"

namespace parlix {

// Owned by one coroutine, which spawns every child and then takes exactly as many
// reports as it spawned. A child must not throw: it turns its own failure into its
// report. Children hold the group's channel, so a parent that stops taking reports
// (cancelled) leaves them to finish on their own. Children run on the given executor;
// the owner may wait on any.
//
//   TaskGroup<Report> group(executor, engines.size());
//   for (auto& e : engines) group.spawn(runOne(e));
//   for (std::size_t i = 0; i < engines.size(); ++i) handle(co_await group.next());
template <class R>
class TaskGroup {
 public:
  TaskGroup(asio::any_io_executor executor, std::size_t capacity)
      : executor_(std::move(executor)),
        channel_(std::make_shared<Channel>(executor_, capacity == 0 ? 1 : capacity)) {}

  // The child runs on the group's executor.
  void spawn(awaitable<R> child) {
    asio::co_spawn(executor_, deliver(channel_, std::move(child)), logIfThrown("task group child"));
  }

  awaitable<R> next() { co_return co_await channel_->async_receive(use_awaitable); }

 private:
  // Thread-safe: children finish on any thread of a pool while the owner waits on its own.
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, R)>;

  static awaitable<void> deliver(std::shared_ptr<Channel> channel, awaitable<R> child) {
    R report = co_await std::move(child);
    co_await channel->async_send(boost::system::error_code{}, std::move(report), use_awaitable);
  }

  asio::any_io_executor executor_;
  std::shared_ptr<Channel> channel_;
};

}  // namespace parlix
