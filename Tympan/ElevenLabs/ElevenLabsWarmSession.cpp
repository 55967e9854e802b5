// ElevenLabsEngineDelegate: the warm session: preheat, the application handshake, its
// messages and errors, discard, and the hand-over to a connecting session.
#include "Tympan/ElevenLabs/ElevenLabsEngineDelegate.h"

#include "Shared/Foundation/AppLogger.h"
#include <boost/asio/as_tuple.hpp>

#include "Shared/Foundation/Seconds.h"

namespace parlix {
namespace {


const AppLogger& log() { return AppLogger::asr(); }

awaitable<void> sleepFor(double seconds) {
  asio::steady_timer timer(co_await asio::this_coro::executor, durationFromSeconds(seconds));
  // A cancelled sleep counts as a normal wake-up.
  co_await timer.async_wait(asio::as_tuple(use_awaitable));
}

std::string withoutQuery(const std::string& url) { return url.substr(0, url.find('?')); }

}  // namespace

awaitable<void> ElevenLabsEngineDelegate::doPreheat(std::shared_ptr<ElevenLabsEngineDelegate>, std::string apiKey,
                                                    GlobalASRConfig config) {
  if (warmSession_ || warmPreheatInFlight_) co_return;
  const ConnectPlan plan = planConnect(config, apiKey, false, "");
  log().info("[WarmSession] ElevenLabs preheat: endpoint=" + withoutQuery(plan.url) + ", model=" + plan.modelId +
             ", commit=" + plan.initial.commitStrategy + ", language=" + plan.languageCode.value_or("auto") +
             ", keyterms_count=" + std::to_string(plan.initial.keytermCount));
  warmPreheatInFlight_ = true;
  WarmConnectionPool::WarmConfig warm{
      EngineType::elevenLabs, plan.url, {{std::string(ElevenLabsRealtimeCodec::apiKeyHeader), plan.apiKey}}, std::nullopt};
  co_await connectionPool_->preheat(std::move(warm));
  asio::co_spawn(queue_.executor(), performWarmHandshake(weak_from_this(), plan.url, plan.apiKey),
                 logIfThrown("ElevenLabs warm handshake"));
}

// Runs on the engine's queue and holds the engine only between its waits.
awaitable<void> ElevenLabsEngineDelegate::performWarmHandshake(std::weak_ptr<ElevenLabsEngineDelegate> weak,
                                                               std::string url, std::string apiKey) {
  const WarmConnectionPool::Headers headers{{std::string(ElevenLabsRealtimeCodec::apiKeyHeader), apiKey}};
  std::shared_ptr<platform::WebSocketTask> task;
  Timing timing;
  {
    auto self = weak.lock();
    if (!self) co_return;
    timing = self->timing_;
  }
  for (int attempt = 0; attempt < timing.warmPoolAttempts; ++attempt) {
    auto self = weak.lock();
    if (!self) co_return;
    auto pool = self->connectionPool_;
    self.reset();
    task = co_await pool->acquire(EngineType::elevenLabs, url, headers);
    if (task) break;
    co_await sleepFor(timing.warmPoolRetryInterval);
  }
  auto self = weak.lock();
  if (!self) co_return;
  if (task) {
    log().info("[WarmSession] 获取 TCP warm task，开始应用层握手");
  } else {
    platform::WebSocketRequest request{url, {}, timing.requestTimeout};
    request.headers.add(std::string(ElevenLabsRealtimeCodec::apiKeyHeader), apiKey);
    task = platform::WebSocketTask::make(self->executor_, std::move(request));
    log().info("[WarmSession] TCP warm 不可用，新建连接进行应用层握手");
  }

  auto client = WebSocketClient::make(task, timing.pingInterval);
  auto token = std::make_shared<WarmToken>();
  self->warmSession_ = WarmSession{client, token, url, apiKey, false, std::nullopt, {}, cloud::Clock::now()};
  // These handlers stay with the socket for its whole life, also after a hand-over.
  WebSocketClient::MessageHandler onMessage = [weak, token](WebSocketClient::Message message) {
    return deliverWarmMessage(weak, token, std::move(message));
  };
  WebSocketClient::ErrorHandler onError = [weak, token](std::exception_ptr error) {
    return deliverWarmError(weak, token, error);
  };
  co_await client->start(std::move(onMessage), std::move(onError));

  std::exception_ptr failure;
  Waiter waiter;
  try {
    waiter = self->armWarmSessionWaiter(timing.warmHandshakeTimeout);
  } catch (...) {
    failure = std::current_exception();
  }
  self.reset();
  if (waiter) {
    try {
      co_await waiter->wait();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  self = weak.lock();
  if (!self) co_return;
  // Once the socket belongs to a session, this task leaves it and the session alone.
  const bool stillOurs = self->warmSession_ && self->warmSession_->token == token;
  if (!failure) {
    log().info("[WarmSession] 应用层握手完成（session_started 已确认）");
    if (stillOurs) {
      if (self->warmSessionIdleTask_) self->warmSessionIdleTask_->cancel();
      self->warmSessionIdleTask_ = self->queue_.asyncAfter(
          durationFromSeconds(timing.warmIdleTimeout), [weak, token] {
            auto engine = weak.lock();
            if (!engine || !engine->warmSession_ || engine->warmSession_->token != token) return;
            log().info("[WarmSession] idle 超时，丢弃预热会话");
            engine->discardWarmSession(nullptr);
          });
    }
  } else {
    log().warning("[WarmSession] 应用层握手失败: " + describe(failure));
    if (stillOurs) self->discardWarmSession(nullptr);
  }
  self->warmPreheatInFlight_ = false;
}

ElevenLabsEngineDelegate::Waiter ElevenLabsEngineDelegate::armWarmSessionWaiter(double timeoutSeconds) {
  if (!warmSession_) throw SharedError::asrEngineUnavailable("WarmSession 已在握手等待前被丢弃");
  if (warmSession_->sessionStarted) return nullptr;
  if (warmSession_->authError) {
    throw SharedError::asrEngineUnavailable("ElevenLabs 认证失败: " + *warmSession_->authError);
  }
  auto waiter = std::make_shared<OnceBox<void>>();
  warmSession_->sessionStartedContinuations.push_back(waiter);
  const std::string timeoutText = "WarmSession session_started 超时 (>" + cloud::decimalSeconds(timeoutSeconds) + "s)";
  queue_.asyncAfter(durationFromSeconds(timeoutSeconds),
                    [engine = weak_from_this(), weakWaiter = std::weak_ptr<OnceBox<void>>(waiter), timeoutText] {
                      auto held = weakWaiter.lock();
                      if (!held) return;
                      if (auto self = engine.lock(); self && self->warmSession_) {
                        std::erase(self->warmSession_->sessionStartedContinuations, held);
                      }
                      held->fail(std::make_exception_ptr(SharedError::asrEngineUnavailable(timeoutText)));
                    });
  return waiter;
}

awaitable<void> ElevenLabsEngineDelegate::waitForWarmSessionStarted(double timeoutSeconds) {
  auto waiter = armWarmSessionWaiter(timeoutSeconds);
  if (waiter) co_await waiter->wait();
}

void ElevenLabsEngineDelegate::resumeWarmSessionStartedWaiter(std::exception_ptr error) {
  if (!warmSession_) return;
  auto waiters = std::exchange(warmSession_->sessionStartedContinuations, {});
  for (const auto& waiter : waiters) {
    if (error) {
      waiter->fail(error);
    } else {
      waiter->resume();
    }
  }
}

awaitable<void> ElevenLabsEngineDelegate::deliverWarmMessage(std::weak_ptr<ElevenLabsEngineDelegate> weak,
                                                             std::shared_ptr<WarmToken> token,
                                                             WebSocketClient::Message message) {
  auto self = weak.lock();
  if (!self) co_return;
  co_await onQueue(self->queue_, self->handleWarmMessage(std::move(token), std::move(message)));
}

awaitable<void> ElevenLabsEngineDelegate::deliverWarmError(std::weak_ptr<ElevenLabsEngineDelegate> weak,
                                                           std::shared_ptr<WarmToken> token, std::exception_ptr error) {
  auto self = weak.lock();
  if (!self) co_return;
  co_await onQueue(self->queue_, self->handleWarmError(std::move(token), error));
}

awaitable<void> ElevenLabsEngineDelegate::handleWarmMessage(std::shared_ptr<WarmToken> token,
                                                            WebSocketClient::Message message) {
  if (token->handedTo) {
    co_await handleMessage(*token->handedTo, std::move(message));
    co_return;
  }
  // A discarded warm socket's late traffic belongs to nobody.
  if (!warmSession_ || warmSession_->token != token) co_return;
  const auto decoded = ElevenLabsRealtimeCodec::decodeMessage(message.payload);
  if (!decoded || !decoded->message_type) co_return;
  const std::string& type = *decoded->message_type;
  if (providerErrorTypes().count(type)) {
    log().error("[WarmSession] 错误事件: type=" + type + " error=" + decoded->error.value_or("") +
                " code=" + decoded->code.value_or(""));
    warmSession_->authError = decoded->error.value_or(type);
    resumeWarmSessionStartedWaiter(std::make_exception_ptr(providerError(type, decoded->error)));
  } else if (type == "session_started") {
    warmSession_->sessionStarted = true;
    log().info("[WarmSession] session_started 已确认");
    resumeWarmSessionStartedWaiter(nullptr);
  }
}

awaitable<void> ElevenLabsEngineDelegate::handleWarmError(std::shared_ptr<WarmToken> token, std::exception_ptr error) {
  if (token->handedTo) {
    log().warning("[WarmSession] 已复用为 active 的连接报错,交给 active 错误路径: " + describe(error));
    co_await handleConnectionError(*token->handedTo, error);
    co_return;
  }
  if (!warmSession_ || warmSession_->token != token) co_return;
  log().warning("[WarmSession] 预热连接错误: " + describe(error));
  discardWarmSession(error);
}

void ElevenLabsEngineDelegate::discardWarmSession(std::exception_ptr error) {
  if (!error) error = std::make_exception_ptr(SharedError::asrEngineUnavailable("WarmSession discarded"));
  resumeWarmSessionStartedWaiter(error);
  if (warmSession_) {
    asio::co_spawn(executor_, warmSession_->client->close(), logIfThrown("ElevenLabs warm session close"));
  }
  if (warmSessionIdleTask_) warmSessionIdleTask_->cancel();
  warmSessionIdleTask_.reset();
  warmSession_.reset();
}

void ElevenLabsEngineDelegate::detachWarmSession() {
  if (warmSessionIdleTask_) warmSessionIdleTask_->cancel();
  warmSessionIdleTask_.reset();
  warmSession_.reset();
}

awaitable<bool> ElevenLabsEngineDelegate::connectWarmLayer(const std::string& sessionId, Date connectStart,
                                                           const ConnectPlan& plan) {
  if (!warmSession_ && warmPreheatInFlight_) {
    const Date waitStart = cloud::Clock::now();
    while (warmPreheatInFlight_ && !warmSession_ &&
           cloud::secondsBetween(waitStart, cloud::Clock::now()) < timing_.preheatWaitLimit) {
      co_await sleepFor(timing_.preheatPollInterval);
    }
    const int64_t waited = cloud::elapsedMs(waitStart);
    if (waited >= 1) {
      log().notice(cloud::sessionLine(sessionId, "elevenlabs connect awaited preheat waitedMs=" + std::to_string(waited) +
                                       " warmReady=" + cloud::boolText(warmSession_.has_value())));
    }
  }
  if (!warmSession_) co_return false;
  if (warmSession_->url != plan.url || warmSession_->apiKey != plan.apiKey) {
    log().info(cloud::sessionLine(sessionId, "ElevenLabs warm session config mismatch; discarding"));
    discardWarmSession(nullptr);
    co_return false;
  }
  const auto token = warmSession_->token;
  if (!warmSession_->sessionStarted) {
    std::exception_ptr failure;
    try {
      co_await waitForWarmSessionStarted(timing_.warmStartWait);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      log().warning(cloud::sessionLine(sessionId, "ElevenLabs warm session unusable, fallback fresh: " + describe(failure)));
      if (warmSession_ && warmSession_->token == token) discardWarmSession(failure);
      co_return false;
    }
  }
  if (!warmSession_ || warmSession_->token != token || !warmSession_->sessionStarted) {
    const SharedError notReady = SharedError::asrEngineUnavailable("WarmSession not ready");
    log().warning(cloud::sessionLine(sessionId, "ElevenLabs warm session unusable, fallback fresh: " + notReady.errorDescription()));
    discardWarmSession(std::make_exception_ptr(notReady));
    co_return false;
  }

  const int64_t warmAgeMs = cloud::elapsedMs(warmSession_->createdAt);
  token->handedTo = sessionId;
  if (SessionState* old = find(sessionId); old && old->client) {
    asio::co_spawn(executor_, old->client->close(), logIfThrown("ElevenLabs replaced session close"));
  }
  SessionState state = plan.initial;
  state.client = warmSession_->client;
  state.sessionStarted = true;
  sessions_[sessionId] = std::move(state);
  detachWarmSession();
  log().notice(cloud::sessionLine(sessionId, "elevenlabs connect layer=warm_session reusable=true warmAgeMs=" +
                                   std::to_string(warmAgeMs) + " session_started_ms=0 elapsedMs=" +
                                   std::to_string(cloud::elapsedMs(connectStart))));
  co_return true;
}

}  // namespace parlix
