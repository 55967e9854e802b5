// The Qwen3-ASR streaming engine: model cache, stream generations, connect, audio intake,
// close, preload and shutdown. Segment passes, the full pass and finalize lie in
// Qwen3ASRFullPass.cpp.
#include "Tympan/Local/Qwen3ASRSwiftStreamingEngineDelegate.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/SharedError.h"
#include "Tympan/Local/LocalText.h"
#include "Tympan/Local/QwenSwitches.h"

namespace parlix {
namespace {

constexpr const char* kTag = "[Qwen3ASR-Swift-Streaming]";

const ASRModelSeries& series() { return ASRModelSeriesRegistry::qwen3(); }

std::string flag(bool value) { return value ? "true" : "false"; }

std::string sha256Hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) return "";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

// Inside a catch block: a cancellation becomes SharedError::operationCancelled.
[[noreturn]] void rethrowAsCancellation() {
  if (isCancellation(std::current_exception())) throw SharedError::operationCancelled();
  throw;
}

void logConnected(const std::string& sessionId, const inference::QwenStreamingConfiguration& configuration,
                  const std::string& hotwordCount, int64_t modelWaitMs, int64_t sessionInitMs) {
  AppLogger::asr().info(fmt::format(
      "{} connected: stream={}, delayPreset=realtime, language={}, decodeInterval={}, boundaryDecodeInterval={}, "
      "hotwords={}, modelWaitMs={}, sessionInitMs={}",
      kTag, shortId(sessionId), configuration.language.value_or("auto-detect"),
      shortestDecimal(configuration.decodeIntervalSeconds), shortestDecimal(configuration.boundaryDecodeIntervalSeconds),
      hotwordCount.empty() ? "0" : hotwordCount, modelWaitMs, sessionInitMs));
}

}  // namespace

std::shared_ptr<Qwen3ASRSwiftStreamingEngineDelegate> Qwen3ASRSwiftStreamingEngineDelegate::create(
    EngineType engineType, LocalEngineContext context) {
  return std::shared_ptr<Qwen3ASRSwiftStreamingEngineDelegate>(
      new Qwen3ASRSwiftStreamingEngineDelegate(engineType, std::move(context)));
}

Qwen3ASRSwiftStreamingEngineDelegate::Qwen3ASRSwiftStreamingEngineDelegate(EngineType engineType,
                                                                           LocalEngineContext context)
    : engineType_(engineType), context_(std::move(context)), queue_(context_.executor, "com.tovan.parlix.asr.qwen3") {}

awaitable<void> Qwen3ASRSwiftStreamingEngineDelegate::setResultCallback(ResultCallback callback) {
  auto body = [](Self self, ResultCallback callback) -> awaitable<void> {
    self->resultCallback_ = std::move(callback);
    co_return;
  };
  return onQueue(queue_, body(shared_from_this(), std::move(callback)));
}

// ---- Generations ----

void Qwen3ASRSwiftStreamingEngineDelegate::ensureCurrentGeneration(const std::string& sessionId,
                                                                   uint64_t generation) const {
  const auto it = sessionGenerations_.find(sessionId);
  if (it == sessionGenerations_.end() || it->second != generation) throw SharedError::operationCancelled();
}

bool Qwen3ASRSwiftStreamingEngineDelegate::isCurrentSession(const std::string& sessionId, uint64_t generation) const {
  const auto entry = sessionGenerations_.find(sessionId);
  const auto state = sessions_.find(sessionId);
  return entry != sessionGenerations_.end() && entry->second == generation && state != sessions_.end() &&
         state->second.generation == generation;
}

void Qwen3ASRSwiftStreamingEngineDelegate::removeSessionIfCurrent(const std::string& sessionId, uint64_t generation) {
  if (const auto it = sessions_.find(sessionId); it != sessions_.end() && it->second.generation == generation)
    sessions_.erase(it);
  if (const auto it = sessionGenerations_.find(sessionId); it != sessionGenerations_.end() && it->second == generation)
    sessionGenerations_.erase(it);
}

