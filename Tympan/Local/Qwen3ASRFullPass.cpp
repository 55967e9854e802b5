// The Qwen3-ASR engine's retained audio at work: segment passes while a long stream runs,
// and at finalize the online final followed by a budgeted full pass over the tail.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "Shared/Foundation/AppLogger.h"
#include "Tympan/Local/AppNameTermCorrection.h"
#include "Tympan/Local/LocalText.h"
#include "Tympan/Local/Qwen3ASRSwiftStreamingEngineDelegate.h"

namespace parlix {
namespace {

constexpr int64_t kFrameSamples = 1600;
constexpr int64_t kMinimumSegmentSamples = 320'000;
constexpr int64_t kMinimumSpeechCutSamples = 640'000;
constexpr int kQuietTailFrames = 4;
constexpr int kQuietSearchFrames = 30;
constexpr double kReserveSeconds = 0.2;
constexpr double kMinimumFullPassBudget = 0.5;

std::string flag(bool value) { return value ? "true" : "false"; }

double secondsSince(LocalClock::time_point start) {
  return std::chrono::duration<double>(LocalClock::now() - start).count();
}

}  // namespace

struct Qwen3ASRSwiftStreamingEngineDelegate::FinalizeFacts {
  int64_t onlineTextLen = 0;
  int64_t fullpassTextLen = 0;
  int64_t fullpassGenerationMs = 0;
  bool attempted = false;
  bool timedOut = false;
  bool preempted = false;
  bool exclusive = false;
  int64_t budgetMs = 0;
  int64_t totalSampleCount = 0;
  int64_t segmentDecodedSampleCount = 0;
  int64_t retainedCount = 0;
  bool retainedAudioTruncated = false;
  int64_t segmentCount = 0;
  int64_t segmentWaitMs = 0;
  bool segmentPassFailed = false;
  std::optional<std::string> replacementText;  // the full pass's text when it replaces the online one
};

// ---- Segment boundaries and texts ----

std::optional<int64_t> Qwen3ASRSwiftStreamingEngineDelegate::findSegmentBoundary(std::span<const float> samples) {
  const int64_t count = int64_t(samples.size());
  if (count < kMinimumSegmentSamples) return std::nullopt;
  const int64_t frames = count / kFrameSamples;
  std::vector<float> energies(static_cast<std::size_t>(frames));
  for (int64_t f = 0; f < frames; ++f) {
    float sum = 0;
    for (int64_t i = 0; i < kFrameSamples; ++i) {
      const float s = samples[std::size_t(f * kFrameSamples + i)];
      sum += s * s;
    }
    energies[std::size_t(f)] = sum / float(kFrameSamples);
  }
  std::vector<float> sorted = energies;
  std::sort(sorted.begin(), sorted.end());
  const float threshold = 0.1f * sorted[std::size_t(3 * frames / 4)];
  bool quietTail = true;
  for (int64_t f = frames - kQuietTailFrames; f < frames; ++f) quietTail = quietTail && energies[std::size_t(f)] < threshold;
  if (quietTail) return frames * kFrameSamples - 3200;
  if (count < kMinimumSpeechCutSamples) return std::nullopt;
  int64_t quietest = frames - kQuietSearchFrames;
  for (int64_t f = quietest + 1; f < frames; ++f) {
    if (energies[std::size_t(f)] < energies[std::size_t(quietest)]) quietest = f;
  }
  return quietest * kFrameSamples + 800;
}

std::string Qwen3ASRSwiftStreamingEngineDelegate::joinSegmentText(std::string_view first, std::string_view second) {
  const std::string a = local_text::trimmed(first), b = local_text::trimmed(second);
  if (a.empty() || b.empty()) return a + b;
  const char32_t last = UnicodeText::lastScalar(a), next = UnicodeText::firstScalar(b);
  const bool latin = last < 0x80 && next < 0x80 && local_text::isAsciiLetterOrDigit(next);
  return latin ? a + " " + b : a + b;
}

int Qwen3ASRSwiftStreamingEngineDelegate::fullPassMaxTokens(int64_t sampleCount) {
  return std::max(24, int(std::ceil(double(sampleCount) / double(kLocalSampleRate) * 10.0)));
}

// ---- The one-shot decode ----

awaitable<std::optional<std::string>> Qwen3ASRSwiftStreamingEngineDelegate::decodeFullPass(
    LocalEngineContext context, std::shared_ptr<inference::Qwen3ASRModel> model, std::vector<float> samples,
    std::optional<std::string> language, std::optional<std::string> contextText,
    std::shared_ptr<std::atomic<bool>> cancel) {
  // This task never fails: a decode error, a cancellation or a refused answer is nullopt.
  std::shared_ptr<inference::QwenGeneration> generation;
  std::optional<inference::QwenGenerationResult> result;
  bool broken = false;
  try {
    auto presenceWork = [model, samples] { return model->detectSpeech(samples); };
    const auto presence = co_await offload(context.worker, std::move(presenceWork));
    if (presence == inference::SpeechPresence::undetermined || cancel->load()) co_return std::nullopt;
    if (presence == inference::SpeechPresence::noSpeech) co_return std::string();

    inference::QwenGenerateParameters parameters;
    parameters.maxTokens = fullPassMaxTokens(int64_t(samples.size()));
    parameters.language = language;
    parameters.contextText = contextText;
    generation = model->generate(samples, parameters);
    auto events = generation->events();
    for (;;) {
      if (cancel->load()) {
        broken = true;
        break;
      }
      auto event = co_await events->next();
      if (!event) break;
      if (auto* r = std::get_if<inference::QwenGenerationResult>(&*event)) result = *r;
    }
  } catch (...) {
    broken = true;
  }
  if (generation) {
    // Whatever ended the read, the producer is stopped and awaited before the task ends.
    co_await asio::this_coro::reset_cancellation_state();
    if (broken) generation->cancel();
    try {
      co_await generation->finished();
    } catch (...) {
      broken = true;
    }
  }
  if (broken || !result) co_return std::nullopt;
  if (result->stoppedAtTokenLimit) {
    AppLogger::asr().info(fmt::format("[Qwen3ASR-Swift-Streaming] fullpass decode truncated after {} tokens, discarded",
                                      result->generatedTokens));
    co_return std::nullopt;
  }
  co_return result->text;
}

// ---- Segment passes ----

void Qwen3ASRSwiftStreamingEngineDelegate::scheduleSegmentPassIfNeeded(const std::string& sessionId) {
  const auto it = sessions_.find(sessionId);
  if (it == sessions_.end()) return;
  const SessionState& state = it->second;
  if (state.isFinalizing || state.retainedAudioTruncated || state.segmentPassFailed) return;
  if (sessions_.size() != 1 || !pendingConnects_.empty() || !fullPassJobs_.empty()) return;
  const auto boundary = findSegmentBoundary(state.retainedSamples);
  if (!boundary) return;

  std::vector<float> slice(state.retainedSamples.begin(), state.retainedSamples.begin() + std::ptrdiff_t(*boundary));
  auto pass = [](LocalEngineContext context, std::shared_ptr<QwenSwiftStreamingSession> session,
                 std::shared_ptr<inference::Qwen3ASRModel> model, std::vector<float> samples,
                 std::optional<std::string> language, std::optional<std::string> contextText,
                 std::shared_ptr<std::atomic<bool>> cancel) -> awaitable<std::optional<std::string>> {
    QwenSwiftStreamingSession::DecodeWork work = [context, model, samples = std::move(samples), language,
                                                  contextText, cancel]() {
      return decodeFullPass(context, model, samples, language, contextText, cancel);
    };
    try {
      co_return co_await session->withDecodeSlot(std::move(work));
    } catch (...) {
      co_return std::nullopt;
    }
  };
  auto task = PassTask::make();
  task->start(context_.executor, pass(context_, state.session, state.modelBox.value, std::move(slice), state.language,
                                      state.contextText, task->cancelFlag()));
  const uint64_t generation = state.generation;
  fullPassJobs_[sessionId] = FullPassJob{generation, task, *boundary};

  auto complete = [](std::weak_ptr<Qwen3ASRSwiftStreamingEngineDelegate> weak, std::string sessionId,
                     uint64_t generation, int64_t segmentEndSample, std::shared_ptr<PassTask> task) -> awaitable<void> {
    std::optional<std::string> text;
    try {
      text = co_await task->value();
    } catch (...) {
    }
    auto self = weak.lock();
    if (!self) co_return;
    auto apply = [](Self self, std::string sessionId, uint64_t generation, int64_t segmentEndSample,
                    std::optional<std::string> text, std::shared_ptr<PassTask> task) -> awaitable<void> {
      self->applySegmentResult(sessionId, generation, segmentEndSample, text, task);
      co_return;
    };
    co_await onQueue(self->queue_, apply(self, sessionId, generation, segmentEndSample, std::move(text), task));
  };
  asio::co_spawn(context_.executor, complete(weak_from_this(), sessionId, generation, *boundary, task), asio::detached);
}

void Qwen3ASRSwiftStreamingEngineDelegate::applySegmentResult(const std::string& sessionId, uint64_t generation,
                                                              int64_t segmentEndSample,
                                                              const std::optional<std::string>& text,
                                                              const std::shared_ptr<PassTask>& task) {
  // Removing the job claims the result: it is applied at most once.
  const auto job = fullPassJobs_.find(sessionId);
  if (job == fullPassJobs_.end() || job->second.generation != generation ||
      job->second.segmentEndSample != segmentEndSample || job->second.task != task)
    return;
  fullPassJobs_.erase(job);
  if (task->isCancelled()) return;
  const auto it = sessions_.find(sessionId);
  if (it == sessions_.end() || it->second.generation != generation || it->second.retainedAudioTruncated) return;
  SessionState& state = it->second;
  if (text) {
    state.segmentText = joinSegmentText(state.segmentText, *text);
    state.retainedSamples.erase(state.retainedSamples.begin(),
                                state.retainedSamples.begin() + std::ptrdiff_t(segmentEndSample));
    state.segmentDecodedSampleCount += segmentEndSample;
    ++state.segmentCount;
  } else {
    state.segmentPassFailed = true;
  }
}

awaitable<void> Qwen3ASRSwiftStreamingEngineDelegate::cancelFullPassJob(std::string sessionId, uint64_t generation) {
  const auto job = fullPassJobs_.find(sessionId);
  if (job == fullPassJobs_.end() || job->second.generation != generation) co_return;
  const auto task = job->second.task;
  task->cancel();
  co_await task->ended();
  if (const auto it = fullPassJobs_.find(sessionId); it != fullPassJobs_.end() && it->second.generation == generation)
    fullPassJobs_.erase(it);
}

awaitable<void> Qwen3ASRSwiftStreamingEngineDelegate::cancelAllFullPassJobs() {
  const std::vector<std::pair<std::string, FullPassJob>> jobs(fullPassJobs_.begin(), fullPassJobs_.end());
  for (const auto& [id, job] : jobs) job.task->cancel();
  for (const auto& [id, job] : jobs) {
    co_await job.task->ended();
    if (const auto it = fullPassJobs_.find(id); it != fullPassJobs_.end() && it->second.generation == job.generation)
      fullPassJobs_.erase(it);
  }
}

// ---- Finalize ----

RawEngineResult Qwen3ASRSwiftStreamingEngineDelegate::withFinalMetadata(RawEngineResult online,
                                                                        const FinalizeFacts& f) {
  std::map<std::string, std::string> m = online.metadata.value_or(std::map<std::string, std::string>{});
  const int64_t audioMs = f.totalSampleCount / 16;
  const int64_t retainedMs = (f.segmentDecodedSampleCount + f.retainedCount) / 16;
  m["online_text_len"] = std::to_string(f.onlineTextLen);
  m["fullpass_text_len"] = std::to_string(f.fullpassTextLen);
  m["fullpass_generation_ms"] = std::to_string(f.fullpassGenerationMs);
  m["fullpass_attempted"] = flag(f.attempted);
  m["fullpass_timed_out"] = flag(f.timedOut);
  m["fullpass_preempted"] = flag(f.preempted);
  m["fullpass_exclusive_model_access"] = flag(f.exclusive);
  m["fullpass_budget_ms"] = std::to_string(f.budgetMs);
  m["audio_duration_ms"] = std::to_string(audioMs);
  m["retained_audio_ms"] = std::to_string(retainedMs);
  m["retained_audio_truncated"] = flag(f.retainedAudioTruncated);
  m["retained_audio_dropped_ms"] = std::to_string(std::max<int64_t>(0, audioMs - retainedMs));
  m["fullpass_segment_count"] = std::to_string(f.segmentCount);
  m["fullpass_tail_audio_ms"] = std::to_string(f.retainedCount / 16);
  m["fullpass_segment_wait_ms"] = std::to_string(f.segmentWaitMs);
  m["fullpass_segment_failed"] = flag(f.segmentPassFailed);
  if (f.replacementText) {
    online.text = *f.replacementText;
    m["finalize_path"] = "fullpass_decode";
    m["truth_source"] = "qwen_fullpass_final";
    m["swift_session_final_trust"] = "fullpass_authoritative";
    m["swift_session_final_trust_reason"] = "fullpass_decode";
    m["swift_stop_tail_finalize_mode"] = "fullpass_authoritative";
    m["swift_streaming_final_source"] = "fullpass";
    m["swift_stop_pending_decision"] = "fullpass";
    m["swift_watermark_status"] = "covered";
    m["swift_watermark_gap_samples"] = "0";
    m["recognition_interrupted"] = "false";
  }
  online.metadata = std::move(m);
  return online;
}

awaitable<std::optional<RawEngineResult>> Qwen3ASRSwiftStreamingEngineDelegate::finalize(std::string sessionId,
                                                                                         double timeoutSeconds) {
  return onQueue(queue_, doFinalize(shared_from_this(), std::move(sessionId), timeoutSeconds));
}

awaitable<std::optional<RawEngineResult>> Qwen3ASRSwiftStreamingEngineDelegate::doFinalize(Self,
                                                                                           std::string sessionId,
                                                                                           double timeout) {
  if (!std::isfinite(timeout)) timeout = 0;
  const auto found = sessions_.find(sessionId);
  if (found == sessions_.end() || found->second.isFinalizing || !sessionGenerations_.contains(sessionId) ||
      sessionGenerations_.at(sessionId) != found->second.generation)
    co_return std::nullopt;
  found->second.isFinalizing = true;
  const uint64_t generation = found->second.generation;
  const auto session = found->second.session;
  const auto start = LocalClock::now();
  FinalizeFacts facts;

  // A segment pass still running is given until the reserve to be folded in first.
  if (const auto job = fullPassJobs_.find(sessionId);
      job != fullPassJobs_.end() && job->second.generation == generation && job->second.segmentEndSample) {
    const auto task = job->second.task;
    const int64_t segmentEnd = *job->second.segmentEndSample;
    const auto value = co_await awaitWithBudget(task, std::max(0.0, timeout - kReserveSeconds));
    if (!value) {
      co_await cancelFullPassJob(sessionId, generation);
    } else {
      applySegmentResult(sessionId, generation, segmentEnd, *value, task);
    }
    facts.segmentWaitMs = elapsedMs(start);
  }
  if (!isCurrentSession(sessionId, generation)) {
    co_await session->close();
    co_return std::nullopt;
  }

  RawEngineResult online = co_await session->finalize(std::max(0.0, timeout - secondsSince(start)));
  if (!isCurrentSession(sessionId, generation)) {
    co_await session->close();
    co_return std::nullopt;
  }
  const double budget = std::max(0.0, timeout - secondsSince(start) - kReserveSeconds);
  const auto& onlineMetadata = online.metadata.value_or(std::map<std::string, std::string>{});
  const auto energy = onlineMetadata.find("swift_streaming_audio_energy_evidence");
  const bool energyEvidence = energy != onlineMetadata.end() && energy->second == "true";
  const bool exclusive = sessions_.size() == 1 && pendingConnects_.empty() && fullPassJobs_.empty();

  SessionState& state = sessions_.at(sessionId);
  facts.onlineTextLen = int64_t(local_text::characterCount(online.text));
  facts.exclusive = exclusive;
  facts.budgetMs = static_cast<int64_t>(budget * 1000);
  facts.totalSampleCount = state.totalSampleCount;
  facts.segmentDecodedSampleCount = state.segmentDecodedSampleCount;
  facts.retainedCount = int64_t(state.retainedSamples.size());
  facts.retainedAudioTruncated = state.retainedAudioTruncated;
  facts.segmentCount = state.segmentCount;
  facts.segmentPassFailed = state.segmentPassFailed;

  const bool runFullPass = exclusive && energyEvidence && !state.segmentPassFailed &&
                           state.segmentDecodedSampleCount + facts.retainedCount == state.totalSampleCount &&
                           budget >= kMinimumFullPassBudget && state.totalSampleCount > 0;
  if (!runFullPass) {
    auto result = withFinalMetadata(std::move(online), facts);
    removeSessionIfCurrent(sessionId, generation);
    co_return result;
  }

  const auto fullPassStart = LocalClock::now();
  facts.attempted = true;
  const std::string segmentText = state.segmentText;
  const std::vector<std::string> hotwords = state.hotwords;
  auto task = PassTask::make();
  task->start(context_.executor, decodeFullPass(context_, state.modelBox.value, state.retainedSamples, state.language,
                                                state.contextText, task->cancelFlag()));
  fullPassJobs_[sessionId] = FullPassJob{generation, task, std::nullopt};
  const auto value = co_await awaitWithBudget(task, budget);

  if (!value) {
    task->cancel();
    co_await task->ended();
    if (const auto it = fullPassJobs_.find(sessionId);
        it != fullPassJobs_.end() && it->second.generation == generation && it->second.task == task)
      fullPassJobs_.erase(it);
    facts.timedOut = true;
    facts.fullpassGenerationMs = elapsedMs(fullPassStart);
    if (!isCurrentSession(sessionId, generation)) {
      co_await session->close();
      co_return std::nullopt;
    }
    auto result = withFinalMetadata(std::move(online), facts);
    removeSessionIfCurrent(sessionId, generation);
    co_return result;
  }

  facts.fullpassGenerationMs = elapsedMs(fullPassStart);
  std::optional<std::string> text;
  if (const auto it = fullPassJobs_.find(sessionId);
      it != fullPassJobs_.end() && it->second.generation == generation && it->second.task == task) {
    fullPassJobs_.erase(it);
    text = *value;
  } else {
    // A connect, a close or a shutdown took the model meanwhile.
    facts.preempted = true;
  }
  if (!isCurrentSession(sessionId, generation)) {
    co_await session->close();
    co_return std::nullopt;
  }
  if (text) {
    const auto corrected = AppNameTermCorrection::applyAppNameTermCorrection(joinSegmentText(segmentText, *text), hotwords);
    facts.replacementText = local_text::trimmed(corrected.text);
    facts.fullpassTextLen = int64_t(local_text::characterCount(*facts.replacementText));
  }
  auto result = withFinalMetadata(std::move(online), facts);
  removeSessionIfCurrent(sessionId, generation);
  co_return result;
}

}  // namespace parlix
