// The engine wrapper's sessions: start, audio, pushed results, cancel, close and release.
#include "Tympan/Wrapper/NormalizingEngineWrapper.h"

#include <fmt/format.h>

#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/SharedError.h"
#include "Tympan/Wrapper/WrapperText.h"

namespace parlix {

using wrapper_text::flag;
using wrapper_text::id8;

namespace {

const AppLogger& log() { return AppLogger::asr(); }

}  // namespace

std::shared_ptr<NormalizingEngineWrapper> NormalizingEngineWrapper::make(asio::any_io_executor executor,
                                                                         std::shared_ptr<ASREngineDelegate> delegate) {
  return std::shared_ptr<NormalizingEngineWrapper>(new NormalizingEngineWrapper(std::move(executor), std::move(delegate)));
}

NormalizingEngineWrapper::NormalizingEngineWrapper(asio::any_io_executor executor,
                                                   std::shared_ptr<ASREngineDelegate> delegate)
    : queue_(std::move(executor), "com.tovan.parlix.asr.normalizing-wrapper"), delegate_(std::move(delegate)) {}

NormalizingEngineWrapper::~NormalizingEngineWrapper() = default;

// ----- public hops onto the queue

awaitable<bool> NormalizingEngineWrapper::isAvailable() { co_return true; }

awaitable<void> NormalizingEngineWrapper::startSession(std::string streamId, int64_t, int64_t) {
  auto self = shared_from_this();
  co_await onQueue(queue_, doStartSession(std::move(streamId)));
}

awaitable<std::vector<RecognitionResult>> NormalizingEngineWrapper::processAudio(std::string streamId,
                                                                                 std::vector<uint8_t> pcmData) {
  auto self = shared_from_this();
  co_return co_await onQueue(queue_, doProcessAudio(std::move(streamId), std::move(pcmData)));
}

awaitable<void> NormalizingEngineWrapper::endSession(std::string streamId) {
  auto self = shared_from_this();
  co_await onQueue(queue_, doEndSession(std::move(streamId)));
}

awaitable<void> NormalizingEngineWrapper::cancelSession(std::string streamId) {
  auto self = shared_from_this();
  co_await onQueue(queue_, doCancelSession(std::move(streamId)));
}

awaitable<void> NormalizingEngineWrapper::setResultCallback(ResultCallback callback) {
  auto self = shared_from_this();
  co_await onQueue(queue_, doSetResultCallback(std::move(callback)));
}

awaitable<FinalizeResult> NormalizingEngineWrapper::finalizeSession(std::string sessionId, double timeoutSeconds) {
  auto self = shared_from_this();
  co_return co_await onQueue(queue_, doFinalizeSession(std::move(sessionId), timeoutSeconds));
}

awaitable<void> NormalizingEngineWrapper::sendFinalize(std::string sessionId) {
  co_await delegate_->sendFinalize(std::move(sessionId));
}

awaitable<void> NormalizingEngineWrapper::preloadRuntime() { co_await delegate_->preloadRuntime(); }

awaitable<void> NormalizingEngineWrapper::shutdownRuntime() { co_await delegate_->shutdownRuntime(); }

awaitable<std::optional<Uuid>> NormalizingEngineWrapper::sessionIdentity(std::string sessionId) {
  auto self = shared_from_this();
  auto read = [](std::shared_ptr<NormalizingEngineWrapper> wrapper,
                 std::string id) -> awaitable<std::optional<Uuid>> { co_return wrapper->currentIdentity(id); };
  co_return co_await onQueue(queue_, read(self, std::move(sessionId)));
}

awaitable<bool> NormalizingEngineWrapper::releaseSession(std::string sessionId, std::optional<Uuid> identity) {
  auto self = shared_from_this();
  auto release = [](std::shared_ptr<NormalizingEngineWrapper> wrapper, std::string id,
                    std::optional<Uuid> expected) -> awaitable<bool> {
    co_return wrapper->releaseSessionIfCurrent(id, expected);
  };
  co_return co_await onQueue(queue_, release(self, std::move(sessionId), std::move(identity)));
}

// ----- sessions

std::optional<Uuid> NormalizingEngineWrapper::currentIdentity(const std::string& sessionId) const {
  const auto it = contexts_.find(sessionId);
  if (it == contexts_.end()) return std::nullopt;
  return it->second.identity();
}

awaitable<void> NormalizingEngineWrapper::doStartSession(std::string streamId) {
  if (const auto closing = closingSessions_.find(streamId); closing != closingSessions_.end()) {
    co_await waitFor(closing->second);
  }
  const auto base = globalConfigBySession_.contains(streamId) ? globalConfigBySession_.at(streamId)
                                                               : GlobalASRConfig::defaultConfig();
  auto config = mergeInjectedConfig(streamId, base);
  cancelledSessions_.erase(streamId);
  finalizedSessions_.erase(streamId);
  pendingEventResults_.erase(streamId);

  if (const auto stream = streamConfigBySession_.find(streamId); stream != streamConfigBySession_.end()) {
    const EngineStreamConfig streamConfig = stream->second;
    co_await delegate_->setStreamConfig(streamConfig, streamId);
    config = applyStreamLanguages(std::move(config), streamConfig, streamId);
  } else {
    log().notice(fmt::format("🌐 [{}] no streamConfig, using baseConfig.primaryLanguage={}", id8(streamId),
                             config.primaryLanguage));
  }
  co_await configureDelegateCallbackIfNeeded();

  if (const auto existing = contexts_.find(streamId); existing != contexts_.end()) {
    if (activeDelegateSessions_.contains(streamId)) {
      log().debug(fmt::format("[{}] NormalizingWrapper 跳过重复 connect，保留已有会话（hasDisplay={}）", id8(streamId),
                              flag(!existing->second.displayText().empty())));
      co_return;
    }
    log().warning(fmt::format("[{}] NormalizingWrapper delegate 会话不在 activeSet，重新创建连接", id8(streamId)));
  }
  SessionContext context(config);
  const Uuid identity = context.identity();
  contexts_.insert_or_assign(streamId, std::move(context));

  std::exception_ptr failure;
  try {
    co_await delegate_->connect(streamId, config);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    if (currentIdentity(streamId) == identity) {
      activeDelegateSessions_.insert(streamId);
      log().info(fmt::format("🚀 [NormalizingWrapper] startSession: {}, engine={}", id8(streamId),
                             EngineTypes::rawValue(engineType())));
      co_return;
    }
    // Released or replaced during the connect: a replacing start owns the engine session.
    if (!contexts_.contains(streamId)) co_await closeDelegateSession(streamId);
    throw SharedError::operationCancelled();
  }
  if (currentIdentity(streamId) == identity) {
    co_await closeDelegateSession(streamId);
    releaseSessionIfCurrent(streamId, identity);
  }
  std::rethrow_exception(failure);
}

awaitable<std::vector<RecognitionResult>> NormalizingEngineWrapper::doProcessAudio(std::string streamId,
                                                                                   std::vector<uint8_t> pcmData) {
  if (!contexts_.contains(streamId)) throw SharedError::streamNotFound(streamId);
  const auto identity = currentIdentity(streamId);
  const auto strategy = delegate_->partialDeliveryStrategy();

  std::optional<NormalizedResult> pulled;
  std::exception_ptr failure;
  try {
    if (strategy == PartialDeliveryStrategy::callbackOnly) {
      co_await delegate_->sendAudio(streamId, std::move(pcmData));
    } else {
      pulled = co_await pullNormalizedResult(streamId, std::move(pcmData));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  const bool unchanged = currentIdentity(streamId) == identity;
  if (failure) {
    if (!unchanged) co_return std::vector<RecognitionResult>{};
    pendingEventResults_.erase(streamId);
    std::rethrow_exception(failure);
  }

  if (strategy == PartialDeliveryStrategy::callbackOnly) {
    if (!unchanged) co_return std::vector<RecognitionResult>{};
    std::vector<RecognitionResult> pending;
    if (auto it = pendingEventResults_.find(streamId); it != pendingEventResults_.end()) {
      pending = std::move(it->second);
      pendingEventResults_.erase(it);
    }
    co_return pending;
  }
  if (!pulled) co_return std::vector<RecognitionResult>{};
  auto result = pulled->toRecognitionResult();
  if (strategy == PartialDeliveryStrategy::pullWithCallbackMirror && eventDrivenCallback_) {
    const auto callback = eventDrivenCallback_;
    co_await callback(result);
  }
  co_return std::vector<RecognitionResult>{std::move(result)};
}

awaitable<std::optional<NormalizedResult>> NormalizingEngineWrapper::pullNormalizedResult(const std::string& streamId,
                                                                                          std::vector<uint8_t> pcmData) {
  const auto identity = currentIdentity(streamId);
  if (!identity) throw SharedError::streamNotFound(streamId);
  const auto raw = co_await delegate_->sendAudio(streamId, std::move(pcmData));
  if (!raw) co_return std::nullopt;
  if (currentIdentity(streamId) != identity || cancelledSessions_.contains(streamId) ||
      finalizedSessions_.contains(streamId)) {
    co_return std::nullopt;
  }
  auto context = contexts_.at(streamId);
  auto normalized = processRawResult(*raw, streamId, context);
  contexts_.insert_or_assign(streamId, std::move(context));
  co_return normalized;
}

awaitable<void> NormalizingEngineWrapper::configureDelegateCallbackIfNeeded() {
  if (delegateCallbackConfigured_) co_return;
  delegateCallbackConfigured_ = true;
  std::weak_ptr<NormalizingEngineWrapper> weak = weak_from_this();
  ASREngineDelegate::ResultCallback callback = [weak](std::string sessionId, RawEngineResult raw) {
    return deliverPushed(weak, std::move(sessionId), std::move(raw));
  };
  co_await delegate_->setResultCallback(std::move(callback));
  log().info(fmt::format("🔗 [NormalizingWrapper] delegate 结果回调已配置: engine={}", EngineTypes::rawValue(engineType())));
}

awaitable<void> NormalizingEngineWrapper::deliverPushed(std::weak_ptr<NormalizingEngineWrapper> wrapper,
                                                        std::string sessionId, RawEngineResult raw) {
  auto self = wrapper.lock();
  if (!self) co_return;
  co_await onQueue(self->queue_, self->handleEventDrivenResult(std::move(sessionId), std::move(raw)));
}

awaitable<void> NormalizingEngineWrapper::handleEventDrivenResult(std::string sessionId, RawEngineResult raw) {
  if (cancelledSessions_.contains(sessionId) || finalizedSessions_.contains(sessionId)) {
    log().debug(fmt::format("[NormalizingWrapper] 丢弃已终止会话的晚到结果: {}", id8(sessionId)));
    co_return;
  }
  const auto found = contexts_.find(sessionId);
  if (found == contexts_.end()) {
    log().debug(fmt::format("[NormalizingWrapper] 忽略未知会话的事件驱动结果: {}", id8(sessionId)));
    co_return;
  }
  auto context = found->second;
  const auto normalized = processRawResult(raw, sessionId, context);
  contexts_.insert_or_assign(sessionId, std::move(context));
  if (!normalized) co_return;
  auto result = normalized->toRecognitionResult();
  pendingEventResults_[sessionId].push_back(result);
  if (eventDrivenCallback_) {
    const auto callback = eventDrivenCallback_;
    co_await callback(std::move(result));
  }
}

awaitable<void> NormalizingEngineWrapper::doSetResultCallback(ResultCallback callback) {
  eventDrivenCallback_ = std::move(callback);
  co_await configureDelegateCallbackIfNeeded();
  log().info(fmt::format("🔗 [NormalizingWrapper] 事件驱动回调已注册: engine={}", EngineTypes::rawValue(engineType())));
}

awaitable<void> NormalizingEngineWrapper::doCancelSession(std::string streamId) {
  const auto identity = currentIdentity(streamId);
  log().info(fmt::format("🚫 [NormalizingWrapper] cancelSession: {}", id8(streamId)));
  cancelledSessions_.insert(streamId);
  pendingEventResults_.erase(streamId);
  co_await closeDelegateSession(streamId);
  // The context (with its display) and the cancelled mark stay until the next start or a
  // release.
  if (currentIdentity(streamId) == identity) clearSessionState(streamId, true, true);
}

// ----- closing and releasing

awaitable<void> NormalizingEngineWrapper::waitFor(std::shared_ptr<ClosingTask> task) {
  if (task->finished) co_return;
  auto box = std::make_shared<OnceBox<void>>();
  task->waiters.push_back(box);
  co_await box->wait();
}

awaitable<void> NormalizingEngineWrapper::closeDelegateSession(std::string sessionId) {
  if (const auto closing = closingSessions_.find(sessionId); closing != closingSessions_.end()) {
    co_await waitFor(closing->second);
    co_return;
  }
  auto task = std::make_shared<ClosingTask>();
  closingSessions_[sessionId] = task;
  asio::co_spawn(queue_.executor(), runClose(delegate_, weak_from_this(), sessionId, task),
                 logIfThrown("NormalizingWrapper close"));
  co_await waitFor(task);
}

awaitable<void> NormalizingEngineWrapper::runClose(std::shared_ptr<ASREngineDelegate> delegate,
                                                   std::weak_ptr<NormalizingEngineWrapper> wrapper,
                                                   std::string sessionId, std::shared_ptr<ClosingTask> task) {
  try {
    co_await delegate->close(sessionId);
  } catch (...) {
    // close() never fails by contract; a broken engine must still not leave waiters hanging.
  }
  if (auto self = wrapper.lock()) self->finishDelegateClose(sessionId, task);
  task->finished = true;
  for (const auto& waiter : task->waiters) waiter->resume();
  task->waiters.clear();
}

void NormalizingEngineWrapper::finishDelegateClose(const std::string& sessionId,
                                                   const std::shared_ptr<ClosingTask>& task) {
  activeDelegateSessions_.erase(sessionId);
  if (const auto it = closingSessions_.find(sessionId); it != closingSessions_.end() && it->second == task) {
    closingSessions_.erase(it);
  }
}

void NormalizingEngineWrapper::clearSessionState(const std::string& sessionId, bool keepContext,
                                                 bool keepTerminalMarks) {
  activeDelegateSessions_.erase(sessionId);
  pendingEventResults_.erase(sessionId);
  globalConfigBySession_.erase(sessionId);
  advancedConfigBySession_.erase(sessionId);
  streamConfigBySession_.erase(sessionId);
  repetitionGuards_.erase(sessionId);
  pendingSpeakerRunsBySession_.erase(sessionId);
  if (!keepTerminalMarks) {
    cancelledSessions_.erase(sessionId);
    finalizedSessions_.erase(sessionId);
  }
  if (!keepContext) contexts_.erase(sessionId);
}

bool NormalizingEngineWrapper::releaseSessionIfCurrent(const std::string& sessionId,
                                                       const std::optional<Uuid>& identity) {
  const auto current = currentIdentity(sessionId);
  if (current == identity) {
    clearSessionState(sessionId, false, false);
    return true;
  }
  return !current.has_value();
}

}  // namespace parlix
