// Delivers a Qwen3-ASR stream's published partials to the engine's result callback, one
// at a time, coalescing those that arrive while a delivery runs to the newest.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Shared/Foundation/SerialQueue.h"
#include "Tympan/Core/ASREngineDelegate.h"

namespace parlix {

// Owned by the stream's session; lives on its own queue. submit(): any thread.
class QwenSwiftResultRelay : public std::enable_shared_from_this<QwenSwiftResultRelay> {
 public:
  static std::shared_ptr<QwenSwiftResultRelay> make(asio::any_io_executor executor, std::string sessionId,
                                                    ASREngineDelegate::ResultCallback callback);

  // A session-final result is never relayed. A submission that finds the relay idle
  // returns once it and everything submitted meanwhile (only the newest of those) was
  // delivered; one that arrives during a delivery returns at once.
  awaitable<void> submit(RawEngineResult result);

 private:
  QwenSwiftResultRelay(asio::any_io_executor executor, std::string sessionId, ASREngineDelegate::ResultCallback callback);
  static awaitable<void> doSubmit(std::shared_ptr<QwenSwiftResultRelay> self, RawEngineResult result);

  SerialQueue queue_;
  const ASREngineDelegate::ResultCallback callback_;
  const std::string sessionId_;
  std::optional<RawEngineResult> pendingResult_;
  bool isEmitting_ = false;
};

}  // namespace parlix
