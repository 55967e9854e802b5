// The Voxtral real-time engine.
#include "Tympan/Local/VoxtralASRSwiftStreamingEngineDelegate.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/Text/UnicodeText.h"
#include "Tympan/Local/LocalText.h"

namespace parlix {
namespace {

const ASRModelSeries& series() { return ASRModelSeriesRegistry::voxtral(); }

inference::VoxtralSessionParameters streamParameters(int64_t maxTokens) {
  return {0.0f, maxTokens, VoxtralASRSwiftStreamingEngineDelegate::kTranscriptionDelayMs};
}

bool isTrimmed(char32_t scalar) { return scalar == 0xFFFD || UnicodeText::isWhitespaceOrNewline(scalar); }

}  // namespace

std::shared_ptr<VoxtralASRSwiftStreamingEngineDelegate> VoxtralASRSwiftStreamingEngineDelegate::create(
    EngineType engineType, LocalEngineContext context) {
  return std::shared_ptr<VoxtralASRSwiftStreamingEngineDelegate>(
      new VoxtralASRSwiftStreamingEngineDelegate(engineType, std::move(context)));
}

VoxtralASRSwiftStreamingEngineDelegate::VoxtralASRSwiftStreamingEngineDelegate(EngineType engineType,
                                                                               LocalEngineContext context)
    : engineType_(engineType),
      context_(std::move(context)),
      queue_(context_.executor, "com.tovan.parlix.asr.voxtral"),
      turn_(inference::AsyncSlot::make()) {}

std::string VoxtralASRSwiftStreamingEngineDelegate::trimmedTranscript(std::string_view text) {
  const std::u32string scalars = UnicodeText::scalars(text);
  std::size_t begin = 0, end = scalars.size();
  while (begin < end && isTrimmed(scalars[begin])) ++begin;
  while (end > begin && isTrimmed(scalars[end - 1])) --end;
  return UnicodeText::utf8(std::u32string_view(scalars).substr(begin, end - begin));
}

awaitable<void> VoxtralASRSwiftStreamingEngineDelegate::setResultCallback(ResultCallback callback) {
  auto body = [](Self self, ResultCallback callback) -> awaitable<void> {
    self->resultCallback_ = std::move(callback);
    co_return;
  };
  return onQueue(queue_, body(shared_from_this(), std::move(callback)));
}

std::map<std::string, std::string> VoxtralASRSwiftStreamingEngineDelegate::resultMetadata(
    const SessionState& state, int64_t generationMs, const std::string& finalizePath) {
  const auto path = series().modelPath(state.variant.id);
  return {
      {"runtime_mode", "native_streaming_voxtral"},
      {"execution_path", "product_online_native_stream"},
      {"finalize_path", finalizePath},
      {"truth_source", "voxtral_native_stream"},
      {"swift_session_final_trust", "covered"},
      {"swift_session_final_trust_reason", "voxtral_native_stream_finish"},
      {"swift_watermark_status", "covered"},
      {"swift_watermark_gap_samples", "0"},
      {"recognition_interrupted", state.endedEarlyAtSampleCount ? "true" : "false"},
      {"voxtral_stream_ended_early_audio_ms",
       state.endedEarlyAtSampleCount ? std::to_string(samplesToMs(*state.endedEarlyAtSampleCount)) : ""},
      {"model_repo_id", state.variant.repoID},
      {"model_path", path ? path->string() : ""},
      {"model_variant_id", state.variant.id},
      {"model_quantization", state.variant.quantizationLabel()},
      {"asr_model_variant", state.variant.id},
      {"asr_model_repo_id", state.variant.repoID},
      {"asr_model_quantization", state.variant.quantizationLabel()},
      {"transcription_delay_ms", std::to_string(kTranscriptionDelayMs)},
      {"mlx_cache_limit_mb", "80"},
      {"load_ms", std::to_string(state.modelLoadMs)},
      {"generation_ms", std::to_string(generationMs)},
      {"audio_duration_ms", std::to_string(samplesToMs(state.sampleCount))},
      {"sample_count", std::to_string(state.sampleCount)},
      {"partial_count", std::to_string(state.partialCount)},
      {"finalize_reason", finalizePath},
      {"session_elapsed_ms", std::to_string(elapsedMs(state.startedAt))},
  };
}

// ---- The model ----

awaitable<VoxtralASRSwiftStreamingEngineDelegate::LoadedModel> VoxtralASRSwiftStreamingEngineDelegate::ensureModel() {
  const ASRModelVariant active = series().activeVariant();
  if (model_ && loadedVariantID_ == active.id) co_return LoadedModel{model_, active, modelLoadMs_};
  model_.reset();
  context_.runtime->clearCache();
  context_.runtime->setMemoryCacheLimit(kMemoryCacheLimitBytes);
  const auto start = LocalClock::now();
  auto work = [runtime = context_.runtime, folder = inference::LocalModelFolder::of(series(), active.id)] {
    std::shared_ptr<inference::VoxtralModel> model;
    try {
      model = runtime->loadVoxtral(folder);
    } catch (const inference::InferenceError& error) {
      throw SharedError::asrEngineUnavailable(std::string("Voxtral ASR model load failed: ") + error.what());
    }
    // Warm-up: half a second of silence through a throw-away stream.
    auto warmUp = model->startRealtime(streamParameters(64));
    const std::vector<float> silence(8000, 0.0f);
    warmUp->step(silence);
    warmUp->finish();
    return model;
  };
  auto model = co_await offload(context_.worker, std::move(work));
  const int64_t loadMs = elapsedMs(start);
  model_ = model;
  loadedVariantID_ = active.id;
  modelLoadMs_ = loadMs;
  AppLogger::asr().info(fmt::format("[VoxtralASR] model loaded: variant={}, loadMs={}, cacheLimitMB=80", active.id, loadMs));
  co_return LoadedModel{model, active, loadMs};
}

// ---- Streams ----

awaitable<void> VoxtralASRSwiftStreamingEngineDelegate::connect(std::string sessionId, GlobalASRConfig config) {
  return onQueue(queue_, doConnect(shared_from_this(), std::move(sessionId), std::move(config)));
}

awaitable<void> VoxtralASRSwiftStreamingEngineDelegate::doConnect(Self, std::string sessionId, GlobalASRConfig config) {
  auto turn = co_await turn_->acquire();
  if (!series().isModelInstalled()) {
    const auto path = series().modelPath(series().activeVariantID());
    throw SharedError::asrEngineUnavailable("Voxtral ASR model is not installed at " + (path ? path->string() : ""));
  }
  const LoadedModel loaded = co_await ensureModel();
  if (sessions_.erase(sessionId) > 0)
    AppLogger::asr().warning("[VoxtralASR] replaced stale session: stream=" + shortId(sessionId));
  SessionState state;
  state.session = loaded.model->startRealtime(streamParameters(std::numeric_limits<int64_t>::max()));
  state.variant = loaded.variant;
  state.modelLoadMs = loaded.loadMs;
  state.startedAt = LocalClock::now();
  sessions_[sessionId] = std::move(state);
  AppLogger::asr().info(fmt::format(
      "[VoxtralASR] connected: stream={}, runtime_mode=native_streaming_voxtral, "
      "execution_path=product_online_native_stream, language=auto, configuredLanguage={}, delayMs={}, "
      "modelLoadMs={}, variant={}",
      shortId(sessionId), config.primaryLanguage, kTranscriptionDelayMs, loaded.loadMs, loaded.variant.id));
}

awaitable<std::optional<RawEngineResult>> VoxtralASRSwiftStreamingEngineDelegate::sendAudio(std::string sessionId,
                                                                                            std::vector<uint8_t> data) {
  return onQueue(queue_, doSendAudio(shared_from_this(), std::move(sessionId), std::move(data)));
}

awaitable<std::optional<RawEngineResult>> VoxtralASRSwiftStreamingEngineDelegate::doSendAudio(
    Self, std::string sessionId, std::vector<uint8_t> data) {
  auto turn = co_await turn_->acquire();
  const auto it = sessions_.find(sessionId);
  if (it == sessions_.end()) throw SharedError::streamNotFound(sessionId);
  const auto converted = pcmConverter_.convertInPlace(data);
  if (converted.sampleCount == 0) co_return std::nullopt;
  auto step = [session = it->second.session, samples = pcmConverter_.currentSamples()] {
    return session->step(samples);
  };
  const std::string delta = co_await offload(context_.worker, std::move(step));
  SessionState& state = it->second;
  state.sampleCount += int64_t(converted.sampleCount);
  if (state.session->isFinished() && !state.endedEarlyAtSampleCount) {
    state.endedEarlyAtSampleCount = state.sampleCount;
    AppLogger::asr().warning(fmt::format("[VoxtralASR] stream ended before stop: stream={}, audioMs={}",
                                         shortId(sessionId), samplesToMs(state.sampleCount)));
  }
  if (delta.empty()) co_return std::nullopt;
  ++state.partialCount;
  if (!resultCallback_) co_return std::nullopt;
  RawEngineResult partial;
  partial.text = trimmedTranscript(state.session->transcript());
  partial.metadata = resultMetadata(state, 0, "streaming_partial");
  const auto callback = resultCallback_;
  // The state is stored; other calls may run while the callback delivers.
  turn = inference::AsyncSlot::Lease();
  co_await callback(sessionId, std::move(partial));
  co_return std::nullopt;
}

awaitable<std::optional<RawEngineResult>> VoxtralASRSwiftStreamingEngineDelegate::finalize(std::string sessionId,
                                                                                           double timeoutSeconds) {
  return onQueue(queue_, doFinalize(shared_from_this(), std::move(sessionId), timeoutSeconds));
}

awaitable<std::optional<RawEngineResult>> VoxtralASRSwiftStreamingEngineDelegate::doFinalize(Self,
                                                                                             std::string sessionId,
                                                                                             double timeout) {
  auto turn = co_await turn_->acquire();
  auto node = sessions_.extract(sessionId);
  if (!node) co_return std::nullopt;
  SessionState state = std::move(node.mapped());
  RawEngineResult result;
  result.isUtteranceFinal = true;
  result.isSessionFinal = true;
  if (state.sampleCount <= 0) {
    result.metadata = resultMetadata(state, 0, "empty_audio");
    co_return result;
  }
  const auto start = LocalClock::now();
  auto finish = [session = state.session] { return session->finish(); };
  const std::string lastDelta = co_await offload(context_.worker, std::move(finish));
  if (!lastDelta.empty()) ++state.partialCount;
  const int64_t generationMs = elapsedMs(start);
  result.text = trimmedTranscript(state.session->transcript());
  const int64_t budgetMs = std::isfinite(timeout) ? static_cast<int64_t>(timeout * 1000) : 0;
  AppLogger::asr().info(fmt::format(
      "[VoxtralASR] finalized: stream={}, audioMs={}, generationMs={}, partials={}, textLen={}, budgetMs={}",
      shortId(sessionId), samplesToMs(state.sampleCount), generationMs, state.partialCount,
      local_text::characterCount(result.text), budgetMs));
  context_.runtime->clearCache();
  result.metadata = resultMetadata(state, generationMs, "native_stream_finish");
  co_return result;
}

awaitable<void> VoxtralASRSwiftStreamingEngineDelegate::close(std::string sessionId) {
  return onQueue(queue_, doClose(shared_from_this(), std::move(sessionId)));
}

awaitable<void> VoxtralASRSwiftStreamingEngineDelegate::doClose(Self, std::string sessionId) {
  auto turn = co_await turn_->acquire();
  sessions_.erase(sessionId);
  context_.runtime->clearCache();
}

awaitable<void> VoxtralASRSwiftStreamingEngineDelegate::shutdownRuntime() {
  return onQueue(queue_, doShutdown(shared_from_this()));
}

awaitable<void> VoxtralASRSwiftStreamingEngineDelegate::doShutdown(Self) {
  auto turn = co_await turn_->acquire();
  sessions_.clear();
  model_.reset();
  loadedVariantID_.reset();
  modelLoadMs_ = 0;
  context_.runtime->clearCache();
}

awaitable<void> VoxtralASRSwiftStreamingEngineDelegate::preloadRuntime() {
  return onQueue(queue_, doPreload(shared_from_this()));
}

awaitable<void> VoxtralASRSwiftStreamingEngineDelegate::doPreload(Self) {
  auto turn = co_await turn_->acquire();
  co_await ensureModel();
}

}  // namespace parlix
