// The task group's channel and spawning.
#include "Tympan/Service/TaskGroup.h"

#include <boost/asio/experimental/concurrent_channel.hpp>

#include "Shared/Foundation/AppLogger.h"

namespace parlix::task_group_detail {

// Thread-safe: children finish on any thread of a pool while the owner waits on its own.
using IndexChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, std::size_t)>;
struct Core::Channel : IndexChannel {
  using IndexChannel::IndexChannel;
};

awaitable<void> Core::deliver(std::shared_ptr<Channel> channel, awaitable<void> child, std::size_t index) {
  co_await std::move(child);
  co_await channel->async_send(boost::system::error_code{}, index, use_awaitable);
}

Core::Core(asio::any_io_executor executor, std::size_t capacity)
    : executor_(std::move(executor)), channel_(std::make_shared<Channel>(executor_, capacity == 0 ? 1 : capacity)) {}

void Core::spawn(awaitable<void> child, std::size_t index) {
  asio::co_spawn(executor_, deliver(channel_, std::move(child), index), logIfThrown("task group child"));
}

awaitable<std::size_t> Core::next() { co_return co_await channel_->async_receive(use_awaitable); }

}  // namespace parlix::task_group_detail
