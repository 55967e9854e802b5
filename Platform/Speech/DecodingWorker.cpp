// The thread that decodes one audio stream.
#include "Platform/Speech/DecodingWorker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace parlix::platform {

namespace {

// Partial results and pauses are checked at this step, however large the appended chunk.
constexpr size_t kStepSamples = DecodingWorker::kSampleRate / 10;

}  // namespace

void PauseDetector::add(const int16_t* samples, size_t count) {
  // Speech stands well above the quietest recent frames; the floor creeps up slowly so
  // a louder room is learnt, and drops at once to a quieter frame. Below about -55 dBFS
  // nothing is speech.
  constexpr double kSpeechAboveFloorDb = 15;
  constexpr double kMinSpeechDb = 35;
  constexpr double kFloorRisePerFrameDb = 0.02;
  for (size_t i = 0; i < count; ++i) {
    partialEnergy_ += static_cast<double>(samples[i]) * samples[i];
    if (++partialCount_ < kFrameSamples) continue;
    const double db = 10 * std::log10(partialEnergy_ / kFrameSamples + 1);
    partialEnergy_ = 0;
    partialCount_ = 0;
    if (noiseFloorDb_ < 0 || db < noiseFloorDb_) {
      noiseFloorDb_ = db;
    } else {
      noiseFloorDb_ += kFloorRisePerFrameDb;
    }
    const bool speech = db >= kMinSpeechDb && db >= noiseFloorDb_ + kSpeechAboveFloorDb;
    quietFrames_ = speech ? 0 : quietFrames_ + 1;
    speechFrames_ = speech ? speechFrames_ + 1 : 0;
  }
}

std::string DecodedSegment::text() const {
  std::string out;
  for (const auto& word : words) {
    if (!out.empty()) out += ' ';
    out += word.text;
  }
  return out;
}

std::vector<int16_t> DecodingWorker::samplesOf(const PcmBuffer& buffer) {
  const double rate = buffer.format().sampleRate;
  if (rate != kSampleRate) {
    char text[128];
    std::snprintf(text, sizeof text, "Audio at %g Hz cannot be recognised; speech recognition takes %d Hz audio", rate,
                  kSampleRate);
    throw SpeechError(SpeechError::Code::invalidAudio, text);
  }
  return buffer.monoSamples();
}

DecodingWorker::DecodingWorker(SpeechModel model, std::optional<std::string> grammar, Listener listener)
    : model_(std::move(model)), grammar_(std::move(grammar)), listener_(std::move(listener)) {}

std::shared_ptr<DecodingWorker> DecodingWorker::start(SpeechModel model, std::optional<std::string> grammar,
                                                      Listener listener) {
  std::shared_ptr<DecodingWorker> worker(new DecodingWorker(std::move(model), std::move(grammar), std::move(listener)));
  std::lock_guard lock(worker->mutex_);
  // The thread holds the worker until it ends; cancel() or the last owner joins it.
  worker->thread_ = std::thread([worker]() mutable {
    worker->run();
    {
      std::lock_guard ended(worker->mutex_);
      worker->threadEnded_ = true;
    }
    worker->threadEndedCv_.notify_all();
    worker.reset();
  });
  return worker;
}

DecodingWorker::~DecodingWorker() {
  // Runs once the thread let go of us: it is at its very end, or it is this thread.
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

void DecodingWorker::append(std::vector<int16_t> samples) {
  std::lock_guard lock(mutex_);
  if (ended_ || cancelled_) {
    throw SpeechError(SpeechError::Code::invalidState, "Audio was appended after the end of the audio");
  }
  if (samples.empty()) return;
  pending_.push_back(std::move(samples));
  wake_.notify_one();
}

void DecodingWorker::endAudio() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  wake_.notify_one();
}

void DecodingWorker::cancel() {
  std::unique_lock lock(mutex_);
  cancelled_ = true;
  pending_.clear();
  wake_.notify_one();
  // Wait for the thread to end, unless this is a listener call on it.
  if (std::this_thread::get_id() == thread_.get_id()) return;
  threadEndedCv_.wait(lock, [this] { return threadEnded_; });
}

