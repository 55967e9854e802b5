// The engine wrapper's end of a session: finalise (with the session's final result),
// end (finalise, close, release) and the engine-side flush.
#include "Tympan/Wrapper/NormalizingEngineWrapper.h"

#include <fmt/format.h>

#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/Stream/FinalizeTimeoutPolicy.h"
#include "Shared/Text/UnicodeText.h"
#include "Shared/Wire/NormalizedASREventKind.h"
#include "Tympan/Wrapper/WrapperText.h"

namespace parlix {

using wrapper_text::flag;
using wrapper_text::id8;

namespace {

const AppLogger& log() { return AppLogger::asr(); }

bool needsSessionFinal(EngineType engine) { return engine == EngineType::soniox || engine == EngineType::parlixCloud; }

std::string metadataValue(const RawEngineResult& raw, const std::string& key) {
  if (!raw.metadata) return "unknown";
  const auto it = raw.metadata->find(key);
  return it == raw.metadata->end() ? std::string("unknown") : it->second;
}

}  // namespace

awaitable<FinalizeResult> NormalizingEngineWrapper::doFinalizeSession(std::string sessionId, double timeoutSeconds) {
  const EngineType engine = engineType();
  const std::string_view engineId = EngineTypes::rawValue(engine);
  log().info(fmt::format("🏁 [NormalizingWrapper] finalizeSession: {}", id8(sessionId)));
  const auto identity = currentIdentity(sessionId);
  if (!identity) co_return FinalizeResult::failed(std::make_exception_ptr(SharedError::streamNotFound(sessionId)), engine);
  // The engine session is used up: the next start of the id connects again.
  activeDelegateSessions_.erase(sessionId);

  std::optional<RawEngineResult> raw;
  std::exception_ptr failure;
  try {
    raw = co_await delegate_->finalize(sessionId, timeoutSeconds);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    log().error("❌ [NormalizingWrapper] finalize failed", failure);
    if (currentIdentity(sessionId) == identity) clearSessionState(sessionId, false, false);
    co_return FinalizeResult::failed(failure, engine);
  }
  if (currentIdentity(sessionId) != identity) {
    co_return FinalizeResult::failed(std::make_exception_ptr(SharedError::operationCancelled()), engine);
  }
  finalizedSessions_.insert(sessionId);
  auto context = contexts_.at(sessionId);

  std::optional<NormalizedResult> normalized;
  if (raw) {
    log().notice(fmt::format(
        "[Qwen3ASR] finalize raw result: stream={}, len={}, isSessionFinal={}, isUtteranceFinal={}, semantics={}, "
        "finalizePath={}, truthSource={}",
        id8(sessionId), UnicodeText::characterCount(raw->text), flag(raw->isSessionFinal), flag(raw->isUtteranceFinal),
        raw->textSemantics == SimulatedStreamingTextSemantics::displayOnly ? "display_only" : "absolute_display",
        metadataValue(*raw, "finalize_path"), metadataValue(*raw, "truth_source")));
    normalized = processRawResult(*raw, sessionId, context);
    contexts_.insert_or_assign(sessionId, context);
  } else {
    log().warning(fmt::format("[Qwen3ASR] finalize returned nil raw result: stream={}, contextDisplayLen={}",
                              id8(sessionId), UnicodeText::characterCount(context.displayText())));
  }

  const std::string display = context.displayText();
  const bool sawSessionFinal = context.hasSessionFinalEvent || (raw && raw->isSessionFinal);
  if (display.empty() && !sawSessionFinal) {
    if (context.lastValidResult) {
      log().warning("⚠️ [NormalizingWrapper] finalize partial: using last valid result");
      co_return FinalizeResult::partial("No final text, using last valid result",
                                        {context.lastValidResult->toRecognitionResult()}, engine);
    }
    co_return FinalizeResult::failed(
        std::make_exception_ptr(SharedError::asrEngineUnavailable("No results from " + std::string(engineId))), engine);
  }
  if (needsSessionFinal(engine) && !sawSessionFinal) {
    log().warning(fmt::format(
        "⚠️ [NormalizingWrapper] finalize rejected non-session-final result: stream={}, engine={}, displayLen={}",
        id8(sessionId), engineId, UnicodeText::characterCount(display)));
    co_return FinalizeResult::failed(
        std::make_exception_ptr(SharedError::asrEngineUnavailable("Missing session_final from " + std::string(engineId))),
        engine);
  }

  RecognitionResult result;
  result.id = Uuid::random();
  result.streamId = sessionId;
  result.text = display;
  result.isFinal = true;
  result.isUtteranceFinal = true;
  result.engineType = engine;
  result.timestamp = wrapper_text::nowSeconds();
  const auto& last = context.lastValidResult;
  if (last) {
    result.confidence = last->confidence;
    result.audioStartTime = last->audioStartTime;
    result.audioEndTime = last->audioEndTime;
  }
  RecognitionResult::Metadata metadata;
  if (normalized && normalized->metadata) {
    metadata = *normalized->metadata;
  } else {
    if (last && last->metadata) metadata = *last->metadata;
    if (!normalized && raw && raw->metadata) {
      for (const auto& [key, value] : *raw->metadata) metadata.insert_or_assign(key, value);
    }
  }
  if (sawSessionFinal) {
    metadata.insert_or_assign(std::string(NormalizedASREventKinds::metadataKey),
                              std::string(NormalizedASREventKinds::rawValue(NormalizedASREventKind::sessionFinal)));
  }
  if (!metadata.empty()) result.metadata = std::move(metadata);
  log().info(fmt::format("✅ [NormalizingWrapper] finalize complete: {}, textLen={}", id8(sessionId),
                         UnicodeText::characterCount(display)));
  co_return FinalizeResult::complete({std::move(result)}, engine);
}

awaitable<void> NormalizingEngineWrapper::doEndSession(std::string streamId) {
  const EngineType engine = engineType();
  log().info(fmt::format("🏁 [NormalizingWrapper] endSession: {}", id8(streamId)));
  const double timeout = FinalizeTimeoutPolicy::defaultFinalizeTimeout(engine);
  const auto identity = currentIdentity(streamId);
  if (!identity) {
    log().debug(fmt::format("[{}] endSession called without active context", id8(streamId)));
    if (!currentIdentity(streamId)) {
      co_await closeDelegateSession(streamId);
      releaseSessionIfCurrent(streamId, std::nullopt);
    }
    co_return;
  }

  std::optional<RawEngineResult> raw;
  std::exception_ptr failure;
  try {
    raw = co_await delegate_->finalize(streamId, timeout);
  } catch (...) {
    failure = std::current_exception();
  }
  if (currentIdentity(streamId) != identity) co_return;  // a newer session owns the id; any error is dropped
  finalizedSessions_.insert(streamId);
  if (failure) {
    log().error("❌ [NormalizingWrapper] endSession finalize failed", failure);
  } else if (raw) {
    auto context = contexts_.at(streamId);
    processRawResult(*raw, streamId, context);
    if (needsSessionFinal(engine) && !raw->isSessionFinal && !context.hasSessionFinalEvent) {
      log().warning(fmt::format(
          "⚠️ [NormalizingWrapper] endSession ignored non-session-final finalize payload: stream={}, engine={}, "
          "textLen={}",
          id8(streamId), EngineTypes::rawValue(engine), UnicodeText::characterCount(raw->text)));
    } else {
      contexts_.insert_or_assign(streamId, std::move(context));
    }
  }
  if (currentIdentity(streamId) == identity) {
    co_await closeDelegateSession(streamId);
    releaseSessionIfCurrent(streamId, identity);
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace parlix
