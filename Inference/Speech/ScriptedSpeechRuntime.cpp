// The scripted speech-model runtime: models and sessions that play their script.
#include "Inference/Speech/ScriptedSpeechRuntime.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "Inference/Speech/CompletionLatch.h"

namespace parlix::inference {

namespace {

constexpr int64_t kSampleRate = 16000;
constexpr auto kPollStep = std::chrono::milliseconds(2);

int64_t fedMs(int64_t samples) { return samples * 1000 / kSampleRate; }

// The item for the next request: in order, the last one repeating; a default when none.
template <class T>
T pick(const std::vector<T>& list, std::size_t& cursor) {
  if (list.empty()) return T{};
  const std::size_t index = std::min(cursor, list.size() - 1);
  ++cursor;
  return list[index];
}

// Sleeps delayMs in small steps; false when cancel was set first. Below 0: until cancelled.
bool sleepUnlessCancelled(int64_t delayMs, const std::atomic<bool>* cancel) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<int64_t>(delayMs, 0));
  for (;;) {
    if (cancel != nullptr && cancel->load()) return false;
    if (delayMs >= 0 && std::chrono::steady_clock::now() >= deadline) return true;
    std::this_thread::sleep_for(kPollStep);
  }
}

awaitable<bool> asyncSleepUnlessCancelled(int64_t delayMs, std::shared_ptr<std::atomic<bool>> cancel) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<int64_t>(delayMs, 0));
  for (;;) {
    if (cancel->load()) co_return false;
    if (delayMs >= 0 && std::chrono::steady_clock::now() >= deadline) co_return true;
    timer.expires_after(kPollStep);
    co_await timer.async_wait(use_awaitable);
  }
}

}  // namespace

struct ScriptedSpeechRuntime::State {
  std::mutex mutex;
  std::condition_variable loadsReleased;
  SpeechScript script;
  Journal journal;
  bool loadsHeld = false;
  std::size_t cacheLimit = 0;
  std::size_t nemotronSessionCursor = 0, nemotronFullPassCursor = 0;
  std::size_t qwenSessionCursor = 0, qwenPresenceCursor = 0, qwenGenerationCursor = 0;
  std::size_t voxtralSessionCursor = 0;
};

namespace {

using State = ScriptedSpeechRuntime::State;

// ---- Nemotron ----

class ScriptedNemotronStream final : public NemotronStreamingSession {
 public:
  ScriptedNemotronStream(ScriptedNemotronSession script, int64_t retentionCap)
      : script_(std::move(script)), retentionCap_(retentionCap), events_(SpeechEventStream<NemotronEvent>::make()) {}

  std::shared_ptr<SpeechEventStream<NemotronEvent>> events() override { return events_; }

  void feed(std::span<const float> samples) override {
    std::lock_guard lock(mutex_);
    if (events_->isEnded()) return;
    total_ += int64_t(samples.size());
    if (!retentionDropped_) {
      if (int64_t(retained_.size() + samples.size()) > retentionCap_) {
        retained_.clear();
        retained_.shrink_to_fit();
        retentionDropped_ = true;
      } else {
        retained_.insert(retained_.end(), samples.begin(), samples.end());
      }
    }
    const int64_t ms = fedMs(total_);
    while (next_ < script_.events.size() && script_.events[next_].atMs <= ms) {
      const auto& event = script_.events[next_++];
      if (event.failure) {
        events_->fail(std::make_exception_ptr(InferenceError(*event.failure)));
        return;
      }
      if (event.event.kind == NemotronEvent::Kind::textDelta && !event.event.text.empty()) {
        ++partials_;
        tokenSeen_ = true;
      }
      events_->push(event.event);
    }
  }

  std::string finish() override {
    events_->finish();
    return script_.finalText;
  }

  void cancel() override { events_->finish(); }

  int64_t partialCount() const override {
    std::lock_guard lock(mutex_);
    return partials_;
  }
  int64_t totalSamplesFed() const override {
    std::lock_guard lock(mutex_);
    return total_;
  }
  int64_t audioDurationMs() const override {
    std::lock_guard lock(mutex_);
    return int64_t(std::llround(double(total_) / double(kSampleRate) * 1000.0));
  }
  int64_t utteranceStartMs() const override {
    std::lock_guard lock(mutex_);
    return tokenSeen_ ? script_.utteranceStartMs : 0;
  }
  std::vector<float> retainedAudio() const override {
    std::lock_guard lock(mutex_);
    return retained_;
  }

