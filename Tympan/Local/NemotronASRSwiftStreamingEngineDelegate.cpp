// The Nemotron streaming engine: model cache, switches, connect, audio, partials, close,
// preload and shutdown. Finalize lies in NemotronFinalize.cpp.
#include "Tympan/Local/NemotronASRSwiftStreamingEngineDelegate.h"

#include <fmt/format.h>

#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/SharedError.h"
#include "Tympan/Local/LocalSwitches.h"
#include "Tympan/Local/LocalText.h"

namespace parlix {
namespace {

const ASRModelSeries& series() { return ASRModelSeriesRegistry::nemotron(); }

std::string pathText(const ASRModelVariant& variant) {
  const auto path = series().modelPath(variant.id);
  return path ? path->string() : "";
}

}  // namespace

std::shared_ptr<NemotronASRSwiftStreamingEngineDelegate> NemotronASRSwiftStreamingEngineDelegate::create(
    EngineType engineType, LocalEngineContext context) {
  return std::shared_ptr<NemotronASRSwiftStreamingEngineDelegate>(
      new NemotronASRSwiftStreamingEngineDelegate(engineType, std::move(context)));
}

NemotronASRSwiftStreamingEngineDelegate::NemotronASRSwiftStreamingEngineDelegate(EngineType engineType,
                                                                                 LocalEngineContext context)
    : engineType_(engineType), context_(std::move(context)), queue_(context_.executor, "com.tovan.parlix.asr.nemotron") {}

int64_t NemotronASRSwiftStreamingEngineDelegate::resolvedStreamChunkFrames() {
  return LocalSwitches::integerSwitch("PARLIX_NEMOTRON_STREAM_CHUNK_FRAMES", 14, 1, "nemotron_stream_chunk_frames");
}

bool NemotronASRSwiftStreamingEngineDelegate::isAutoLanguageEnabled() {
  if (const auto value = LocalSwitches::environment("PARLIX_NEMOTRON_AUTO_LANGUAGE")) {
    if (const auto decided = LocalSwitches::parseBooleanSwitch(*value)) return *decided;
  }
  const auto marker = LocalSwitches::readMarkerFile("nemotron_auto_language");
  return marker && LocalSwitches::parseBooleanSwitch(*marker) == true;
}

int64_t NemotronASRSwiftStreamingEngineDelegate::cacheLimitMB() {
  return LocalSwitches::integerSwitch("PARLIX_NEMOTRON_MLX_CACHE_LIMIT_MB", 80, 16, std::nullopt);
}

inference::NemotronDecodeParameters NemotronASRSwiftStreamingEngineDelegate::decodeParameters(
    const SessionState& state, double chunkDurationSeconds) {
  inference::NemotronDecodeParameters parameters;
  parameters.language = state.language;
  parameters.chunkDurationSeconds = chunkDurationSeconds;
  parameters.streamChunkFrames = int(state.streamChunkFrames);
  return parameters;
}

awaitable<void> NemotronASRSwiftStreamingEngineDelegate::setResultCallback(ResultCallback callback) {
  auto body = [](Self self, ResultCallback callback) -> awaitable<void> {
    self->resultCallback_ = std::move(callback);
    co_return;
  };
  return onQueue(queue_, body(shared_from_this(), std::move(callback)));
}

// ---- Model cache ----

awaitable<NemotronASRSwiftStreamingEngineDelegate::NemotronModelBox> NemotronASRSwiftStreamingEngineDelegate::ensureModel() {
  const ASRModelVariant active = series().activeVariant();
  if (modelBox_ && modelBox_->variant.id == active.id && loadedVariantID_ == active.id) co_return *modelBox_;

  if (modelLoadTask_ && loadedVariantID_ == active.id) {
    const uint64_t generation = modelLoadGeneration_;
    auto task = modelLoadTask_;
    NemotronModelBox box;
    try {
      box = co_await task->value();
    } catch (...) {
      if (isCancellation(std::current_exception())) throw SharedError::operationCancelled();
      throw;
    }
    if (modelLoadGeneration_ == generation && loadedVariantID_ == active.id && series().activeVariantID() == active.id)
      co_return box;
    throw SharedError::operationCancelled();
  }

  if (modelBox_ || modelLoadTask_) {
    if (modelLoadTask_) modelLoadTask_->cancel();
    modelLoadTask_.reset();
    modelBox_.reset();
    context_.runtime->clearCache();
    AppLogger::asr().info("[NemotronASR] variant switched -> " + active.id + ", reloading model");
  }

  loadedVariantID_ = active.id;
  const uint64_t generation = ++modelLoadGeneration_;
  const auto folder = inference::LocalModelFolder::of(series(), active.id);
  const int64_t limitMB = cacheLimitMB();
  auto load = [](LocalEngineContext context, inference::LocalModelFolder folder,
                 int64_t limitMB) -> awaitable<NemotronModelBox> {
    auto work = [context, folder, limitMB] {
      context.runtime->setMemoryCacheLimit(std::size_t(limitMB) * 1'048'576);
      const auto start = LocalClock::now();
      std::shared_ptr<inference::NemotronModel> model;
      try {
        model = context.runtime->loadNemotron(folder);
      } catch (const inference::InferenceError& error) {
        throw SharedError::asrEngineUnavailable(std::string("Nemotron ASR model load failed: ") + error.what());
      }
      const int64_t loadMs = elapsedMs(start);
      AppLogger::asr().info(fmt::format("[NemotronASR] model loaded: path={}, loadMs={}, MLX cacheLimit={}MB",
                                        folder.path.string(), loadMs, limitMB));
      return NemotronModelBox{model, loadMs, folder.variant};
    };
    co_return co_await offload(context.worker, std::move(work));
  };
  auto task = LocalTask<NemotronModelBox>::make();
  task->start(context_.executor, load(context_, folder, limitMB));
  modelLoadTask_ = task;

  NemotronModelBox box;
  try {
    box = co_await task->value();
  } catch (...) {
    if (modelLoadGeneration_ == generation) modelLoadTask_.reset();
    if (isCancellation(std::current_exception())) throw SharedError::operationCancelled();
    throw;
  }
  if (modelLoadGeneration_ == generation && loadedVariantID_ == active.id && series().activeVariantID() == active.id) {
    modelBox_ = box;
    modelLoadTask_.reset();
    co_return box;
  }
  if (modelLoadGeneration_ == generation) modelLoadTask_.reset();
  throw SharedError::operationCancelled();
}

// ---- Streams ----

awaitable<void> NemotronASRSwiftStreamingEngineDelegate::connect(std::string sessionId, GlobalASRConfig config) {
  return onQueue(queue_, doConnect(shared_from_this(), std::move(sessionId), std::move(config)));
}

awaitable<void> NemotronASRSwiftStreamingEngineDelegate::doConnect(Self, std::string sessionId, GlobalASRConfig config) {
  if (!series().isModelInstalled())
    throw SharedError::asrEngineUnavailable("Nemotron ASR model is not installed at " + series().modelPath().string());
  const NemotronModelBox box = co_await ensureModel();

  SessionState state;
  state.streamChunkFrames = resolvedStreamChunkFrames();
  if (isAutoLanguageEnabled()) {
    state.languageMode = "auto_gate";
  } else {
    state.languageMode = "configured";
    const std::string language = local_text::trimmed(config.primaryLanguage);
    if (!language.empty()) state.language = language;
  }
  state.modelBox = box;
  state.session = box.value->startStreaming(decodeParameters(state, 1200.0), kRetentionCapSamples);

  if (auto stale = sessions_.extract(sessionId)) {
    stale.mapped().eventTask->cancel();
    stale.mapped().session->cancel();
    AppLogger::asr().warning("[NemotronASR] replaced stale session: stream=" + shortId(sessionId));
  }
  state.eventTask = startEventTask(sessionId, state.session, state.streamChunkFrames, state.language,
                                   state.languageMode, box.variant);
  state.startedAt = LocalClock::now();
  const std::string languageText = state.language.value_or("nil");
  const std::string mode = state.languageMode;
  const int64_t frames = state.streamChunkFrames;
  sessions_[sessionId] = std::move(state);
  AppLogger::asr().info(fmt::format(
      "[NemotronASR] connected: stream={}, runtime_mode=native_streaming_nemotron, "
      "execution_path=product_online_native_stream, language={}, languageMode={}, streamChunkFrames={}, "
      "modelLoadMs={}",
      shortId(sessionId), languageText, mode, frames, box.loadMs));
}

std::shared_ptr<LocalTask<void>> NemotronASRSwiftStreamingEngineDelegate::startEventTask(
    const std::string& sessionId, std::shared_ptr<inference::NemotronStreamingSession> session,
    int64_t streamChunkFrames, const std::optional<std::string>& language, const std::string& languageMode,
    const ASRModelVariant& variant) {
  struct Captured {
    std::string sessionId;
    std::shared_ptr<inference::NemotronStreamingSession> session;
    int64_t streamChunkFrames;
    std::string language;
    std::string languageMode;
    ASRModelVariant variant;
    std::string modelPath;
    ResultCallback callback;
  };
  auto deliver = [](Captured c, std::shared_ptr<std::atomic<bool>> cancelled) -> awaitable<void> {
    auto events = c.session->events();
    std::string accumulated;
    int64_t partials = 0;
    try {
      for (;;) {
        auto event = co_await events->next();
        if (!event || cancelled->load()) co_return;
        if (event->kind != inference::NemotronEvent::Kind::textDelta || event->text.empty()) continue;
        accumulated += event->text;
        ++partials;
        const int64_t audioMs = c.session->audioDurationMs();
        if (partials == 1 || partials % 25 == 0) {
          AppLogger::asr().notice(fmt::format("[NemotronASR] partial progress: stream={}, partials={}, "
                                              "accumulatedChars={}, audioMs={}",
                                              shortId(c.sessionId), partials, local_text::characterCount(accumulated),
                                              audioMs),
                                  LogTier::p0);
        }
        if (!c.callback) continue;
        RawEngineResult result;
        result.text = accumulated;
        result.startMs = c.session->utteranceStartMs();
        result.endMs = audioMs;
        result.metadata = std::map<std::string, std::string>{
            {"runtime_mode", "native_streaming_nemotron"},
            {"execution_path", "product_online_native_stream"},
            {"model_repo_id", c.variant.repoID},
            {"model_path", c.modelPath},
            {"model_variant_id", c.variant.id},
            {"model_quantization", c.variant.quantizationLabel()},
            {"stream_chunk_frames", std::to_string(c.streamChunkFrames)},
            {"language", c.language},
            {"language_mode", c.languageMode},
            {"partial_index", std::to_string(partials)},
            {"audio_duration_ms", std::to_string(audioMs)},
        };
        co_await c.callback(c.sessionId, std::move(result));
      }
    } catch (...) {
      if (cancelled->load()) co_return;
      AppLogger::asr().error("[NemotronASR] event stream failed: stream=" + shortId(c.sessionId),
                             std::current_exception());
    }
  };
  auto task = LocalTask<void>::make();
  task->start(context_.executor, deliver(Captured{sessionId, std::move(session), streamChunkFrames,
                                                  language.value_or("nil"), languageMode, variant, pathText(variant),
                                                  resultCallback_},
                                         task->cancelFlag()));
  return task;
}

awaitable<std::optional<RawEngineResult>> NemotronASRSwiftStreamingEngineDelegate::sendAudio(std::string sessionId,
                                                                                             std::vector<uint8_t> data) {
  return onQueue(queue_, doSendAudio(shared_from_this(), std::move(sessionId), std::move(data)));
}

awaitable<std::optional<RawEngineResult>> NemotronASRSwiftStreamingEngineDelegate::doSendAudio(
    Self, std::string sessionId, std::vector<uint8_t> data) {
  const auto it = sessions_.find(sessionId);
  if (it == sessions_.end()) throw SharedError::streamNotFound(sessionId);
  const auto converted = pcmConverter_.convertInPlace(data);
  if (converted.sampleCount >= 1) it->second.session->feed(pcmConverter_.currentSamples());
  co_return std::nullopt;
}

awaitable<void> NemotronASRSwiftStreamingEngineDelegate::close(std::string sessionId) {
  return onQueue(queue_, doClose(shared_from_this(), std::move(sessionId)));
}

awaitable<void> NemotronASRSwiftStreamingEngineDelegate::doClose(Self, std::string sessionId) {
  if (auto node = sessions_.extract(sessionId)) {
    node.mapped().eventTask->cancel();
    node.mapped().session->cancel();
  }
  context_.runtime->clearCache();
  co_return;
}

awaitable<void> NemotronASRSwiftStreamingEngineDelegate::preloadRuntime() {
  return onQueue(queue_, doPreload(shared_from_this()));
}

awaitable<void> NemotronASRSwiftStreamingEngineDelegate::doPreload(Self) {
  co_await ensureModel();
  AppLogger::asr().info("[NemotronASR] runtime preloaded (model cached)");
}

awaitable<void> NemotronASRSwiftStreamingEngineDelegate::shutdownRuntime() {
  return onQueue(queue_, doShutdown(shared_from_this()));
}

awaitable<void> NemotronASRSwiftStreamingEngineDelegate::doShutdown(Self) {
  for (auto& [id, state] : sessions_) {
    state.eventTask->cancel();
    state.session->cancel();
  }
  std::map<std::string, SessionState>().swap(sessions_);
  if (modelLoadTask_) modelLoadTask_->cancel();
  ++modelLoadGeneration_;
  modelLoadTask_.reset();
  modelBox_.reset();
  loadedVariantID_.reset();
  context_.runtime->clearCache();
  co_return;
}

}  // namespace parlix
