// A streamed HTTP reply read as lines.
#include "Parlix/AI/StreamedReply.h"

#include <boost/asio/bind_cancellation_slot.hpp>

namespace parlix {

StreamedReply::StreamedReply(Private, asio::any_io_executor executor) : strand_(asio::make_strand(executor)) {}

std::shared_ptr<StreamedReply> StreamedReply::open(platform::HttpClient& client, asio::any_io_executor executor,
                                                   platform::HttpRequest request) {
  auto reply = std::make_shared<StreamedReply>(Private{}, std::move(executor));
  reply->start(client, std::move(request));
  return reply;
}

void StreamedReply::start(platform::HttpClient& client, platform::HttpRequest request) {
  auto self = shared_from_this();
  auto onHead = [self](const platform::HttpResponseHead& head) { self->onHead(head); };
  auto onChunk = [self](std::string_view chunk) { self->onChunk(chunk); };
  // The transfer holds the reply until it ends; cancel() ends it early.
  asio::post(strand_, [self, &client, request = std::move(request), onHead = std::move(onHead),
                       onChunk = std::move(onChunk)]() mutable {
    asio::co_spawn(self->strand_, client.stream(std::move(request), std::move(onHead), std::move(onChunk)),
                   asio::bind_cancellation_slot(self->signal_.slot(),
                                                [self](std::exception_ptr error, platform::HttpResponseHead) {
                                                  self->onEnd(error);
                                                }));
  });
}

void StreamedReply::onHead(const platform::HttpResponseHead& head) {
  std::unique_lock lock(mutex_);
  if (!head_) head_ = head;
  wake(lock);
}

void StreamedReply::onChunk(std::string_view chunk) {
  std::unique_lock lock(mutex_);
  if (ended_) return;
  receivedBytes_ += chunk.size();
  lines_.append(chunk);
  if (receivedBytes_ > kMaxBodyBytes) {
    ended_ = true;
    failure_ = std::make_exception_ptr(
        platform::NetError(platform::NetError::Code::tooLarge, "The HTTP response body is too large"));
    asio::post(strand_, [self = shared_from_this()] { self->signal_.emit(asio::cancellation_type::terminal); });
  }
  wake(lock);
}

void StreamedReply::onEnd(std::exception_ptr error) {
  std::unique_lock lock(mutex_);
  if (!ended_) {
    ended_ = true;
    failure_ = error;
  }
  wake(lock);
}

void StreamedReply::cancel(std::exception_ptr reason) {
  std::unique_lock lock(mutex_);
  if (ended_) return;
  ended_ = true;
  failure_ = std::move(reason);
  wake(lock);
  asio::post(strand_, [self = shared_from_this()] { self->signal_.emit(asio::cancellation_type::terminal); });
}

void StreamedReply::armWatchdog(std::chrono::steady_clock::time_point deadline, std::function<void()> onFire) {
  asio::post(strand_, [self = shared_from_this(), deadline, onFire = std::move(onFire)]() mutable {
    if (self->watchdogDisarmed_) return;
    self->watchdog_.emplace(self->strand_, deadline);
    self->watchdog_->async_wait([self, onFire = std::move(onFire)](const boost::system::error_code& error) {
      if (error || self->watchdogDisarmed_) return;
      onFire();
    });
  });
}

void StreamedReply::disarmWatchdog() {
  if (watchdogDisarmed_.exchange(true)) return;
  asio::post(strand_, [self = shared_from_this()] {
    if (self->watchdog_) self->watchdog_->cancel();
  });
}

bool StreamedReply::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

void StreamedReply::wake(std::unique_lock<std::mutex>& lock) {
  auto waiter = std::exchange(waiter_, nullptr);
  lock.unlock();
  if (waiter) waiter->resume();
}

awaitable<void> StreamedReply::waitForMore(std::unique_lock<std::mutex>& lock) {
  auto box = std::make_shared<OnceBox<void>>();
  waiter_ = box;
  lock.unlock();
  co_await box->wait();
  lock.lock();
}

awaitable<platform::HttpResponseHead> StreamedReply::head() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (head_) co_return *head_;
    if (ended_) {
      if (failure_) std::rethrow_exception(failure_);
      co_return platform::HttpResponseHead{};
    }
    co_await waitForMore(lock);
  }
}

awaitable<std::optional<std::string>> StreamedReply::nextLine() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (failure_) std::rethrow_exception(failure_);
    if (auto line = lines_.nextLine()) co_return line;
    if (ended_) {
      std::string rest = lines_.takeRemainder();
      if (!rest.empty()) co_return rest;
      co_return std::nullopt;
    }
    co_await waitForMore(lock);
  }
}

awaitable<std::string> StreamedReply::readToEnd() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (failure_) std::rethrow_exception(failure_);
    if (ended_) co_return lines_.takeRemainder();
    co_await waitForMore(lock);
  }
}

}  // namespace parlix
