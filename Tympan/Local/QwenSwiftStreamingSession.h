// One live Qwen3-ASR stream: runs the runtime's streaming decoder, decides which display
// updates are shown, relays them as partials and builds the online final result with its
// diagnostics.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Inference/Speech/Qwen3ASRRuntime.h"
#include "Shared/Foundation/SerialQueue.h"
#include "Shared/Foundation/Uuid.h"
#include "Tympan/Core/RawEngineResult.h"
#include "Tympan/Local/LocalEngineSupport.h"
#include "Tympan/Local/LocalTask.h"
#include "Tympan/Local/ProvisionalPunctuationReconciler.h"
#include "Tympan/Local/QwenFinalCandidateDecision.h"
#include "Tympan/Local/QwenSessionDiagnostics.h"
#include "Tympan/Local/QwenSwiftResultRelay.h"

namespace parlix {

// Owned by the Qwen3-ASR engine, one per stream; lives on its own queue. Public methods:
// any thread. Never throws and never logs. The event task holds the session while it
// reads the runtime's events and hands each to the queue in arrival order.
class QwenSwiftStreamingSession : public std::enable_shared_from_this<QwenSwiftStreamingSession> {
 public:
  using Metadata = std::map<std::string, std::string>;
  using DecodeWork = std::function<awaitable<std::optional<std::string>>()>;

  // Creates the runtime's streaming decoder and reads the two session switches.
  static std::shared_ptr<QwenSwiftStreamingSession> make(asio::any_io_executor executor, std::string sessionId,
                                                         const std::shared_ptr<inference::Qwen3ASRModel>& model,
                                                         const inference::QwenStreamingConfiguration& configuration,
                                                         std::optional<std::string> configuredLanguageCode,
                                                         std::vector<std::string> hotwords, Metadata startupMetadata);

  awaitable<void> attachRelay(std::shared_ptr<QwenSwiftResultRelay> relay);
  // New values win on equal keys.
  awaitable<void> mergeStartupMetadata(Metadata metadata);
  awaitable<void> start();
  // 16 kHz samples; ignored once finalized.
  awaitable<void> feed(std::vector<float> samples);
  // The online final result; a second call returns it again without stopping anything.
  awaitable<RawEngineResult> finalize(double timeoutSeconds);
  awaitable<void> close();
  // Runs work while the runtime's own decoding is held off; nullopt without running it
  // when the session is already finalized.
  awaitable<std::optional<std::string>> withDecodeSlot(DecodeWork work);
  // Returns at the ended event, a close, or after the timeout (seconds).
  awaitable<void> awaitEndedSignal(Uuid id, double timeoutSeconds);
  // One runtime event, as the event task hands it over.
  awaitable<void> handleEvent(inference::QwenTranscriptionEvent event);

 private:
  QwenSwiftStreamingSession(asio::any_io_executor executor, std::string sessionId,
                            std::shared_ptr<inference::QwenStreamingInference> streamingSession,
                            std::optional<std::string> configuredLanguageCode, std::vector<std::string> hotwords,
                            Metadata startupMetadata);
  using Self = std::shared_ptr<QwenSwiftStreamingSession>;

  awaitable<void> doStart(Self keepAlive);
  awaitable<RawEngineResult> doFinalize(Self keepAlive, double timeoutSeconds);
  awaitable<void> doClose(Self keepAlive);
  awaitable<std::optional<std::string>> doWithDecodeSlot(Self keepAlive, DecodeWork work);
  awaitable<void> doAwaitEndedSignal(Self keepAlive, Uuid id, double timeoutSeconds);
  awaitable<void> doHandleEvent(Self keepAlive, inference::QwenTranscriptionEvent event);
  awaitable<void> handleDisplayUpdate(const inference::QwenDisplayUpdate& update);
  void handleEnded(const std::string& fullText);
  void resumeEndedWaiters();
  void resumeEndedWaiter(const Uuid& id);
  awaitable<void> stopEventTask();
  void feedOnQueue(const std::vector<float>& samples);