void Qwen3ASRSwiftStreamingEngineDelegate::finishConnect(const std::string& sessionId, uint64_t generation) {
  if (const auto it = pendingConnects_.find(sessionId); it != pendingConnects_.end() && it->second == generation)
    pendingConnects_.erase(it);
  if (const auto it = sessions_.find(sessionId); it != sessions_.end() && it->second.generation == generation) return;
  if (const auto it = sessionGenerations_.find(sessionId); it != sessionGenerations_.end() && it->second == generation)
    sessionGenerations_.erase(it);
}

void Qwen3ASRSwiftStreamingEngineDelegate::releaseGPUCacheIfIdle() {
  if (sessions_.empty() && pendingConnects_.empty() && fullPassJobs_.empty() && !modelLoadTask_)
    context_.runtime->clearCache();
}

// ---- Model cache ----

awaitable<Qwen3ASRSwiftStreamingEngineDelegate::QwenModelBox> Qwen3ASRSwiftStreamingEngineDelegate::ensureModel() {
  for (;;) {
    if (isShuttingDown_) throw SharedError::operationCancelled();
    const ASRModelVariant active = series().activeVariant();
    if (modelBox_ && modelBox_->variant.id == active.id && loadedVariantID_ == active.id) co_return *modelBox_;

    if (modelLoadTask_ && loadedVariantID_ == active.id) {
      const uint64_t generation = modelLoadGeneration_;
      auto task = modelLoadTask_;
      QwenModelBox box;
      try {
        box = co_await task->value();
      } catch (...) {
        rethrowAsCancellation();
      }
      if (modelLoadGeneration_ == generation && loadedVariantID_ == series().activeVariantID()) co_return box;
      throw SharedError::operationCancelled();
    }

    if (modelLoadTask_) {
      // A load of another variant is in flight: stop it, then start over.
      const uint64_t generation = modelLoadGeneration_;
      auto task = modelLoadTask_;
      task->cancel();
      co_await task->ended();
      if (modelLoadGeneration_ == generation) {
        modelLoadTask_.reset();
        ++modelLoadGeneration_;
        modelBox_.reset();
        loadedVariantID_.reset();
        context_.runtime->clearCache();
        AppLogger::asr().info(std::string(kTag) + " variant switched -> " + active.id + ", reloading model");
      }
      continue;
    }

    if (modelBox_) {
      modelBox_.reset();
      context_.runtime->clearCache();
      AppLogger::asr().info(std::string(kTag) + " variant switched -> " + active.id + ", reloading model");
    }
    loadedVariantID_ = active.id;
    const uint64_t generation = ++modelLoadGeneration_;
    // Loaded only from the app's own verified model folder, never fetched by repository id.
    auto load = [](LocalEngineContext context, inference::LocalModelFolder folder) -> awaitable<QwenModelBox> {
      auto work = [context, folder] {
        context.runtime->setMemoryCacheLimit(kMemoryCacheLimitBytes);
        std::shared_ptr<inference::Qwen3ASRModel> model;
        try {
          model = context.runtime->loadQwen3ASR(folder);
        } catch (const inference::InferenceError& error) {
          throw SharedError::asrEngineUnavailable(std::string("Qwen3-ASR model load failed: ") + error.what());
        }
        AppLogger::asr().info(std::string(kTag) + " model loaded: variant=" + folder.variant.id +
                              " (MLX cacheLimit=80MB)");
        return QwenModelBox{model, folder.variant};
      };
      co_return co_await offload(context.worker, std::move(work));
    };
    auto task = LocalTask<QwenModelBox>::make();
    task->start(context_.executor, load(context_, inference::LocalModelFolder::of(series(), active.id)));
    modelLoadTask_ = task;

    QwenModelBox box;
    bool failed = false;
    std::exception_ptr error;
    try {
      box = co_await task->value();
    } catch (...) {
      failed = true;
      error = std::current_exception();
    }
    if (failed) {
      if (modelLoadGeneration_ == generation) modelLoadTask_.reset();
      if (isCancellation(error)) throw SharedError::operationCancelled();
      std::rethrow_exception(error);
    }
    if (modelLoadGeneration_ == generation && loadedVariantID_ == series().activeVariantID()) {
      modelBox_ = box;
      modelLoadTask_.reset();
      co_return box;
    }
    if (modelLoadGeneration_ == generation) modelLoadTask_.reset();
    throw SharedError::operationCancelled();
  }
}

