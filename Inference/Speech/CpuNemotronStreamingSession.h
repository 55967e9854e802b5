// Nemotron streams on the CPU runtime: the decoding state of one stream, and the session
// that runs it on a thread of its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "Inference/Speech/CpuNemotronModel.h"

namespace parlix::inference {

// Features, encoder caches and the transducer's greedy search of one stream. Each push
// costs what its new audio costs: features are computed once per frame, the encoder sees
// each frame once (attention reads the cached keys and values of the frames before), and
// the prediction network runs only after a token. Not thread-safe: one caller at a time.
class NemotronStream {
 public:
  NemotronStream(std::shared_ptr<const CpuNemotronModel> model, const NemotronDecodeParameters& parameters);

  // Adds samples in [-1, 1] and decodes every chunk they complete; returns the text
  // those chunks added. Inference pool.
  std::string push(std::span<const float> samples);
  // Decodes the rest, the frames at the very end included; returns the text it added.
  // Later pushes are ignored. Inference pool.
  std::string finish();

  const std::string& text() const { return text_; }
  int64_t samples() const { return totalSamples_; }
  // Seconds from the stream's start to the frame of its first text token.
  std::optional<double> firstTokenSeconds() const;

 private:
  void encodeAndDecode(bool final);
  void decodeFrames(const float* frames, int n);
  std::string emit(int32_t token);

  std::shared_ptr<const CpuNemotronModel> model_;
  int chunkFrames_;
  int prompt_;
  int maxTokens_;
  bool finished_ = false;
  // The audio still needed for features; buffer_[0] is sample bufferStart_.
  std::vector<float> buffer_;
  int64_t bufferStart_ = 0;
  int64_t totalSamples_ = 0;
  int64_t melDone_ = 0;
  std::vector<float> melPending_;  // computed feature frames not yet encoded
  NemotronEncoderState encoder_;
  NemotronScratch scratch_;
  std::vector<float> encoded_;
  // The transducer: the last token, the prediction network's state after it, and its
  // projected output while it is still current.
  int32_t lastToken_;
  std::vector<float> hidden_, cell_;
  bool predictionCurrent_ = false;
  int64_t frame_ = 0;
  int tokens_ = 0;
  std::optional<int64_t> firstTokenFrame_;
  TextStreamDecoder textDecoder_;
  std::string text_;
};

// Runs a NemotronStream on its own thread: feed hands audio over and returns, the thread
// decodes what arrived and publishes each new piece of text as a text delta. Any thread.
class CpuNemotronStreamingSession final : public NemotronStreamingSession {
 public:
  static std::shared_ptr<CpuNemotronStreamingSession> start(std::shared_ptr<const CpuNemotronModel> model,
                                                            const NemotronDecodeParameters& parameters,
                                                            int64_t retentionCapSamples);
  ~CpuNemotronStreamingSession() override;

  std::shared_ptr<SpeechEventStream<NemotronEvent>> events() override { return events_; }
  void feed(std::span<const float> samples) override;
  std::string finish() override;
  void cancel() override;

  int64_t partialCount() const override { return partials_.load(); }
  int64_t totalSamplesFed() const override;
  int64_t audioDurationMs() const override;
  int64_t utteranceStartMs() const override { return utteranceStartMs_.load(); }
  std::vector<float> retainedAudio() const override;

 private:
  CpuNemotronStreamingSession(std::shared_ptr<const CpuNemotronModel> model, const NemotronDecodeParameters& parameters,
                              int64_t retentionCapSamples);
  void run();

  NemotronStream stream_;
  std::shared_ptr<SpeechEventStream<NemotronEvent>> events_;
  const int64_t retentionCap_;
  double frameSeconds_;

  mutable std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::vector<float> inbox_;
  std::vector<float> retained_;
  bool retaining_ = true;
  int64_t fed_ = 0;
  bool finishing_ = false, cancelled_ = false, ended_ = false;
  std::string finalText_;
  std::atomic<int64_t> partials_{0}, utteranceStartMs_{0};
  std::thread thread_;
};

}  // namespace parlix::inference