 private:
  mutable std::mutex mutex_;
  const ScriptedNemotronSession script_;
  const int64_t retentionCap_;
  std::shared_ptr<SpeechEventStream<NemotronEvent>> events_;
  std::size_t next_ = 0;
  int64_t total_ = 0;
  int64_t partials_ = 0;
  bool tokenSeen_ = false;
  std::vector<float> retained_;
  bool retentionDropped_ = false;
};

class ScriptedNemotronModel final : public NemotronModel {
 public:
  explicit ScriptedNemotronModel(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<NemotronStreamingSession> startStreaming(const NemotronDecodeParameters& parameters,
                                                           int64_t retentionCapSamples) override {
    std::lock_guard lock(state_->mutex);
    state_->journal.nemotronStreams.push_back(parameters);
    return std::make_shared<ScriptedNemotronStream>(
        pick(state_->script.nemotron.sessions, state_->nemotronSessionCursor), retentionCapSamples);
  }

  std::string decodeFullPass(std::span<const float> samples, const NemotronDecodeParameters& parameters,
                             const std::atomic<bool>* cancel) override {
    ScriptedFullPass pass;
    {
      std::lock_guard lock(state_->mutex);
      state_->journal.nemotronFullPassSamples.push_back(int64_t(samples.size()));
      state_->journal.nemotronFullPassParameters.push_back(parameters);
      pass = pick(state_->script.nemotron.fullPasses, state_->nemotronFullPassCursor);
    }
    if (!sleepUnlessCancelled(pass.delayMs, cancel)) return "";
    return pass.text;
  }

 private:
  std::shared_ptr<State> state_;
};

// ---- Qwen3-ASR ----

class ScriptedQwenStream final : public QwenStreamingInference,
                                 public std::enable_shared_from_this<ScriptedQwenStream> {
 public:
  static std::shared_ptr<ScriptedQwenStream> make(asio::any_io_executor executor, ScriptedQwenSession script) {
    auto stream = std::shared_ptr<ScriptedQwenStream>(new ScriptedQwenStream(std::move(executor), std::move(script)));
    std::weak_ptr<ScriptedQwenStream> weak = stream;
    // Events held back while the decode slot was taken follow as soon as it is free.
    stream->slot_ = AsyncSlot::make([weak] {
      if (auto self = weak.lock()) self->emitDue();
    });
    return stream;
  }

  std::shared_ptr<SpeechEventStream<QwenTranscriptionEvent>> events() override { return events_; }

  void feed(std::span<const float> samples) override {
    {
      std::lock_guard lock(mutex_);
      if (stopped_ || cancelled_->load()) return;
      fed_ += int64_t(samples.size());
    }
    emitDue();
  }

  void stop() override {
    std::vector<ScriptedQwenSession::Event> onStop;
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return;
      stopped_ = true;
      for (const auto& event : script_.events) {
        if (event.onStop && event.delayMs >= 0) onStop.push_back(event);
      }
    }
    std::stable_sort(onStop.begin(), onStop.end(),
                     [](const auto& a, const auto& b) { return a.delayMs < b.delayMs; });
    asio::co_spawn(executor_, emitAfterStop(shared_from_this(), std::move(onStop)), asio::detached);
  }

  awaitable<void> cancelAndWait() override {
    cancelled_->store(true);
    events_->finish();
    co_return;
  }

  awaitable<AsyncSlot::Lease> acquireDecodeSlot() override { return slot_->acquire(); }

 private:
  ScriptedQwenStream(asio::any_io_executor executor, ScriptedQwenSession script)
      : executor_(std::move(executor)),
        script_(std::move(script)),
        events_(SpeechEventStream<QwenTranscriptionEvent>::make()) {}

  // Emits, in script order, the timed events the audio fed so far has reached, unless
  // the decode slot is taken.
  void emitDue() {
    if (slot_->isHeld()) return;
    std::lock_guard lock(mutex_);
    if (cancelled_->load()) return;
    const int64_t ms = fedMs(fed_);
    while (next_ < script_.events.size()) {
      const auto& event = script_.events[next_];
      if (!event.onStop) {
        if (event.atMs > ms) break;
        events_->push(event.event);
      }
      ++next_;
    }
  }