// ---- Connect ----

std::map<std::string, std::string> Qwen3ASRSwiftStreamingEngineDelegate::runtimeHotwordMetadata(
    const std::vector<std::string>& hotwords) {
  std::vector<std::string> terms;
  std::size_t totalChars = 0;
  for (const auto& hotword : hotwords) {
    std::string term = local_text::trimmed(hotword);
    if (term.empty()) continue;
    totalChars += local_text::characterCount(term);
    terms.push_back(std::move(term));
  }
  std::string digest;
  if (!terms.empty()) {
    // UTF-8 byte order is Unicode scalar order.
    std::sort(terms.begin(), terms.end());
    std::string joined;
    for (std::size_t i = 0; i < terms.size(); ++i) joined += (i == 0 ? "" : "\n") + terms[i];
    digest = sha256Hex(joined);
  }
  return {{"swift_runtime_hotword_count", std::to_string(terms.size())},
          {"swift_runtime_hotword_total_chars", std::to_string(totalChars)},
          {"swift_runtime_hotword_terms_digest", digest}};
}

void Qwen3ASRSwiftStreamingEngineDelegate::logStreamingConfigOnce(
    const inference::QwenStreamingConfiguration& configuration) {
  if (didLogStreamingConfig_) return;
  didLogStreamingConfig_ = true;
  std::vector<std::string> entries;
  for (const auto& [label, value] : configuration.fields()) entries.push_back(label + "=" + value);
  std::sort(entries.begin(), entries.end());
  std::string joined;
  for (std::size_t i = 0; i < entries.size(); ++i) joined += (i == 0 ? "" : ", ") + entries[i];
  AppLogger::asr().info(std::string(kTag) + " StreamingConfig snapshot (once): " + joined);
}

awaitable<void> Qwen3ASRSwiftStreamingEngineDelegate::connect(std::string sessionId, GlobalASRConfig config) {
  return onQueue(queue_, doConnect(shared_from_this(), std::move(sessionId), std::move(config)));
}

awaitable<void> Qwen3ASRSwiftStreamingEngineDelegate::doConnect(Self, std::string sessionId, GlobalASRConfig config) {
  if (isShuttingDown_) throw SharedError::operationCancelled();
  const uint64_t generation = ++sessionGenerationCounter_;
  sessionGenerations_[sessionId] = generation;
  pendingConnects_[sessionId] = generation;
  const auto connectStart = LocalClock::now();
  // Every way out of a failed connect clears its generation unless a newer connect owns it.
  std::exception_ptr failure;
  try {
    co_await connectSteps(sessionId, std::move(config), generation, connectStart);
  } catch (...) {
    failure = std::current_exception();
  }
  finishConnect(sessionId, generation);
  if (failure) {
    if (isCancellation(failure)) throw SharedError::operationCancelled();
    std::rethrow_exception(failure);
  }
}