  void dropCandidate(const std::string& reason, const std::string& text, const std::string& source,
                     const QwenSessionDiagnostics::Diagnostics& diagnostics, bool hasPriorDisplay);
  void recordDroppedCandidate(const std::string& reason, const std::string& text);
  void recordDisplayCandidate(const std::string& decision, const std::string& reason, const std::string& text,
                              bool hasPriorDisplay, const std::string& sourceText,
                              const QwenSessionDiagnostics::Diagnostics& diagnostics);
  void recordDecodeDiagnostics(const QwenSessionDiagnostics::Diagnostics& diagnostics, bool counting);
  RawEngineResult finalResult() const;
  Metadata makeFinalMetadata(const FinalCandidateDecision& decision, int hotwordCorrectionCount) const;

  SerialQueue queue_;
  const std::string sessionId_;
  const std::shared_ptr<inference::QwenStreamingInference> streamingSession_;
  const std::optional<std::string> configuredLanguageCode_;
  const std::vector<std::string> hotwords_;
  const bool includeDroppedCandidateRawText_;
  const bool promotionFirstPublishEnabled_;
  std::shared_ptr<LocalTask<void>> eventTask_;
  std::shared_ptr<QwenSwiftResultRelay> relay_;
  bool started_ = false;
  bool finalized_ = false;
  std::optional<std::string> endedText_;
  bool endedEventReceived_ = false;
  std::string lastConfirmed_;
  std::string lastPublished_;
  std::string lastPublishedDisplay_;
  ProvisionalPunctuationReconciler punctuationReconciler_;
  bool hasAudioEnergyEvidence_ = false;
  int64_t displayUpdateCount_ = 0;
  int64_t displayUpdatePublishedCount_ = 0;
  int64_t displayUpdateDroppedNoEnergyCount_ = 0;
  int64_t displayUpdateDroppedEmptyCount_ = 0;
  int64_t displayUpdateDroppedDuplicateCount_ = 0;
  int64_t displayUpdateDroppedGateCount_ = 0;
  int64_t displayUpdateDroppedPromotionCount_ = 0;
  int64_t displayUpdateDroppedStabilityCount_ = 0;
  int64_t partialHotwordCorrectionCount_ = 0;
  int64_t shadowCorrectionCandidateCount_ = 0;
  int64_t shadowCorrectionAcceptedCount_ = 0;
  int64_t shadowCorrectionRejectedCount_ = 0;
  std::string stopTailFinalizeMode_ = "await_ended_signal";
  std::optional<LocalClock::time_point> firstAudioAt_;
  std::optional<LocalClock::time_point> firstDisplayCandidateAt_;
  std::optional<LocalClock::time_point> firstPublishedDisplayAt_;
  std::optional<int64_t> firstDisplayCandidateUpdateIndex_;
  std::optional<int64_t> firstPublishedDisplayUpdateIndex_;
  std::optional<int64_t> firstDisplayCandidateLen_;
  std::optional<int64_t> lastDisplayCandidateLen_;
  std::optional<int64_t> firstPublishedDisplayLen_;
  std::optional<LocalClock::time_point> finalizeStartedAt_;
  std::optional<int64_t> finalizeStartedEpochMs_;
  std::vector<DroppedDisplayCandidateTrace> droppedCandidateTraces_;
  int64_t droppedCandidateTraceOmittedCount_ = 0;
  std::vector<DisplayCandidateTrace> displayCandidateTraces_;
  int64_t displayCandidateTraceOmittedCount_ = 0;
  QwenSessionDiagnostics::Diagnostics firstDecodeDiagnostics_;
  QwenSessionDiagnostics::Diagnostics lastDecodeDiagnostics_;
  int64_t decodeDiagnosticsCount_ = 0;
  std::optional<int64_t> stopToFinalizeWaitMs_;
  std::optional<std::string> stopToFinalizeBreakReason_;
  std::optional<int64_t> stopEmitEndedMs_;
  std::optional<int64_t> stopEmitEndedEpochMs_;
  Metadata startupMetadata_;
  Metadata stopDiagnostics_;
  std::map<Uuid, std::shared_ptr<OnceBox<void>>> endedWaiters_;
};

}  // namespace parlix
