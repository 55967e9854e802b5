// Finalize of the Nemotron engine: the online final, the budgeted full pass and the
// trust decision between them, with the result's diagnostic metadata.
#include <cmath>

#include <fmt/format.h>

#include "Shared/Foundation/AppLogger.h"
#include "Tympan/Local/LocalText.h"
#include "Tympan/Local/NemotronASRSwiftStreamingEngineDelegate.h"

namespace parlix {
namespace {

constexpr double kReserveSeconds = 0.2;
constexpr double kMinimumFullPassBudget = 0.5;
constexpr double kFullPassCostPerAudioSecond = 0.025;

constexpr const char* kOnlinePath = "online_native_streaming_nemotron";
constexpr const char* kOnlineSource = "nemotron_online_stream_final";
constexpr const char* kFullPassPath = "fullpass_decode";
constexpr const char* kFullPassSource = "nemotron_fullpass_final";

std::string flag(bool value) { return value ? "true" : "false"; }

}  // namespace

struct NemotronASRSwiftStreamingEngineDelegate::FinalNumbers {
  std::string reason;
  std::string finalizeReason;
  int64_t generationMs = 0;
  int64_t audioMs = 0;
  int64_t sampleCount = 0;
  int64_t partialCount = 0;
  int64_t onlineTextLen = 0;
  int64_t fullpassTextLen = 0;
  int64_t fullpassMs = 0;
  int64_t retainedCount = 0;
  bool attempted = false;
  int64_t budgetMs = 0;
};

std::map<std::string, std::string> NemotronASRSwiftStreamingEngineDelegate::finalMetadata(
    const SessionState& state, const StreamingFinalTrustResolver::Decision& decision, const FinalNumbers& n) {
  const bool authoritative = decision.trust == SessionFinalTrustKind::fullpassAuthoritative;
  const ASRModelVariant& variant = state.modelBox.variant;
  const auto path = ASRModelSeriesRegistry::nemotron().modelPath(variant.id);
  const int64_t dropped = std::max<int64_t>(0, n.sampleCount - n.retainedCount);
  return {
      {"runtime_mode", "native_streaming_nemotron"},
      {"execution_path", "product_online_native_stream"},
      {"finalize_path", decision.finalizePath},
      {"truth_source", decision.truthSource},
      {"swift_session_final_trust", std::string(SessionFinalTrustKinds::rawValue(decision.trust))},
      {"swift_session_final_trust_reason", n.reason},
      {"swift_watermark_status", authoritative ? "covered" : "best_effort"},
      {"swift_watermark_gap_samples", authoritative ? "0" : std::to_string(n.sampleCount)},
      {"model_repo_id", variant.repoID},
      {"model_path", path ? path->string() : ""},
      {"model_variant_id", variant.id},
      {"model_quantization", variant.quantizationLabel()},
      {"stream_chunk_frames", std::to_string(state.streamChunkFrames)},
      {"language", state.language.value_or("nil")},
      {"language_mode", state.languageMode},
      {"mlx_cache_limit_mb", std::to_string(cacheLimitMB())},
      {"load_ms", std::to_string(state.modelBox.loadMs)},
      {"generation_ms", std::to_string(n.generationMs)},
      {"audio_duration_ms", std::to_string(n.audioMs)},
      {"sample_count", std::to_string(n.sampleCount)},
      {"partial_count", std::to_string(n.partialCount)},
      {"finalize_reason", n.finalizeReason},
      {"online_text_len", std::to_string(n.onlineTextLen)},
      {"fullpass_text_len", std::to_string(n.fullpassTextLen)},
      {"fullpass_generation_ms", std::to_string(n.fullpassMs)},
      {"retained_audio_ms", std::to_string(samplesToMs(n.retainedCount))},
      {"retained_audio_truncated", flag(n.sampleCount > n.retainedCount)},
      {"retained_audio_dropped_samples", std::to_string(dropped)},
      {"retained_audio_dropped_ms", std::to_string(samplesToMs(dropped))},
      {"fullpass_attempted", flag(n.attempted)},
      {"finalize_budget_ms", std::to_string(n.budgetMs)},
      {"recognition_interrupted", authoritative ? "false" : "true"},
  };
}

awaitable<std::optional<RawEngineResult>> NemotronASRSwiftStreamingEngineDelegate::finalize(std::string sessionId,
                                                                                            double timeoutSeconds) {
  return onQueue(queue_, doFinalize(shared_from_this(), std::move(sessionId), timeoutSeconds));
}

awaitable<std::optional<RawEngineResult>> NemotronASRSwiftStreamingEngineDelegate::doFinalize(Self,
                                                                                              std::string sessionId,
                                                                                              double timeout) {
  // A timeout that is not a finite number leaves no budget.
  if (!std::isfinite(timeout)) timeout = 0;
  auto node = sessions_.extract(sessionId);
  if (!node) co_return std::nullopt;
  const SessionState state = std::move(node.mapped());
  // From here on the stream's partials stop; events that finishing produces are ignored.
  state.eventTask->cancel();
  const auto session = state.session;
  const int64_t sampleCount = session->totalSamplesFed();
  const int64_t audioMs = session->audioDurationMs();
  const int64_t budgetMs = static_cast<int64_t>(timeout * 1000);

  if (sampleCount < 1) {
    session->cancel();
    FinalNumbers numbers;
    numbers.reason = "nemotron_empty_audio";
    numbers.finalizeReason = "empty_audio";
    numbers.budgetMs = budgetMs;
    const StreamingFinalTrustResolver::Decision decision{"", SessionFinalTrustKind::covered, "nemotron_empty_audio",
                                                         "empty_audio", "empty_audio"};
    RawEngineResult result;
    result.isUtteranceFinal = true;
    result.isSessionFinal = true;
    result.metadata = finalMetadata(state, decision, numbers);
    co_return result;
  }

  const auto finalizeStart = LocalClock::now();
  auto finish = [session] { return session->finish(); };
  const std::string online = co_await offload(context_.worker, std::move(finish));
  const int64_t utteranceStartMs = session->utteranceStartMs();
  std::vector<float> retained = session->retainedAudio();
  const int64_t retainedCount = int64_t(retained.size());

  const double budget = timeout - kReserveSeconds;
  const bool runFullPass = retainedCount == sampleCount && budget >= kMinimumFullPassBudget &&
                           double(sampleCount) / double(kLocalSampleRate) * kFullPassCostPerAudioSecond <= budget;
  StreamingFinalTrustResolver::Decision decision;
  std::string fullPassText;
  bool attempted = false;
  int64_t fullPassMs = 0;
  if (runFullPass) {
    const auto fullPassStart = LocalClock::now();
    auto task = LocalTask<std::string>::make();
    auto decode = [](LocalEngineContext context, std::shared_ptr<inference::NemotronModel> model,
                     std::vector<float> samples, inference::NemotronDecodeParameters parameters,
                     std::shared_ptr<std::atomic<bool>> cancel) -> awaitable<std::string> {
      auto work = [model, samples = std::move(samples), parameters, cancel] {
        return model->decodeFullPass(samples, parameters, cancel.get());
      };
      co_return co_await offload(context.worker, std::move(work));
    };
    task->start(context_.executor, decode(context_, state.modelBox.value, std::move(retained),
                                          decodeParameters(state, 30.0), task->cancelFlag()));
    const auto text = co_await awaitWithBudget(task, budget);
    if (text) {
      fullPassText = *text;
      decision = StreamingFinalTrustResolver::resolveFullPassFinal(online, fullPassText, kOnlinePath, kOnlineSource,
                                                                   kFullPassPath, kFullPassSource);
    } else {
      task->cancel();
      decision = StreamingFinalTrustResolver::resolveTimedOutFullPass(online, kOnlinePath, kOnlineSource);
    }
    attempted = true;
    fullPassMs = elapsedMs(fullPassStart);
  } else {
    decision = StreamingFinalTrustResolver::resolveTimedOutFullPass(online, kOnlinePath, kOnlineSource);
  }

  FinalNumbers numbers;
  numbers.reason = retainedCount < sampleCount ? "fullpass_skipped_retained_audio_truncated" : decision.trustReason;
  numbers.finalizeReason = decision.trust == SessionFinalTrustKind::fullpassAuthoritative
                               ? "fullpass_after_online_native_stream"
                               : numbers.reason;
  numbers.generationMs = elapsedMs(finalizeStart);
  numbers.audioMs = audioMs;
  numbers.sampleCount = sampleCount;
  numbers.partialCount = session->partialCount();
  numbers.onlineTextLen = int64_t(local_text::characterCount(online));
  numbers.fullpassTextLen = int64_t(local_text::characterCount(fullPassText));
  numbers.fullpassMs = fullPassMs;
  numbers.retainedCount = retainedCount;
  numbers.attempted = attempted;
  numbers.budgetMs = budgetMs;

  AppLogger::asr().info(fmt::format(
      "[NemotronASR] finalize complete: stream={}, textLen={}, partials={}, generationMs={}, audioMs={}, "
      "timeoutBudgetMs={}, trust={}, reason={}, onlineTextLen={}, fullpassTextLen={}, fullpassGenerationMs={}, "
      "fullpassAttempted={}",
      shortId(sessionId), local_text::characterCount(decision.text), numbers.partialCount, numbers.generationMs,
      audioMs, budgetMs, SessionFinalTrustKinds::rawValue(decision.trust), numbers.reason, numbers.onlineTextLen,
      numbers.fullpassTextLen, fullPassMs, flag(attempted)));
  context_.runtime->clearCache();

  RawEngineResult result;
  result.text = decision.text;
  result.isUtteranceFinal = true;
  result.isSessionFinal = true;
  result.startMs = utteranceStartMs;
  result.endMs = audioMs;
  result.metadata = finalMetadata(state, decision, numbers);
  co_return result;
}

}  // namespace parlix