awaitable<void> Qwen3ASRSwiftStreamingEngineDelegate::connectSteps(std::string sessionId, GlobalASRConfig config,
                                                                   uint64_t generation,
                                                                   LocalClock::time_point connectStart) {
  const bool modelWasLoaded = modelBox_.has_value();
  const bool loadWasInFlight = modelLoadTask_ != nullptr;
  co_await cancelAllFullPassJobs();

  if (loadedVariantID_ && *loadedVariantID_ != series().activeVariantID()) {
    std::vector<std::pair<std::string, SessionState>> open(sessions_.begin(), sessions_.end());
    for (auto& [id, state] : open) {
      co_await state.session->close();
      removeSessionIfCurrent(id, state.generation);
    }
    ensureCurrentGeneration(sessionId, generation);
  }
  if (const auto it = sessions_.find(sessionId); it != sessions_.end()) {
    const auto previous = it->second;
    co_await previous.session->close();
    removeSessionIfCurrent(sessionId, previous.generation);
  }
  ensureCurrentGeneration(sessionId, generation);

  const auto modelWaitStart = LocalClock::now();
  const QwenModelBox box = co_await ensureModel();
  const int64_t modelWaitMs = elapsedMs(modelWaitStart);
  ensureCurrentGeneration(sessionId, generation);

  const auto sessionInitStart = LocalClock::now();
  const auto configuration = QwenSwitches::makeQwenStreamingConfiguration(
      config, QwenSwitches::qwenShadowCorrectionEnabled(), QwenSwitches::qwenAutoLanguageDetectEnabled());
  const std::vector<std::string> hotwords = config.hotwordTexts();
  auto startup = runtimeHotwordMetadata(hotwords);
  startup["swift_connect_model_wait_ms"] = std::to_string(modelWaitMs);
  startup["swift_connect_model_reused"] = flag(modelWasLoaded);
  startup["swift_connect_model_load_inflight"] = flag(loadWasInFlight);
  startup["qwen_configured_language"] = config.primaryLanguage;
  startup["qwen_effective_language"] = configuration.language.value_or("auto-detect");
  startup["asr_model_variant"] = box.variant.id;
  startup["asr_model_repo_id"] = box.variant.repoID;
  startup["asr_model_quantization"] = box.variant.quantizationLabel();
  const std::string hotwordCount = startup["swift_runtime_hotword_count"];
  auto session = QwenSwiftStreamingSession::make(context_.executor, sessionId, box.value, configuration,
                                                 config.primaryLanguage, hotwords, std::move(startup));
  const int64_t sessionInitMs = elapsedMs(sessionInitStart);

  SessionState state;
  state.session = session;
  state.modelBox = box;
  state.language = configuration.language;
  if (!configuration.contextText.empty()) state.contextText = configuration.contextText;
  state.hotwords = hotwords;
  state.generation = generation;
  // Audio is refused until the session has started.
  state.isFinalizing = true;
  sessions_[sessionId] = std::move(state);

  if (resultCallback_)
    co_await session->attachRelay(QwenSwiftResultRelay::make(context_.executor, sessionId, resultCallback_));
  const auto sessionStartAt = LocalClock::now();
  co_await session->start();
  const int64_t sessionStartMs = elapsedMs(sessionStartAt);
  QwenSwiftStreamingSession::Metadata timings;
  timings["swift_connect_session_init_ms"] = std::to_string(sessionInitMs);
  timings["swift_connect_session_start_ms"] = std::to_string(sessionStartMs);
  timings["swift_connect_total_ms"] = std::to_string(elapsedMs(connectStart));
  co_await session->mergeStartupMetadata(std::move(timings));

  const auto it = sessions_.find(sessionId);
  const bool current = sessionGenerations_.contains(sessionId) && sessionGenerations_[sessionId] == generation &&
                       it != sessions_.end() && it->second.generation == generation;
  if (!current) {
    co_await session->close();
    removeSessionIfCurrent(sessionId, generation);
    throw SharedError::operationCancelled();
  }
  it->second.isFinalizing = false;

  logConnected(sessionId, configuration, hotwordCount, modelWaitMs, sessionInitMs);
  logStreamingConfigOnce(configuration);
}

// ---- Audio ----

awaitable<std::optional<RawEngineResult>> Qwen3ASRSwiftStreamingEngineDelegate::sendAudio(std::string sessionId,
                                                                                          std::vector<uint8_t> data) {
  return onQueue(queue_, doSendAudio(shared_from_this(), std::move(sessionId), std::move(data)));
}