  static awaitable<void> emitAfterStop(std::shared_ptr<ScriptedQwenStream> self,
                                       std::vector<ScriptedQwenSession::Event> onStop) {
    int64_t waited = 0;
    bool ended = false;
    for (const auto& event : onStop) {
      if (!co_await asyncSleepUnlessCancelled(event.delayMs - waited, self->cancelled_)) co_return;
      waited = event.delayMs;
      self->events_->push(event.event);
      ended = ended || std::holds_alternative<QwenEnded>(event.event);
    }
    if (ended) self->events_->finish();
  }

  asio::any_io_executor executor_;
  const ScriptedQwenSession script_;
  std::shared_ptr<SpeechEventStream<QwenTranscriptionEvent>> events_;
  std::shared_ptr<AsyncSlot> slot_;
  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex mutex_;
  int64_t fed_ = 0;
  std::size_t next_ = 0;
  bool stopped_ = false;
};

class ScriptedQwenGeneration final : public QwenGeneration {
 public:
  explicit ScriptedQwenGeneration(ScriptedGeneration script)
      : script_(std::move(script)), events_(SpeechEventStream<QwenGenerationEvent>::make()) {}

  static void start(asio::any_io_executor executor, std::shared_ptr<ScriptedQwenGeneration> self) {
    asio::co_spawn(executor, produce(std::move(self)), asio::detached);
  }

  std::shared_ptr<SpeechEventStream<QwenGenerationEvent>> events() override { return events_; }
  void cancel() override { cancelled_->store(true); }
  awaitable<void> finished() override { return done_->wait(); }

 private:
  static awaitable<void> produce(std::shared_ptr<ScriptedQwenGeneration> self) {
    const ScriptedGeneration& script = self->script_;
    if (!co_await asyncSleepUnlessCancelled(script.delayMs, self->cancelled_)) {
      self->events_->finish();
    } else if (script.error) {
      self->events_->fail(std::make_exception_ptr(InferenceError(*script.error)));
    } else {
      self->events_->push(QwenGeneratedToken{0, script.text});
      self->events_->push(QwenGenerationResult{script.text, script.generatedTokens, script.stoppedAtTokenLimit});
      self->events_->finish();
    }
    self->done_->open();
  }

  const ScriptedGeneration script_;
  std::shared_ptr<SpeechEventStream<QwenGenerationEvent>> events_;
  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<CompletionLatch> done_ = std::make_shared<CompletionLatch>();
};

class ScriptedQwenModel final : public Qwen3ASRModel {
 public:
  ScriptedQwenModel(std::shared_ptr<State> state, asio::any_io_executor executor)
      : state_(std::move(state)), executor_(std::move(executor)) {}

  std::shared_ptr<QwenStreamingInference> startStreaming(const QwenStreamingConfiguration& configuration) override {
    std::lock_guard lock(state_->mutex);
    state_->journal.qwenStreams.push_back(configuration);
    return ScriptedQwenStream::make(executor_, pick(state_->script.qwen3.sessions, state_->qwenSessionCursor));
  }

  SpeechPresence detectSpeech(std::span<const float>) override {
    std::lock_guard lock(state_->mutex);
    ++state_->journal.qwenPresenceTests;
    if (state_->script.qwen3.speechPresence.empty()) return SpeechPresence::speech;
    return pick(state_->script.qwen3.speechPresence, state_->qwenPresenceCursor);
  }

  std::shared_ptr<QwenGeneration> generate(std::vector<float> samples,
                                           const QwenGenerateParameters& parameters) override {
    std::shared_ptr<ScriptedQwenGeneration> generation;
    {
      std::lock_guard lock(state_->mutex);
      state_->journal.qwenGenerationSamples.push_back(int64_t(samples.size()));
      state_->journal.qwenGenerationParameters.push_back(parameters);
      generation = std::make_shared<ScriptedQwenGeneration>(
          pick(state_->script.qwen3.generations, state_->qwenGenerationCursor));
    }
    ScriptedQwenGeneration::start(executor_, generation);
    return generation;
  }

 private:
  std::shared_ptr<State> state_;
  asio::any_io_executor executor_;
};

// ---- Voxtral ----

class ScriptedVoxtralStream final : public VoxtralRealtimeSession {
 public:
  explicit ScriptedVoxtralStream(ScriptedVoxtralSession script) : script_(std::move(script)) {}

