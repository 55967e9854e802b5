// The speech recogniser on the PocketSphinx decoder.
#include "Platform/Speech/SpeechRecognizer.h"

#include "Platform/Speech/DecodingWorker.h"
#include "Platform/Speech/TranscriptFormatting.h"

namespace parlix::platform {

namespace {

// What one task has recognised so far. Touched only on the worker's thread.
class TaskTranscript {
 public:
  TaskTranscript(bool reportsPartials, bool addsPunctuation, SpeechRecognitionResultHandler handler)
      : reportsPartials_(reportsPartials), addsPunctuation_(addsPunctuation), handler_(std::move(handler)) {}

  void hypothesis(const DecodedSegment& open) {
    open_ = open;
    reportPartial();
  }

  void segmentEnded(const DecodedSegment& closed) {
    // The decoder's verdict on the segment replaces its partial words.
    if (!closed.words.empty()) closed_.push_back(closed);
    open_ = {};
    reportPartial();
  }

  void finished() {
    auto transcription = current();
    if (transcription.formattedString.empty()) {
      handler_(std::nullopt, SpeechError(SpeechError::Code::noSpeech, "No speech detected"));
      return;
    }
    handler_(SpeechRecognitionResult{std::move(transcription), true}, std::nullopt);
  }

  void failed(const SpeechError& error) { handler_(std::nullopt, error); }

 private:
  void reportPartial() {
    if (!reportsPartials_) return;
    auto transcription = current();
    if (transcription.formattedString.empty() || transcription.formattedString == lastReported_) return;
    lastReported_ = transcription.formattedString;
    handler_(SpeechRecognitionResult{std::move(transcription), false}, std::nullopt);
  }

  SpeechTranscription current() const {
    SpeechTranscription out;
    auto add = [&](const DecodedSegment& segment, bool closed) {
      if (segment.words.empty()) return;
      const bool first = out.formattedString.empty();
      const auto text = formatSegment(segment, first || addsPunctuation_, closed && addsPunctuation_);
      if (!first) out.formattedString += ' ';
      out.formattedString += text;
      for (const auto& word : segment.words) {
        out.segments.push_back({word.text, word.start, word.end - word.start});
      }
    };
    for (const auto& segment : closed_) add(segment, true);
    add(open_, false);
    // Formatting may have changed a word's case; keep the segments' text in step.
    size_t at = 0;
    for (auto& segment : out.segments) {
      at = out.formattedString.find_first_not_of(' ', at);
      segment.substring = out.formattedString.substr(at, segment.substring.size());
      at += segment.substring.size();
    }
    return out;
  }

  const bool reportsPartials_;
  const bool addsPunctuation_;
  const SpeechRecognitionResultHandler handler_;
  std::vector<DecodedSegment> closed_;
  DecodedSegment open_;
  std::string lastReported_;
};

}  // namespace

void SpeechAudioBufferRecognitionRequest::append(const PcmBuffer& buffer) {
  auto samples = DecodingWorker::samplesOf(buffer);
  std::unique_lock lock(mutex_);
  if (ended_) throw SpeechError(SpeechError::Code::invalidState, "Audio was appended after the end of the audio");
  if (!worker_) {
    early_.push_back(std::move(samples));
    return;
  }
  auto worker = worker_;
  lock.unlock();
  worker->append(std::move(samples));
}

void SpeechAudioBufferRecognitionRequest::endAudio() {
  std::unique_lock lock(mutex_);
  ended_ = true;
  auto worker = worker_;
  lock.unlock();
  if (worker) worker->endAudio();
}

void SpeechAudioBufferRecognitionRequest::attach(std::shared_ptr<DecodingWorker> worker) {
  std::lock_guard lock(mutex_);
  for (auto& samples : early_) worker->append(std::move(samples));
  early_.clear();
  if (ended_) worker->endAudio();
  worker_ = std::move(worker);
}

void SpeechRecognitionTask::cancel() {
  if (worker_) worker_->cancel();
}

SpeechRecognitionTask::~SpeechRecognitionTask() { cancel(); }

std::shared_ptr<SpeechRecognizer> SpeechRecognizer::make(std::string_view localeIdentifier,
                                                         std::optional<std::string> grammar) {
  auto model = SpeechModelCatalog::forLocale(localeIdentifier);
  if (!model) return nullptr;
  return std::make_shared<SpeechRecognizer>(std::move(*model), std::move(grammar));
}

std::shared_ptr<SpeechRecognitionTask> SpeechRecognizer::recognitionTask(
    std::shared_ptr<SpeechAudioBufferRecognitionRequest> request, SpeechRecognitionResultHandler handler) const {
  {
    std::lock_guard lock(request->mutex_);
    if (request->worker_) {
      throw SpeechError(SpeechError::Code::invalidState, "The request is already in use by another task");
    }
  }
  auto transcript = std::make_shared<TaskTranscript>(request->shouldReportPartialResults, request->addsPunctuation,
                                                     std::move(handler));
  DecodingWorker::Listener listener{
      [transcript](const DecodedSegment& open) { transcript->hypothesis(open); },
      [transcript](const DecodedSegment& closed) { transcript->segmentEnded(closed); },
      [transcript] { transcript->finished(); },
      [transcript](const SpeechError& error) { transcript->failed(error); },
  };
  auto worker = DecodingWorker::start(model_, grammar_, std::move(listener));
  request->attach(worker);
  return std::make_shared<SpeechRecognitionTask>(std::move(worker));
}

}  // namespace parlix::platform
