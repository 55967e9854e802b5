// The Qwen result relay.
#include "Tympan/Local/QwenSwiftResultRelay.h"

namespace parlix {

std::shared_ptr<QwenSwiftResultRelay> QwenSwiftResultRelay::make(asio::any_io_executor executor, std::string sessionId,
                                                                 ASREngineDelegate::ResultCallback callback) {
  return std::shared_ptr<QwenSwiftResultRelay>(
      new QwenSwiftResultRelay(std::move(executor), std::move(sessionId), std::move(callback)));
}

QwenSwiftResultRelay::QwenSwiftResultRelay(asio::any_io_executor executor, std::string sessionId,
                                           ASREngineDelegate::ResultCallback callback)
    : queue_(std::move(executor), "com.tovan.parlix.asr.qwen-relay"),
      callback_(std::move(callback)),
      sessionId_(std::move(sessionId)) {}

awaitable<void> QwenSwiftResultRelay::submit(RawEngineResult result) {
  return onQueue(queue_, doSubmit(shared_from_this(), std::move(result)));
}

awaitable<void> QwenSwiftResultRelay::doSubmit(std::shared_ptr<QwenSwiftResultRelay> self, RawEngineResult result) {
  if (result.isSessionFinal) co_return;
  self->pendingResult_ = std::move(result);
  if (self->isEmitting_) co_return;
  self->isEmitting_ = true;
  for (;;) {
    auto next = std::exchange(self->pendingResult_, std::nullopt);
    if (!next) break;
    try {
      if (self->callback_) co_await self->callback_(self->sessionId_, std::move(*next));
    } catch (...) {
      self->isEmitting_ = false;
      throw;
    }
  }
  self->isEmitting_ = false;
}

}  // namespace parlix