  std::string step(std::span<const float> samples) override {
    std::lock_guard lock(mutex_);
    fed_ += int64_t(samples.size());
    std::string delta;
    while (next_ < script_.steps.size() && script_.steps[next_].atMs <= fedMs(fed_)) delta += script_.steps[next_++].delta;
    transcript_ += delta;
    return delta;
  }

  bool isFinished() const override {
    std::lock_guard lock(mutex_);
    return script_.endsAtMs && fedMs(fed_) >= *script_.endsAtMs;
  }

  std::string transcript() const override {
    std::lock_guard lock(mutex_);
    return transcript_;
  }

  std::string finish() override {
    std::lock_guard lock(mutex_);
    std::string delta;
    while (next_ < script_.steps.size()) delta += script_.steps[next_++].delta;
    delta += script_.finishDelta;
    transcript_ += delta;
    return delta;
  }

 private:
  mutable std::mutex mutex_;
  const ScriptedVoxtralSession script_;
  int64_t fed_ = 0;
  std::size_t next_ = 0;
  std::string transcript_;
};

class ScriptedVoxtralModel final : public VoxtralModel {
 public:
  explicit ScriptedVoxtralModel(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<VoxtralRealtimeSession> startRealtime(const VoxtralSessionParameters& parameters) override {
    std::lock_guard lock(state_->mutex);
    state_->journal.voxtralStreams.push_back(parameters);
    return std::make_shared<ScriptedVoxtralStream>(pick(state_->script.voxtral.sessions, state_->voxtralSessionCursor));
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace

ScriptedSpeechRuntime::ScriptedSpeechRuntime(asio::any_io_executor executor, SpeechScript script)
    : executor_(std::move(executor)), state_(std::make_shared<State>()) {
  state_->script = std::move(script);
}

ScriptedSpeechRuntime::~ScriptedSpeechRuntime() { releaseLoads(); }

void ScriptedSpeechRuntime::setMemoryCacheLimit(std::size_t bytes) {
  std::lock_guard lock(state_->mutex);
  state_->cacheLimit = bytes;
}

std::size_t ScriptedSpeechRuntime::memoryCacheLimit() const {
  std::lock_guard lock(state_->mutex);
  return state_->cacheLimit;
}

void ScriptedSpeechRuntime::clearCache() {
  std::lock_guard lock(state_->mutex);
  ++state_->journal.cacheClears;
}

ScriptedSpeechRuntime::Journal ScriptedSpeechRuntime::journal() const {
  std::lock_guard lock(state_->mutex);
  return state_->journal;
}

void ScriptedSpeechRuntime::holdLoads() {
  std::lock_guard lock(state_->mutex);
  state_->loadsHeld = true;
}

void ScriptedSpeechRuntime::releaseLoads() {
  {
    std::lock_guard lock(state_->mutex);
    state_->loadsHeld = false;
  }
  state_->loadsReleased.notify_all();
}

void ScriptedSpeechRuntime::scriptedLoad(const LocalModelFolder& folder, const ScriptedLoad& load) {
  {
    std::unique_lock lock(state_->mutex);
    state_->journal.loads.push_back(folder.path);
    state_->loadsReleased.wait(lock, [&] { return !state_->loadsHeld; });
  }
  sleepUnlessCancelled(load.delayMs, nullptr);
  if (load.error) throw InferenceError(*load.error);
}

std::shared_ptr<NemotronModel> ScriptedSpeechRuntime::loadVerifiedNemotron(const LocalModelFolder& folder) {
  scriptedLoad(folder, state_->script.nemotron.load);
  return std::make_shared<ScriptedNemotronModel>(state_);
}

std::shared_ptr<Qwen3ASRModel> ScriptedSpeechRuntime::loadVerifiedQwen3ASR(const LocalModelFolder& folder) {
  scriptedLoad(folder, state_->script.qwen3.load);
  return std::make_shared<ScriptedQwenModel>(state_, executor_);
}

std::shared_ptr<VoxtralModel> ScriptedSpeechRuntime::loadVerifiedVoxtral(const LocalModelFolder& folder) {
  scriptedLoad(folder, state_->script.voxtral.load);
  return std::make_shared<ScriptedVoxtralModel>(state_);
}

}  // namespace parlix::inference
