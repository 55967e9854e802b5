// Addressing one engine of a stream: the end-of-stream finalize with its time-out rule,
// stamping, health recording and error classification; the engine-side finalize
// request; one chunk to one engine; health reset.
#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/Stream/FinalizeTimeoutPolicy.h"
#include "Shared/Text/UnicodeText.h"
#include "Tympan/Service/EngineCoordinator.h"

namespace parlix {

namespace {

const AppLogger& log() { return AppLogger::asr(); }

constexpr double kMinimumFinalizeSeconds = 0.05;
constexpr std::string_view kFinalizeOperationKey = "swift_coord_finalize_operation_ms";

bool containsAny(const std::string& lowered, std::initializer_list<std::string_view> keywords) {
  return std::any_of(keywords.begin(), keywords.end(),
                     [&](std::string_view k) { return lowered.find(k) != std::string::npos; });
}

}  // namespace

bool EngineCoordinator::shouldPropagateFinalizeError(std::exception_ptr error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const SharedError& e) {
    using C = SharedError::Case;
    switch (e.errorCase()) {
      case C::asrModelNotFound:
      case C::asrEngineQuotaExceeded:
      case C::asrEngineAuthFailed:
      case C::asrEngineRateLimited:
        return true;
      case C::asrEngineUnavailable:
      case C::asrRecognitionFailed:
      case C::invalidParameter:
        return containsAny(UnicodeText::lowercased(e.message()), {"invalid model", "invalid_model", "model specified"});
      default:
        return false;
    }
  } catch (...) {
    return containsAny(UnicodeText::lowercased(describe(std::current_exception())),
                       {"quota", "quota_exceeded", "auth_error", "authentication", "unauthorized", "forbidden",
                        "api key", "rate_limited", "rate limit", "invalid model", "model specified",
                        "model not found"});
  }
}

awaitable<std::vector<RecognitionResult>> EngineCoordinator::finalize(std::string streamId, EngineType engine,
                                                                      std::optional<double> timeoutSeconds) {
  auto self = shared_from_this();
  co_return co_await onQueue(queue_, self->doFinalize(std::move(streamId), engine, timeoutSeconds));
}

awaitable<std::vector<RecognitionResult>> EngineCoordinator::doFinalize(std::string streamId, EngineType engine,
                                                                        std::optional<double> timeoutSeconds) {
  const auto name = EngineTypes::displayName(engine);
  log().info(fmt::format("🏁🏁🏁 [COORD] finalize ENTERED: streamId={}, engine={}", shortId(streamId), name));
  double timeout = 0;
  if (!timeoutSeconds) {
    timeout = FinalizeTimeoutPolicy::defaultFinalizeTimeout(engine);
  } else {
    const double given = std::isnan(*timeoutSeconds) ? 0 : *timeoutSeconds;
    timeout = std::max(std::min(given, FinalizeTimeoutPolicy::finalizeCap(engine)), kMinimumFinalizeSeconds);
  }
  // The handler is held for the whole call even if the registry drops the engine meanwhile.
  if (auto handler = std::dynamic_pointer_cast<FinalizingEngine>(engineOfType(engine))) {
    co_return co_await runFinalize(engine, handler, std::move(streamId), timeout);
  }
  log().warning(fmt::format("⚠️ No finalize handler for engine: {}", name));
  co_await healthMonitor_->recordRequest(
      engine, FinalizeResult::failed(std::make_exception_ptr(SharedError::asrEngineUnavailable("no handler")), engine));
  co_return std::vector<RecognitionResult>{};
}

