// One FIFO per stream: a stream's chunks are recognised one after another in the order
// they arrived, so chunk N+1 never overtakes chunk N and the last chunk never finalizes
// before earlier audio has reached the engines.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Shared/Foundation/Asio.h"

namespace parlix {

// Owned by the service object. Streams run independently of each other; a stream's
// runner lives only while it has work. Any thread.
class StreamChunkQueue {
 public:
  // Starts the work's coroutine; it must not throw (it answers its own caller).
  using Work = std::function<awaitable<void>()>;

  explicit StreamChunkQueue(asio::any_io_executor executor)
      : executor_(std::move(executor)), state_(std::make_shared<State>()) {}

  // Runs `work` once every earlier work of the stream has finished.
  void enqueue(const std::string& streamId, Work work);
  // Streams with work queued or running.
  std::size_t busyStreams() const;

 private:
  // Shared with the runners, which may outlive the queue by the end of their last work.
  struct State {
    std::mutex mutex;
    std::map<std::string, std::deque<Work>> pending;  // present while the stream's runner runs
  };
  static awaitable<void> drain(std::shared_ptr<State> state, std::string streamId);

  const asio::any_io_executor executor_;
  const std::shared_ptr<State> state_;
};

}  // namespace parlix
