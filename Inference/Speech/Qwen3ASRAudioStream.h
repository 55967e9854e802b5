// The encoder side of a streaming session: features and encoder outputs of a growing
// audio, each complete window encoded once.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "Inference/Audio/LogMelSpectrogram.h"
#include "Inference/Speech/Qwen3ASRAudioEncoder.h"

namespace parlix::inference {

// Keeps what a whole pass over the audio received so far would compute, without
// recomputing it: feature frames once their window has all its samples, each
// convolution chunk once its frames are settled, each attention window's output once
// the window is complete; only the current window is encoded again as it grows.
//
// The features' normalisation clamps at the loudest value of the whole audio minus 8, so
// louder audio arriving later can change earlier features; a cached chunk or window whose
// quietest value lies below the new clamp is encoded again (its version changes), which
// keeps every output equal to the whole pass's. One session's; not thread-safe.
class Qwen3ASRAudioStream {
 public:
  Qwen3ASRAudioStream(const Qwen3ASRAudioEncoder& encoder, const LogMelSpectrogram& features, ThreadPool& pool);

  void append(std::span<const float> samples);
  int64_t sampleCount() const { return sampleCount_; }

  // Brings the outputs up to date with the samples appended so far. Inference pool.
  void update();

  int tokensPerWindow() const { return encoder_.tokensPerWindow(); }
  int64_t samplesPerWindow() const;
  // Windows whose every frame is settled; their outputs are final (but for the clamp).
  int completeWindows() const { return int(windows_.size()) + firstWindow_; }
  // Output rows of complete window w (tokensPerWindow rows of outputWidth floats) and the
  // version of those rows (it changes when they are encoded again).
  std::span<const float> window(int w) const;
  uint64_t windowVersion(int w) const;
  // Output rows of the audio after the complete windows (the current window so far):
  // tailTokens() rows.
  std::span<const float> tail() const { return tail_; }
  int tailTokens() const { return tailTokens_; }

  // Forgets windows before w (their outputs, features and samples).
  void dropWindowsBefore(int w);

 private:
  // Encoded rows and what they were encoded with: they stay valid while no feature
  // value of theirs falls on the other side of a moved clamp.
  struct Encoded {
    std::vector<float> rows;
    float rawMin = 0, floor = 0;
    uint64_t version = 0;
    bool validFor(float floor) const;
  };
  int frames() const { return features_.frameCount(sampleCount_); }
  int framesPerWindow() const;
  void settleFrames();
  float rawMinOf(int firstFrame, int count) const;
  // The down-sampled rows of complete chunk c, cached.
  const std::vector<float>& chunkRows(int chunk);
  // Encodes `count` frames from firstFrame (settled or not) as one chunk into rows.
  void encodeChunk(int firstFrame, int count, int paddedFrames, float* rows);
  const float* rawFrame(int frame) const;

  const Qwen3ASRAudioEncoder& encoder_;
  const LogMelSpectrogram& features_;
  ThreadPool& pool_;
  std::unique_ptr<Qwen3ASRAudioEncoder::Scratch> scratch_;
  int melBins_ = 0, width_ = 0, outWidth_ = 0;

  std::vector<float> samples_;  // from sample sampleOffset_ on
  int64_t sampleOffset_ = 0, sampleCount_ = 0;
  std::vector<float> raw_;  // log10 mel of settled frames, from frame frameOffset_ on
  int frameOffset_ = 0, settled_ = 0;
  float settledMax_ = -1e30f;
  float floor_ = 0;

  std::deque<Encoded> windows_;         // complete windows from firstWindow_ on
  std::map<int, Encoded> chunks_;       // complete chunks of the current window
  int firstWindow_ = 0;
  uint64_t versions_ = 0;
  std::vector<float> tail_;
  int tailTokens_ = 0;
  std::vector<float> unsettledRaw_, normalized_, hidden_;
};

// Normalised log-mel features of a whole audio (frame-major, melBins per frame) and their
// frame count, as a whole pass reads them.
std::vector<float> wholeAudioFeatures(const LogMelSpectrogram& features, std::span<const float> samples,
                                      ThreadPool& pool, int& frames);

}  // namespace parlix::inference