awaitable<std::optional<RawEngineResult>> Qwen3ASRSwiftStreamingEngineDelegate::doSendAudio(
    Self, std::string sessionId, std::vector<uint8_t> data) {
  const auto it = sessions_.find(sessionId);
  if (it == sessions_.end() || it->second.isFinalizing || !sessionGenerations_.contains(sessionId) ||
      sessionGenerations_.at(sessionId) != it->second.generation)
    throw SharedError::streamNotFound(sessionId);
  const auto converted = pcmConverter_.convertInPlace(data);
  if (converted.sampleCount == 0) co_return std::nullopt;
  const std::vector<float>& samples = pcmConverter_.currentSamples();
  SessionState& state = it->second;
  state.totalSampleCount += int64_t(samples.size());
  if (!state.retainedAudioTruncated) {
    if (int64_t(state.retainedSamples.size() + samples.size()) > kRetentionCapSamples) {
      std::vector<float>().swap(state.retainedSamples);
      state.retainedAudioTruncated = true;
    } else {
      state.retainedSamples.insert(state.retainedSamples.end(), samples.begin(), samples.end());
    }
  }
  auto session = state.session;
  std::vector<float> chunk = samples;
  scheduleSegmentPassIfNeeded(sessionId);
  co_await session->feed(std::move(chunk));
  co_return std::nullopt;
}

// ---- Close, preload, shutdown ----

awaitable<void> Qwen3ASRSwiftStreamingEngineDelegate::close(std::string sessionId) {
  return onQueue(queue_, doClose(shared_from_this(), std::move(sessionId)));
}

awaitable<void> Qwen3ASRSwiftStreamingEngineDelegate::doClose(Self, std::string sessionId) {
  sessionGenerations_.erase(sessionId);
  pendingConnects_.erase(sessionId);
  const auto it = sessions_.find(sessionId);
  if (it == sessions_.end()) co_return;
  it->second.isFinalizing = true;
  const uint64_t generation = it->second.generation;
  const auto session = it->second.session;
  co_await cancelFullPassJob(sessionId, generation);
  co_await session->close();
  removeSessionIfCurrent(sessionId, generation);
  releaseGPUCacheIfIdle();
}

awaitable<void> Qwen3ASRSwiftStreamingEngineDelegate::preloadRuntime() {
  return onQueue(queue_, doPreload(shared_from_this()));
}

awaitable<void> Qwen3ASRSwiftStreamingEngineDelegate::doPreload(Self) {
  if (isShuttingDown_) throw SharedError::operationCancelled();
  if (!sessions_.empty() || !pendingConnects_.empty() || !fullPassJobs_.empty()) {
    AppLogger::asr().info(std::string(kTag) + " runtime preload deferred: inference active");
    co_return;
  }
  co_await ensureModel();
  AppLogger::asr().info(std::string(kTag) + " runtime preloaded (model cached)");
}

awaitable<void> Qwen3ASRSwiftStreamingEngineDelegate::shutdownRuntime() {
  return onQueue(queue_, doShutdown(shared_from_this()));
}

awaitable<void> Qwen3ASRSwiftStreamingEngineDelegate::doShutdown(Self) {
  if (isShuttingDown_) co_return;
  isShuttingDown_ = true;
  ++sessionGenerationCounter_;
  sessionGenerations_.clear();
  pendingConnects_.clear();
  auto taken = std::exchange(sessions_, {});
  co_await cancelAllFullPassJobs();
  for (auto& [id, state] : taken) co_await state.session->close();
  if (auto task = modelLoadTask_) {
    task->cancel();
    ++modelLoadGeneration_;
    modelLoadTask_.reset();
    co_await task->ended();
  } else {
    ++modelLoadGeneration_;
  }
  modelBox_.reset();
  loadedVariantID_.reset();
  context_.runtime->clearCache();
  isShuttingDown_ = false;
}

}  // namespace parlix
