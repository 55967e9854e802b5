// One recognition session over the speech analyser: provisional and final transcriber
// results become display results that each carry the whole text of the stream so far.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Speech/SpeechAnalyzer.h"
#include "Shared/ASR/SpeechAnalyzerAdvancedOptions.h"
#include "Shared/Foundation/OnceBox.h"
#include "Shared/Foundation/SerialQueue.h"
#include "Shared/Wire/RecognitionResult.h"
#include "Tympan/Apple/SpeechAnalyzerSource.h"
#include "Tympan/Apple/SpeechAnalyzerTextAssembly.h"

namespace parlix {

// Owned by SpeechAnalyzerAdapter, one per stream; lives on its own queue. Public methods:
// any thread. Calling order: start, pushAudio per chunk, then finalize or cancel.
// The analyser works on its own thread; its results hop onto the queue in order and are
// applied there (the "result task"); once the task is cancelled they are dropped.
class SpeechAnalyzerSession : public std::enable_shared_from_this<SpeechAnalyzerSession> {
 public:
  using VolatileSnapshot = SpeechAnalyzerVolatileSnapshot;
  using MakeAnalyzer = decltype(SpeechAnalyzerSource::makeAnalyzer);

  static std::shared_ptr<SpeechAnalyzerSession> make(asio::any_io_executor executor, std::string streamId,
                                                     std::string localeIdentifier, int64_t sampleRate,
                                                     int64_t channels,
                                                     std::optional<SpeechAnalyzerAdvancedOptions> advancedOptions,
                                                     MakeAnalyzer makeAnalyzer);

  // Volatile and fast results and confidences unless the options say otherwise; the rest
  // only when asked for.
  static platform::TranscriberOptions transcriberOptions(const std::optional<SpeechAnalyzerAdvancedOptions>& options);

  const std::string& streamId() const { return streamId_; }
  const std::vector<std::string>& chineseUnitCorrectionHints() const { return chineseUnitCorrectionHints_; }

  // Throws SharedError::streamAlreadyExists, or asrEngineUnavailable when the analyser
  // cannot start.
  awaitable<void> start();
  // The results to deliver now (often none). Throws SharedError streamInvalidState or
  // audioInvalidFormat.
  awaitable<std::vector<RecognitionResult>> pushAudio(std::vector<uint8_t> data);
  // The session's final output; waits for the analyser to finish its input and then at
  // most kResultsWaitSeconds for its last results. Never throws.
  awaitable<std::vector<RecognitionResult>> finalize();
  awaitable<void> cancel();
  // Whether a full engine may take this session's place: it is no longer active, or no
  // audio came for `idleSeconds` (counted from the start when none came).
  awaitable<bool> isEvictable(double idleSeconds);

  // One element of the transcriber's results. On queue.
  void consumeResult(const platform::TranscriberResult& result);

  static constexpr double kResultsWaitSeconds = 3.0;

 private:
  SpeechAnalyzerSession(asio::any_io_executor executor, std::string streamId, std::string localeIdentifier,
                        int64_t sampleRate, int64_t channels,
                        std::optional<SpeechAnalyzerAdvancedOptions> advancedOptions, MakeAnalyzer makeAnalyzer);

  void startOnQueue();
  std::vector<RecognitionResult> pushOnQueue(const std::vector<uint8_t>& data);
  awaitable<std::vector<RecognitionResult>> doFinalize();
  void resultsEnded(uint64_t task, const std::optional<platform::SpeechError>& error);
  void cancelResultTask();
  bool isAfterLastFinal(const platform::TranscriberResult& result) const;
  RecognitionResult makeResult(const platform::TranscriberResult& result, const std::string& text) const;
  std::vector<VolatileSnapshot> finalizeSnapshots() const;
  std::vector<RecognitionResult> resolveFinalizeResults(const std::vector<RecognitionResult>& finals,
                                                        const std::vector<VolatileSnapshot>& snapshots) const;

  SerialQueue queue_;
  const std::string streamId_;
  const std::string localeIdentifier_;
  const int64_t sampleRate_;
  const int64_t channels_;
  const std::optional<SpeechAnalyzerAdvancedOptions> advancedOptions_;
  const std::vector<std::string> chineseUnitCorrectionHints_;
  const MakeAnalyzer makeAnalyzer_;

  std::shared_ptr<platform::SpeechAnalyzer> analyzer_;
  bool inputOpen_ = false;  // the input continuation
  // The running result task, by number; results of an older task are dropped.
  std::optional<uint64_t> resultTask_;
  uint64_t nextResultTask_ = 1;
  bool resultTaskEnded_ = false;
  std::shared_ptr<OnceBox<void>> resultTaskEnd_;

  std::vector<RecognitionResult> volatileResults_;
  std::vector<RecognitionResult> finalResults_;
  std::optional<VolatileSnapshot> lastObservedVolatileSnapshot_;
  std::string accumulatedFinalText_;
  std::optional<double> lastFinalRangeEnd_;
  std::string lastEmittedDisplayText_;
  bool lastEmittedIsFinal_ = false;
  bool isActive_ = false;
  std::chrono::steady_clock::time_point lastActivity_ = std::chrono::steady_clock::now();
};

}  // namespace parlix
