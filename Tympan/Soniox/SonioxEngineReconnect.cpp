// The Soniox engine's survival of a lost connection: back-off, a new connection with the
// stored configuration message, replay of the unconfirmed audio; also the keep-alive loop
// and the manual finalize request.
#include "Shared/Foundation/Seconds.h"
#include "Tympan/Soniox/SonioxEngineDelegate.h"

#include <fmt/format.h>

#include "Shared/Foundation/AppLogger.h"
#include "Shared/Stream/ASRTextJoiner.h"
#include "Tympan/Soniox/SonioxText.h"

namespace parlix {

using soniox_text::tag;

namespace {

const AppLogger& log() { return AppLogger::asr(); }

// Sleeps on the queue; a cancelled loop's sleep ends at once, without an error.
awaitable<void> sleepOn(SerialQueue queue, double seconds, std::shared_ptr<SonioxLoopHandle> handle = nullptr) {
  auto box = std::make_shared<OnceBox<void>>();
  auto work = queue.asyncAfter(durationFromSeconds(seconds), [box] { box->resume(); });
  if (handle) {
    if (handle->isCancelled()) co_return;
    handle->setInterrupt([box, work] {
      work->cancel();
      box->resume();
    });
  }
  try {
    co_await box->wait();
  } catch (...) {
    // Only the waiting coroutine's own cancellation ends up here; it counts as elapsed.
  }
}

}  // namespace

int64_t SonioxSessionState::prepareForResume(std::shared_ptr<WebSocketClient> newClient) {
  client = std::move(newClient);
  committedText = ASRTextJoiner::smartJoin(committedText, latestFinalText);
  latestFinalText.clear();
  droppedInterimText = ASRTextJoiner::smartJoin(droppedInterimText, latestInterimText);
  latestInterimText.clear();
  tokenTimeline = TokenTimelineAccumulator{};
  const int64_t replayStart = std::max(recentAudio.finalizedByte, recentAudio.startByte);
  audioOffsetMs = millisecondsOf(replayStart);
  speakerOffset = maxSpeakerSeen;
  ++reconnectCount;
  return replayStart;
}

void SonioxEngineDelegate::handleConnectionLoss(const std::string& sessionId, int64_t generation, uint64_t serial,
                                                const std::string& reason) {
  auto* s = session(sessionId);
  if (!s || s->recordSerial != serial || s->connectionGeneration != generation) return;
  if (s->isReconnecting) {
    // The running attempt sees the new generation and gives its connection up.
    s->connectionGeneration = generation + 1;
    return;
  }
  if (s->keepAliveTask) s->keepAliveTask->cancel();
  if (s->client) {
    auto closeClient = [](std::shared_ptr<WebSocketClient> client) -> awaitable<void> { co_await client->close(); };
    asio::co_spawn(executor_, closeClient(s->client), asio::detached);
  }
  const bool resumable = !s->isClosed && !s->finalizeRequested && !s->terminalError && !s->configJSON.empty();
  if (!resumable) {
    log().warning(fmt::format("{}] Soniox 连接断开，不重连（finalize/close 期间或建连未完成）: {}", tag(sessionId), reason));
    s->isClosed = true;
    s->connectionLost = true;
    releaseFinalize(sessionId, "connection_lost");
    return;
  }
  s->isReconnecting = true;
  s->connectionGeneration = generation + 1;
  log().warning(fmt::format("{}] Soniox 连接断开，开始重连: reason={}, finalized={}ms, end={}ms", tag(sessionId), reason,
                            s->millisecondsOf(s->recentAudio.finalizedByte), s->millisecondsOf(s->recentAudio.endByte)));
  asio::co_spawn(queue_.executor(), reconnect(weak_from_this(), sessionId), logIfThrown("Soniox reconnect"));
}

awaitable<void> SonioxEngineDelegate::reconnect(std::weak_ptr<SonioxEngineDelegate> engine, std::string sessionId) {
  for (;;) {
    double backoff = 0;
    std::optional<SerialQueue> queue;
    {
      auto self = engine.lock();
      if (!self) co_return;
      auto* s = self->session(sessionId);
      if (!s) co_return;
      const auto& series = self->options_.timing.reconnectBackoffSeconds;
      if (s->reconnectFailures >= static_cast<int>(series.size())) {
        if (s->isReconnecting && !s->finalizeRequested && !s->isClosed) {
          s->isReconnecting = false;
          s->connectionLost = true;
          s->isClosed = true;
          log().error(fmt::format("{}] Soniox 重连无进展 {} 次退避后放弃，未确认音频 {}ms，已累积文本待 finalize 交出",
                                  tag(sessionId), series.size(),
                                  s->millisecondsOf(s->recentAudio.endByte - s->recentAudio.finalizedByte)));
        }
        co_return;
      }
      backoff = series[static_cast<std::size_t>(s->reconnectFailures)];
      queue = self->queue_;
    }
    // The engine is not held while sleeping.
    co_await sleepOn(*queue, backoff);
    auto self = engine.lock();
    if (!self) co_return;
    auto* s = self->session(sessionId);
    if (!s || !s->isReconnecting) co_return;
    if (s->finalizeRequested || s->isClosed) co_return;
    ++s->reconnectFailures;
    const int64_t generation = ++s->connectionGeneration;
    const uint64_t serial = s->recordSerial;
    const std::string configJSON = s->configJSON;

    std::exception_ptr failure;
    try {
      auto client = co_await self->openReconnectConnection(sessionId, generation, serial, configJSON);
      co_await self->resumeAfterReconnect(sessionId, std::move(client), generation);
    } catch (...) {
      failure = std::current_exception();
    }
    s = self->session(sessionId);
    if (failure) {
      log().warning(fmt::format("{}] Soniox 重连失败（无进展第 {} 次）: {}", tag(sessionId), s ? s->reconnectFailures : 0,
                                describe(failure)));
    }
    if (!s || s->recordSerial != serial || !s->isReconnecting) co_return;
  }
}

awaitable<std::shared_ptr<WebSocketClient>> SonioxEngineDelegate::openReconnectConnection(std::string sessionId,
                                                                                          int64_t generation,
                                                                                          uint64_t serial,
                                                                                          std::string configJSON) {
  auto request = co_await makeRequest(sessionId);
  auto client = makeClient(platform::WebSocketTask::make(executor_, std::move(request)));
  co_await installCallbacks(client, sessionId, generation, serial);
  std::exception_ptr failure;
  try {
    co_await client->waitForConnection(options_.timing.connectionWaitSeconds);
    co_await client->send(platform::WebSocketMessage::text(configJSON));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    co_await client->close();
    std::rethrow_exception(failure);
  }
  co_return client;
}

SonioxSessionState* SonioxEngineDelegate::replayableState(const std::string& sessionId, int64_t generation) {
  auto* s = session(sessionId);
  if (!s || s->connectionGeneration != generation || !s->isReconnecting || s->finalizeRequested || s->isClosed) {
    return nullptr;
  }
  return s;
}

awaitable<void> SonioxEngineDelegate::resumeAfterReconnect(std::string sessionId,
                                                           std::shared_ptr<WebSocketClient> client,
                                                           int64_t generation) {
  auto* s = replayableState(sessionId, generation);
  if (!s) {
    co_await client->close();
    co_return;
  }
  const int64_t oldFinalized = s->recentAudio.finalizedByte;
  int64_t position = s->prepareForResume(client);
  if (position > oldFinalized) {
    log().warning(fmt::format("{}] Soniox 补发缓冲已超上限，丢失 {}ms 未确认音频", tag(sessionId),
                              s->millisecondsOf(position - oldFinalized)));
  }
  log().notice(fmt::format("{}] Soniox 重连成功 #{}: audioOffset={}ms, replay={}ms", tag(sessionId), s->reconnectCount,
                           s->audioOffsetMs, s->millisecondsOf(s->recentAudio.endByte - position)),
               LogTier::p0);
  for (;;) {
    s = replayableState(sessionId, generation);
    if (!s) {
      co_await client->close();
      co_return;
    }
    auto [start, bytes] = s->recentAudio.bytes(position);
    if (bytes.empty()) {
      // Cleared in the same step that found nothing left, so no chunk falls between the
      // replay and direct sending.
      s->isReconnecting = false;
      startKeepAlive(sessionId);
      co_return;
    }
    std::exception_ptr failure;
    for (std::size_t offset = 0; offset < bytes.size() && !failure; offset += kReplayPieceBytes) {
      try {
        co_await client->send(platform::WebSocketMessage::data(bytes.substr(offset, kReplayPieceBytes)));
      } catch (...) {
        failure = std::current_exception();
      }
    }
    if (failure) {
      co_await client->close();
      std::rethrow_exception(failure);
    }
    position = start + static_cast<int64_t>(bytes.size());
  }
}

void SonioxEngineDelegate::startKeepAlive(const std::string& sessionId) {
  auto* s = session(sessionId);
  if (!s) return;
  auto handle = std::make_shared<SonioxLoopHandle>();
  s->keepAliveTask = handle;
  asio::co_spawn(queue_.executor(),
                 keepAliveLoop(weak_from_this(), sessionId, handle, queue_, durationFromSeconds(options_.timing.keepAliveIntervalSeconds)),
                 logIfThrown("Soniox keep-alive"));
}

awaitable<void> SonioxEngineDelegate::keepAliveLoop(std::weak_ptr<SonioxEngineDelegate> engine, std::string sessionId,
                                                    std::shared_ptr<SonioxLoopHandle> handle, SerialQueue queue,
                                                    std::chrono::steady_clock::duration interval) {
  if (handle->isCancelled()) co_return;
  for (;;) {
    co_await sleepOn(queue, std::chrono::duration<double>(interval).count(), handle);
    auto self = engine.lock();
    if (!self) co_return;
    const bool sent = co_await self->sendKeepAlive(sessionId);
    if (!sent || handle->isCancelled()) co_return;
  }
}

awaitable<void> SonioxEngineDelegate::sendFinalize(std::string sessionId) {
  auto self = shared_from_this();
  co_await onQueue(queue_, doSendFinalize(std::move(sessionId)));
}

awaitable<void> SonioxEngineDelegate::doSendFinalize(std::string sessionId) {
  auto* s = session(sessionId);
  if (!s || s->isClosed) co_return;
  const auto client = s->client;
  co_await client->send(platform::WebSocketMessage::text(std::string(earlyFinalizeMessage)));
  log().info(tag(sessionId) + "] Soniox finalize 消息已发送");
}

}  // namespace parlix
