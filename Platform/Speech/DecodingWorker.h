// The thread that decodes one audio stream: it takes audio as it is appended, reports the
// words of the open segment as they change, and closes a segment at each pause.
// Internal to the speech library.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Speech/PcmBuffer.h"
#include "Platform/Speech/PocketSphinxDecoder.h"
#include "Platform/Speech/SpeechError.h"
#include "Platform/Speech/SpeechModelCatalog.h"

namespace parlix::platform {

// Tells speech from quiet by frame energy (10 ms frames) against a running noise floor
// and an absolute minimum, so that pauses and the start of speech are found whatever the
// decoder's partial hypothesis says. Digital silence and faint noise are never speech.
// One thread.
class PauseDetector {
 public:
  void add(const int16_t* samples, size_t count);
  // Seconds of quiet audio at the end of what was added.
  double trailingQuietSeconds() const { return static_cast<double>(quietFrames_) * kFrameSamples / 16000; }
  // Whether the audio added last ends in speech that has lasted a few frames (not a click).
  bool inSpeech() const { return speechFrames_ >= kOnsetFrames; }

 private:
  static constexpr size_t kFrameSamples = 160;
  static constexpr int64_t kOnsetFrames = 3;
  double noiseFloorDb_ = -1;  // unset
  int64_t quietFrames_ = 0;
  int64_t speechFrames_ = 0;  // speech frames in a row at the end
  double partialEnergy_ = 0;
  size_t partialCount_ = 0;
};

// Stretch of the stream decoded as one utterance, with its words.
struct DecodedSegment {
  std::vector<DecodedWord> words;
  double start = 0;  // where the segment's audio began, seconds from the stream start
  std::string text() const;  // the words joined by single spaces
};

// The decoder hears only speech: audio before the start of speech (but for a short lead-in)
// and after a segment's closing pause is left out, so silence, digital zeros and faint
// noise produce no words and cannot move the decoder's adaptation. Every stream starts
// from the same decoder state, so the same audio always gives the same words.
// Shared by its owner and its own thread, which holds it until the decoding ends.
// append/endAudio/cancel: any thread. Listener calls come one at a time on the worker's
// thread, in this order: any number of hypothesis and segmentEnded calls, then finished
// or failed once, unless cancelled. Once cancel() has returned no listener is called
// again and the thread has ended (called from a listener, the thread ends right after
// that listener returns).
class DecodingWorker : public std::enable_shared_from_this<DecodingWorker> {
 public:
  struct Listener {
    std::function<void(const DecodedSegment&)> hypothesis;    // the open segment's words changed
    // A segment closed, with the decoder's final words for it (none when it kept none of
    // the open segment's words).
    std::function<void(const DecodedSegment&)> segmentEnded;
    std::function<void()> finished;                           // all audio up to endAudio() decoded
    std::function<void(const SpeechError&)> failed;           // loading or decoding failed; nothing follows
  };

  // This much quiet audio after speech closes the segment.
  static constexpr double kSegmentPauseSeconds = 0.6;
  // Audio kept from before the start of speech, so the first sound of a word is heard.
  static constexpr double kLeadInSeconds = 0.5;
  // A segment is closed at this length even without a pause, which bounds the
  // decoder's per-utterance tables.
  static constexpr double kMaxSegmentSeconds = 30.0;
  static constexpr int kSampleRate = 16000;

  // Starts the thread; it loads (or borrows) a decoder first, so audio may be appended
  // at once. `grammar`: JSGF text to decode against instead of the language model.
  static std::shared_ptr<DecodingWorker> start(SpeechModel model, std::optional<std::string> grammar,
                                               Listener listener);
  ~DecodingWorker();

  // The buffer's audio as the decoder takes it: 16 kHz (else SpeechError invalidAudio),
  // its channels mixed down to one.
  static std::vector<int16_t> samplesOf(const PcmBuffer& buffer);

  // 16 kHz mono samples. Throws SpeechError invalidState after endAudio() or cancel().
  void append(std::vector<int16_t> samples);
  void endAudio();
  void cancel();

 private:
  DecodingWorker(SpeechModel model, std::optional<std::string> grammar, Listener listener);
  void run();
  void decode(PocketSphinxDecoder& decoder, const std::vector<int16_t>& samples);
  void openSegment(PocketSphinxDecoder& decoder);
  void closeSegment(PocketSphinxDecoder& decoder);
  template <class F>
  void notify(F&& call);

  const SpeechModel model_;
  const std::optional<std::string> grammar_;
  const Listener listener_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::vector<int16_t>> pending_;
  bool ended_ = false;
  std::atomic<bool> cancelled_ = false;
  bool threadEnded_ = false;
  std::condition_variable threadEndedCv_;
  std::thread thread_;

  // Held while a listener runs, so cancel() can wait for one in flight.
  std::mutex listenerMutex_;

  // Worker thread only.
  PauseDetector pauses_;
  int64_t samplesSeen_ = 0;           // of the stream, decoded or not
  std::deque<int16_t> leadIn_;        // the latest audio while no segment is open
  int64_t segmentStartSample_ = 0;
  std::string lastHypothesis_;
};

}  // namespace parlix::platform