awaitable<std::vector<RecognitionResult>> EngineCoordinator::runFinalize(EngineType engine,
                                                                         std::shared_ptr<FinalizingEngine> handler,
                                                                         std::string streamId, double timeoutSeconds) {
  const auto name = EngineTypes::displayName(engine);
  const auto started = std::chrono::steady_clock::now();
  std::optional<FinalizeResult> outcome;
  std::exception_ptr failure;
  try {
    outcome = co_await handler->finalizeSession(streamId, timeoutSeconds);
  } catch (...) {
    failure = std::current_exception();
  }

  if (outcome) {
    const auto elapsed = std::max<int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    std::vector<RecognitionResult> stamped;
    for (const auto& result : outcome->results) {
      stamped.push_back(result.mergingMetadata({{std::string(kFinalizeOperationKey), std::to_string(elapsed)}}));
    }
    using Kind = FinalizeResult::Status::Kind;
    switch (outcome->status.kind) {
      case Kind::complete:
        log().notice(fmt::format("✅ {} finalized complete: {} results", name, stamped.size()));
        break;
      case Kind::partial:
        log().warning(fmt::format("⚠️ {} finalized partial: {}, {} results", name, outcome->status.reason, stamped.size()));
        break;
      case Kind::failed:
        log().error(fmt::format("❌ {} finalized failed", name), outcome->status.error);
        if (shouldPropagateFinalizeError(outcome->status.error)) failure = outcome->status.error;
        break;
    }
    if (!failure) {
      FinalizeResult recorded{outcome->status, stamped, outcome->engineType};
      co_await healthMonitor_->recordRequest(engine, std::move(recorded));
      co_return stamped;
    }
  }

  log().error(fmt::format("❌ {} finalize failed", name), failure);
  co_await healthMonitor_->recordRequest(engine, FinalizeResult::failed(failure, engine));
  if (shouldPropagateFinalizeError(failure)) std::rethrow_exception(failure);
  co_return std::vector<RecognitionResult>{};
}

awaitable<void> EngineCoordinator::sendFinalize(std::string streamId, EngineType engine) {
  auto self = shared_from_this();
  co_await onQueue(queue_, self->doSendFinalize(std::move(streamId), engine));
}

awaitable<void> EngineCoordinator::doSendFinalize(std::string streamId, EngineType engine) {
  const std::string id8 = shortId(streamId);
  const auto raw = EngineTypes::rawValue(engine);
  log().info(fmt::format("🔔 [COORD] sendFinalize: streamId={}, engine={}", id8, raw));
  const auto active = activeEnginesPerStream_.find(streamId);
  if (active == activeEnginesPerStream_.end() || !active->second.contains(engine)) {
    log().warning(fmt::format("⚠️ [COORD] sendFinalize 跳过：引擎 {} 未在流 {} 中激活", raw, id8));
    co_return;
  }
  const EnginePtr target = engineOfType(engine);
  if (!target) {
    log().warning(fmt::format("⚠️ [COORD] sendFinalize 跳过：引擎 {} 未加载", raw));
    co_return;
  }
  // The platform adapters have no engine-side flush.
  auto wrapper = std::dynamic_pointer_cast<WrappedStreamingEngine>(target);
  if (!wrapper) co_return;
  co_await wrapper->sendFinalize(streamId);
  log().info(fmt::format("✅ [COORD] sendFinalize 已发送: {}, engine={}", id8, raw));
}

awaitable<std::vector<RecognitionResult>> EngineCoordinator::processAudio(EngineType engine, std::string streamId,
                                                                          std::vector<uint8_t> pcmData) {
  auto self = shared_from_this();
  co_return co_await onQueue(queue_, self->doProcessAudio(engine, std::move(streamId), std::move(pcmData)));
}

awaitable<std::vector<RecognitionResult>> EngineCoordinator::doProcessAudio(EngineType engine, std::string streamId,
                                                                            std::vector<uint8_t> pcmData) {
  const EnginePtr target = engineOfType(engine);
  if (!target) throw SharedError::asrEngineUnavailable("Engine not loaded: " + std::string(EngineTypes::rawValue(engine)));
  const auto active = activeEnginesPerStream_.find(streamId);
  if (active == activeEnginesPerStream_.end() || !active->second.contains(engine)) {
    throw SharedError::streamNotFound(streamId);
  }
  co_return co_await target->processAudio(std::move(streamId), std::move(pcmData));
}

awaitable<void> EngineCoordinator::resetEngineHealth(EngineType engine) {
  auto self = shared_from_this();
  co_await onQueue(queue_, self->doResetEngineHealth(engine));
}

awaitable<void> EngineCoordinator::doResetEngineHealth(EngineType engine) {
  co_await healthMonitor_->resetMetrics(engine);
  lastStreamConfigs_.erase(engine);
  log().info(fmt::format("[{}] 已通过 XPC 重置健康指标", EngineTypes::rawValue(engine)));
}

awaitable<bool> EngineCoordinator::isEngineEnabled(EngineType engine) {
  auto self = shared_from_this();
  auto body = [](std::shared_ptr<EngineCoordinator> self, EngineType engine) -> awaitable<bool> {
    co_return self->enabledEngineTypes_.contains(engine);
  };
  co_return co_await onQueue(queue_, body(self, engine));
}

}  // namespace parlix
