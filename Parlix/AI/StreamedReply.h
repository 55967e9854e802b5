// StreamedReply: one HTTP reply whose body is read line by line while it arrives, and
// whose transfer can be cut off from outside (the first-token watchdog does).
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/cancellation_signal.hpp>

#include "Platform/Net/HttpClient.h"
#include "Platform/Net/LineSplitter.h"
#include "Shared/Foundation/Asio.h"
#include "Shared/Foundation/OnceBox.h"

namespace parlix {

// Read by one coroutine at a time; cancel(): any thread. The transfer runs on a strand of
// its own; dropping the last reference before the body ended does not stop it, so
// readers cancel() on every way out.
class StreamedReply : public std::enable_shared_from_this<StreamedReply> {
 public:
  // A body beyond this many bytes fails with NetError tooLarge.
  static constexpr std::size_t kMaxBodyBytes = 64 * 1024 * 1024;

  static std::shared_ptr<StreamedReply> open(platform::HttpClient& client, asio::any_io_executor executor,
                                             platform::HttpRequest request);

  // The reply's head, once it has arrived; throws the transfer's failure otherwise.
  awaitable<platform::HttpResponseHead> head();
  // The next line without its terminator; nullopt once the body has ended (an
  // unterminated last line comes first). Throws the transfer's failure, or the error
  // given to cancel().
  awaitable<std::optional<std::string>> nextLine();
  // Everything of the body not yet read, once it has ended.
  awaitable<std::string> readToEnd();
  // Aborts the transfer; reads that follow fail with `reason`. Any thread; once.
  void cancel(std::exception_ptr reason);
  bool ended() const;

  // Runs `onFire` on the reply's strand at `deadline`, unless disarmed first. Any thread;
  // arm once.
  void armWatchdog(std::chrono::steady_clock::time_point deadline, std::function<void()> onFire);
  void disarmWatchdog();

 private:
  struct Private {};

 public:
  StreamedReply(Private, asio::any_io_executor executor);

 private:
  void start(platform::HttpClient& client, platform::HttpRequest request);
  void onHead(const platform::HttpResponseHead& head);
  void onChunk(std::string_view chunk);
  void onEnd(std::exception_ptr error);
  // Wakes the reader waiting for more.
  void wake(std::unique_lock<std::mutex>& lock);
  awaitable<void> waitForMore(std::unique_lock<std::mutex>& lock);

  asio::strand<asio::any_io_executor> strand_;
  asio::cancellation_signal signal_;  // on strand_
  std::optional<asio::steady_timer> watchdog_;  // on strand_
  std::atomic<bool> watchdogDisarmed_{false};

  mutable std::mutex mutex_;
  std::optional<platform::HttpResponseHead> head_;
  platform::LineSplitter lines_;
  std::size_t receivedBytes_ = 0;
  bool ended_ = false;
  std::exception_ptr failure_;
  std::shared_ptr<OnceBox<void>> waiter_;
};

}  // namespace parlix