template <class F>
void DecodingWorker::notify(F&& call) {
  std::lock_guard lock(listenerMutex_);
  if (!cancelled_) call();
}

void DecodingWorker::run() {
  { std::lock_guard started(mutex_); }  // thread_ is set
  std::unique_ptr<PocketSphinxDecoder> decoder;
  try {
    decoder = DecoderPool::shared().acquire(model_);
    decoder->useGrammar(grammar_);
    // Whatever the decoder learnt of the last stream's voice and room stays there.
    decoder->resetAdaptation();
    while (true) {
      std::vector<int16_t> samples;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return cancelled_ || ended_ || !pending_.empty(); });
        if (cancelled_) break;
        if (pending_.empty()) {
          lock.unlock();
          if (decoder->inSegment()) closeSegment(*decoder);
          notify([this] { listener_.finished(); });
          break;
        }
        samples = std::move(pending_.front());
        pending_.pop_front();
      }
      decode(*decoder, samples);
    }
  } catch (const SpeechError& error) {
    notify([&] { listener_.failed(error); });
    decoder.reset();  // its state is unknown: not for reuse
  } catch (const std::exception& error) {
    notify([&] { listener_.failed(SpeechError(SpeechError::Code::decodingFailed, error.what())); });
    decoder.reset();
  }
  if (decoder && decoder->inSegment()) {
    try {
      decoder->endSegment();
    } catch (const SpeechError&) {
      decoder.reset();
    }
  }
  DecoderPool::shared().release(std::move(decoder));
}

void DecodingWorker::decode(PocketSphinxDecoder& decoder, const std::vector<int16_t>& samples) {
  constexpr auto kLeadInSamples = static_cast<size_t>(kLeadInSeconds * kSampleRate);
  for (size_t at = 0; at < samples.size() && !cancelled_; at += kStepSamples) {
    const size_t count = std::min(kStepSamples, samples.size() - at);
    const int16_t* step = samples.data() + at;
    pauses_.add(step, count);
    samplesSeen_ += static_cast<int64_t>(count);
    if (!decoder.inSegment()) {
      leadIn_.insert(leadIn_.end(), step, step + count);
      while (leadIn_.size() > kLeadInSamples) leadIn_.pop_front();
      if (!pauses_.inSpeech()) continue;
      openSegment(decoder);
    } else {
      decoder.process(step, count);
    }

    DecodedSegment open{decoder.words(static_cast<double>(segmentStartSample_) / kSampleRate),
                        static_cast<double>(segmentStartSample_) / kSampleRate};
    auto text = open.text();
    if (text != lastHypothesis_) {
      lastHypothesis_ = std::move(text);
      notify([&] { listener_.hypothesis(open); });
    }

    const double now = static_cast<double>(samplesSeen_) / kSampleRate;
    const bool paused = pauses_.trailingQuietSeconds() >= kSegmentPauseSeconds;
    if (paused || now - open.start >= kMaxSegmentSeconds) closeSegment(decoder);
  }
}

void DecodingWorker::openSegment(PocketSphinxDecoder& decoder) {
  // The segment begins with the lead-in, so word times stay times in the stream.
  segmentStartSample_ = samplesSeen_ - static_cast<int64_t>(leadIn_.size());
  decoder.startSegment();
  const std::vector<int16_t> leadIn(leadIn_.begin(), leadIn_.end());
  leadIn_.clear();
  decoder.process(leadIn.data(), leadIn.size());
}

void DecodingWorker::closeSegment(PocketSphinxDecoder& decoder) {
  const double start = static_cast<double>(segmentStartSample_) / kSampleRate;
  decoder.endSegment();
  DecodedSegment closed{decoder.words(start), start};
  // A segment that never had words says nothing; one whose words vanished must say so.
  if (!closed.words.empty() || !lastHypothesis_.empty()) notify([&] { listener_.segmentEnded(closed); });
  lastHypothesis_.clear();
}

}  // namespace parlix::platform
