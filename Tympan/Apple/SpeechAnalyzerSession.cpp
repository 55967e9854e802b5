// One recognition session over the speech analyser.
#include "Tympan/Apple/SpeechAnalyzerSession.h"

#include <fmt/format.h>

#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/Foundation/Timeout.h"
#include "Shared/Text/UnicodeText.h"
#include "Shared/Wire/ResultEvent.h"
#include "Tympan/Apple/PCMBufferConversion.h"
#include "Tympan/Apple/Retaining.h"

namespace parlix {

namespace {

constexpr double kFinalConfidence = 0.9;
constexpr double kVolatileConfidence = 0.7;

std::string trimmed(std::string_view text) { return std::string(UnicodeText::trimmingWhitespaceAndNewlines(text)); }

double secondsSince1970() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

platform::TranscriberOptions SpeechAnalyzerSession::transcriberOptions(
    const std::optional<SpeechAnalyzerAdvancedOptions>& options) {
  auto on = [&](std::optional<bool> SpeechAnalyzerAdvancedOptions::*field, bool byDefault) {
    return options && (*options).*field ? *((*options).*field) : byDefault;
  };
  return {
      .volatileResults = on(&SpeechAnalyzerAdvancedOptions::volatileResults, true),
      .fastResults = on(&SpeechAnalyzerAdvancedOptions::fastResults, true),
      .alternativeTranscriptions = on(&SpeechAnalyzerAdvancedOptions::alternativeTranscriptions, false),
      .audioTimeRange = on(&SpeechAnalyzerAdvancedOptions::audioTimeRange, false),
      .transcriptionConfidence = on(&SpeechAnalyzerAdvancedOptions::transcriptionConfidence, true),
      .etiquetteReplacements = on(&SpeechAnalyzerAdvancedOptions::etiquetteReplacements, false),
  };
}

std::shared_ptr<SpeechAnalyzerSession> SpeechAnalyzerSession::make(
    asio::any_io_executor executor, std::string streamId, std::string localeIdentifier, int64_t sampleRate,
    int64_t channels, std::optional<SpeechAnalyzerAdvancedOptions> advancedOptions, MakeAnalyzer makeAnalyzer) {
  return std::shared_ptr<SpeechAnalyzerSession>(
      new SpeechAnalyzerSession(std::move(executor), std::move(streamId), std::move(localeIdentifier), sampleRate,
                                channels, std::move(advancedOptions), std::move(makeAnalyzer)));
}

SpeechAnalyzerSession::SpeechAnalyzerSession(asio::any_io_executor executor, std::string streamId,
                                             std::string localeIdentifier, int64_t sampleRate, int64_t channels,
                                             std::optional<SpeechAnalyzerAdvancedOptions> advancedOptions,
                                             MakeAnalyzer makeAnalyzer)
    : queue_(std::move(executor), "com.tovan.parlix.asr.speech-analyzer-session"),
      streamId_(std::move(streamId)),
      localeIdentifier_(std::move(localeIdentifier)),
      sampleRate_(sampleRate),
      channels_(channels),
      advancedOptions_(std::move(advancedOptions)),
      chineseUnitCorrectionHints_(
          SpeechAnalyzerTextAssembly::makeChineseUnitCorrectionHints(localeIdentifier_, advancedOptions_)),
      makeAnalyzer_(std::move(makeAnalyzer)) {}

awaitable<void> SpeechAnalyzerSession::start() {
  auto body = [](std::shared_ptr<SpeechAnalyzerSession> self) -> awaitable<void> {
    self->startOnQueue();
    co_return;
  };
  return onQueue(queue_, body(shared_from_this()));
}

void SpeechAnalyzerSession::startOnQueue() {
  if (isActive_) throw SharedError::streamAlreadyExists(streamId_);
  auto analyzer = makeAnalyzer_(localeIdentifier_, transcriberOptions(advancedOptions_));
  if (!analyzer) throw SharedError::asrEngineUnavailable("Locale not supported by SpeechAnalyzer: " + localeIdentifier_);
  analyzer_ = analyzer;
  inputOpen_ = true;

  // The analyser reports on its own thread; each report hops onto the queue in order and
  // counts only while its task is the running one.
  const uint64_t task = nextResultTask_++;
  resultTask_ = task;
  resultTaskEnded_ = false;
  resultTaskEnd_ = std::make_shared<OnceBox<void>>();
  std::weak_ptr<SpeechAnalyzerSession> weak = weak_from_this();
  platform::SpeechAnalyzer::Handlers handlers{
      [weak, task, queue = queue_](const platform::TranscriberResult& result) {
        queue.post([weak, task, result] {
          auto self = weak.lock();
          if (self && self->resultTask_ == task) self->consumeResult(result);
        });
      },
      [weak, task, queue = queue_](const std::optional<platform::SpeechError>& error) {
        queue.post([weak, task, error] {
          if (auto self = weak.lock()) self->resultsEnded(task, error);
        });
      },
  };
  try {
    analyzer->start(std::move(handlers));
  } catch (const platform::SpeechError& error) {
    resultTask_.reset();
    throw SharedError::asrEngineUnavailable(error.what());
  }
  AppLogger::asr().debug("SpeechAnalyzer started for stream: " + streamId_);
  isActive_ = true;
  lastActivity_ = std::chrono::steady_clock::now();
  AppLogger::asr().info(fmt::format("SpeechAnalyzerSession started: {}, locale: {}", streamId_, localeIdentifier_));
}

bool SpeechAnalyzerSession::isAfterLastFinal(const platform::TranscriberResult& result) const {
  return lastFinalRangeEnd_ && result.rangeStart && *result.rangeStart >= *lastFinalRangeEnd_;
}

RecognitionResult SpeechAnalyzerSession::makeResult(const platform::TranscriberResult& result,
                                                    const std::string& text) const {
  RecognitionResult out;
  out.id = Uuid::random();
  out.streamId = streamId_;
  out.text = text;
  out.isFinal = result.isFinal;
  out.engineType = EngineType::speechAnalyzer;
  out.confidence = result.confidence.value_or(result.isFinal ? kFinalConfidence : kVolatileConfidence);
  out.timestamp = secondsSince1970();
  out.metadata = RecognitionResult::Metadata{
      {"raw_is_session_final", "false"},
      {"raw_is_utterance_final", result.isFinal ? "true" : "false"},
      {"raw_text_semantics", "absolute_display"},
  };
  return out;
}

void SpeechAnalyzerSession::consumeResult(const platform::TranscriberResult& result) {
  auto text = result.text;
  if (!text.empty() && !chineseUnitCorrectionHints_.empty()) {
    text = SpeechAnalyzerTextAssembly::applyChineseUnitCorrection(text, chineseUnitCorrectionHints_);
  }
  if (result.isFinal) {
    accumulatedFinalText_ = isAfterLastFinal(result)
                                ? SpeechAnalyzerTextAssembly::appendFinalSegment(text, accumulatedFinalText_)
                                : SpeechAnalyzerTextAssembly::mergeSegment(text, accumulatedFinalText_);
    if (result.rangeEnd && (!lastFinalRangeEnd_ || *result.rangeEnd > *lastFinalRangeEnd_)) {
      lastFinalRangeEnd_ = result.rangeEnd;
    }
    finalResults_ = {makeResult(result, accumulatedFinalText_)};
    volatileResults_.clear();
    AppLogger::asr().notice(fmt::format("SpeechAnalyzer Final (accumulated): '{}'",
                                        UnicodeText::prefix(accumulatedFinalText_, 80)));
  } else {
    const auto display = SpeechAnalyzerTextAssembly::mergeSegment(text, accumulatedFinalText_);
    auto record = makeResult(result, display);
    lastObservedVolatileSnapshot_ = VolatileSnapshot{record, trimmed(accumulatedFinalText_)};
    volatileResults_ = {std::move(record)};
    AppLogger::asr().debug(fmt::format("SpeechAnalyzer Volatile (full): '{}'", UnicodeText::prefix(display, 50)));
  }
}

void SpeechAnalyzerSession::resultsEnded(uint64_t task, const std::optional<platform::SpeechError>& error) {
  if (resultTask_ != task) return;
  if (error) AppLogger::asr().error("SpeechAnalyzer result processing failed", *error);
  resultTaskEnded_ = true;
  if (resultTaskEnd_) resultTaskEnd_->resume();
}

void SpeechAnalyzerSession::cancelResultTask() {
  resultTask_.reset();
  // Nothing will read the analyser's results any more: stop its decoding too.
  if (analyzer_) analyzer_->cancel();
}

awaitable<std::vector<RecognitionResult>> SpeechAnalyzerSession::pushAudio(std::vector<uint8_t> data) {
  auto body = [](std::shared_ptr<SpeechAnalyzerSession> self,
                 std::vector<uint8_t> data) -> awaitable<std::vector<RecognitionResult>> {
    co_return self->pushOnQueue(data);
  };
  return onQueue(queue_, body(shared_from_this(), std::move(data)));
}

std::vector<RecognitionResult> SpeechAnalyzerSession::pushOnQueue(const std::vector<uint8_t>& data) {
  if (!isActive_) throw SharedError::streamInvalidState("Session not active");
  if (!inputOpen_ || !analyzer_) throw SharedError::streamInvalidState("Input continuation not initialized");
  auto buffer = makePCMBuffer(data, sampleRate_, channels_);
  try {
    analyzer_->append(buffer);
  } catch (const platform::SpeechError& error) {
    if (error.code() == platform::SpeechError::Code::invalidAudio) throw SharedError::audioInvalidFormat(error.what());
    throw SharedError::streamInvalidState(error.what());
  }
  lastActivity_ = std::chrono::steady_clock::now();

  auto pending = !volatileResults_.empty() ? std::move(volatileResults_) : finalResults_;
  volatileResults_.clear();
  auto processed = [&](size_t count) {
    AppLogger::asr().debug(
        fmt::format("SpeechAnalyzerSession processed {} bytes, returning {} results", data.size(), count));
  };
  if (pending.empty()) {
    processed(0);
    return pending;
  }
  const auto& candidate = pending.front();
  const auto n = UnicodeText::characterCount(candidate.text);
  const auto m = UnicodeText::characterCount(lastEmittedDisplayText_);
  if (n < m && UnicodeText::hasCharacterPrefix(lastEmittedDisplayText_, candidate.text)) {
    // The analyser took back words it had shown: keep showing them.
    AppLogger::asr().debug(fmt::format("SpeechAnalyzerSession suppress prefix-retraction: {} < {}", n, m));
    lastObservedVolatileSnapshot_.reset();
    return {};
  }
  if (candidate.text == lastEmittedDisplayText_ && candidate.isFinal == lastEmittedIsFinal_) return {};
  lastEmittedDisplayText_ = candidate.text;
  lastEmittedIsFinal_ = candidate.isFinal;
  processed(pending.size());
  return pending;
}

awaitable<std::vector<RecognitionResult>> SpeechAnalyzerSession::finalize() {
  return onQueue(queue_, retaining(shared_from_this(), doFinalize()));
}

awaitable<std::vector<RecognitionResult>> SpeechAnalyzerSession::doFinalize() {
  if (!isActive_) {
    auto out = volatileResults_;
    out.insert(out.end(), finalResults_.begin(), finalResults_.end());
    co_return out;
  }
  if (inputOpen_) {
    analyzer_->finishInput();
    inputOpen_ = false;
  }
  if (analyzer_) {
    auto finished = std::make_shared<OnceBox<void>>();
    analyzer_->finalizeThroughEndOfInput([finished](const std::optional<platform::SpeechError>& error) {
      if (error) {
        finished->fail(std::make_exception_ptr(*error));
      } else {
        finished->resume();
      }
    });
    try {
      co_await finished->wait();
    } catch (...) {
      AppLogger::asr().error("⚠️ Analyzer finalization failed", std::current_exception());
    }
  }
  AppLogger::asr().debug(fmt::format("⏳ Waiting for results stream to complete (max {:.1f}s)...", kResultsWaitSeconds));
  if (resultTask_ && !resultTaskEnded_) {
    bool ended = true;
    try {
      co_await withTimeout(kResultsWaitSeconds, resultTaskEnd_->wait());
    } catch (...) {
      ended = false;
    }
    if (!ended) {
      AppLogger::asr().warning(fmt::format("⚠️ Results stream timeout after {:.1f}s (volatile: {}, final: {})",
                                           kResultsWaitSeconds, volatileResults_.size(), finalResults_.size()));
      cancelResultTask();
    }
  }
  resultTask_.reset();
  isActive_ = false;

  const auto chosen = resolveFinalizeResults(finalResults_, finalizeSnapshots());
  AppLogger::asr().info(fmt::format("✅ SpeechAnalyzerSession finalized: {}, returning {} results (volatile: {}, final: {})",
                                    streamId_, chosen.size(), volatileResults_.size(), finalResults_.size()));
  co_return chosen;
}

std::vector<SpeechAnalyzerSession::VolatileSnapshot> SpeechAnalyzerSession::finalizeSnapshots() const {
  std::vector<VolatileSnapshot> snapshots;
  if (!volatileResults_.empty()) {
    for (const auto& record : volatileResults_) snapshots.push_back({record, trimmed(accumulatedFinalText_)});
  } else if (lastObservedVolatileSnapshot_) {
    snapshots.push_back(*lastObservedVolatileSnapshot_);
  }
  return snapshots;
}

std::vector<RecognitionResult> SpeechAnalyzerSession::resolveFinalizeResults(
    const std::vector<RecognitionResult>& finals, const std::vector<VolatileSnapshot>& snapshots) const {
  if (snapshots.empty()) {
    if (finals.empty()) AppLogger::asr().error("❌ No results received from SpeechAnalyzer after finalize");
    return finals;
  }
  const auto& last = snapshots.back();
  if (trimmed(last.result.text).empty()) return finals;
  if (finals.empty()) {
    auto promoted = last.result.asFinal();
    const auto length = UnicodeText::characterCount(promoted.text);
    AppLogger::asr().warning(fmt::format("⚠️ No final results; promoting last partial to final (len={})", length));
    ResultEvent event;
    event.stage = ResultEvent::Stage::promotePartialToFinal;
    event.streamId = streamId_;
    event.engine = "speech_analyzer";
    event.textLength = static_cast<int64_t>(length);
    event.isFinal = true;
    event.isPromoted = true;
    AppLogger::asr().info("ResultEvent: " + event.jsonString());
    std::vector<RecognitionResult> out;
    for (size_t i = 0; i + 1 < snapshots.size(); ++i) out.push_back(snapshots[i].result);
    out.push_back(std::move(promoted));
    return out;
  }
  if (SpeechAnalyzerTextAssembly::extendsLastFinal(last, finals.back())) {
    AppLogger::asr().notice("SpeechAnalyzer finalize: promoted trailing volatile to final to preserve tail text");
    std::vector<RecognitionResult> out(finals.begin(), finals.end() - 1);
    out.push_back(last.result.asFinal());
    return out;
  }
  return finals;
}

awaitable<void> SpeechAnalyzerSession::cancel() {
  auto body = [](std::shared_ptr<SpeechAnalyzerSession> self) -> awaitable<void> {
    if (self->inputOpen_ && self->analyzer_) self->analyzer_->finishInput();
    self->inputOpen_ = false;
    self->cancelResultTask();
    self->isActive_ = false;
    self->lastObservedVolatileSnapshot_.reset();
    self->lastFinalRangeEnd_.reset();
    self->lastEmittedDisplayText_.clear();
    self->lastEmittedIsFinal_ = false;
    AppLogger::asr().info("SpeechAnalyzerSession cancelled: " + self->streamId_);
    co_return;
  };
  return onQueue(queue_, body(shared_from_this()));
}

awaitable<bool> SpeechAnalyzerSession::isEvictable(double idleSeconds) {
  auto body = [](std::shared_ptr<SpeechAnalyzerSession> self, double idle) -> awaitable<bool> {
    const double quiet = std::chrono::duration<double>(std::chrono::steady_clock::now() - self->lastActivity_).count();
    co_return !self->isActive_ || quiet > idle;
  };
  return onQueue(queue_, body(shared_from_this(), idleSeconds));
}

}  // namespace parlix
