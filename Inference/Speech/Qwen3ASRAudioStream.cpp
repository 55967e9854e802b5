// Incremental features and encoder outputs of a streaming session.
#include "Inference/Speech/Qwen3ASRAudioStream.h"

#include <algorithm>
#include <cstring>

#include "Inference/Core/InferenceError.h"

namespace parlix::inference {

bool Qwen3ASRAudioStream::Encoded::validFor(float now) const { return now == floor || rawMin >= std::max(now, floor); }

Qwen3ASRAudioStream::Qwen3ASRAudioStream(const Qwen3ASRAudioEncoder& encoder, const LogMelSpectrogram& features,
                                         ThreadPool& pool)
    : encoder_(encoder),
      features_(features),
      pool_(pool),
      scratch_(encoder.newScratch(pool.size())),
      melBins_(encoder.config().melBins),
      width_(encoder.config().width),
      outWidth_(encoder.config().outputWidth) {
  if (features.settings().melBins != melBins_) throw InferenceError("feature and encoder mel bins differ");
}

int Qwen3ASRAudioStream::framesPerWindow() const { return encoder_.chunkFrames() * encoder_.config().chunksPerWindow(); }

int64_t Qwen3ASRAudioStream::samplesPerWindow() const {
  return int64_t(framesPerWindow()) * features_.settings().hopLength;
}

void Qwen3ASRAudioStream::append(std::span<const float> samples) {
  samples_.insert(samples_.end(), samples.begin(), samples.end());
  sampleCount_ += int64_t(samples.size());
}

std::span<const float> Qwen3ASRAudioStream::window(int w) const {
  return windows_.at(size_t(w - firstWindow_)).rows;
}

uint64_t Qwen3ASRAudioStream::windowVersion(int w) const { return windows_.at(size_t(w - firstWindow_)).version; }

const float* Qwen3ASRAudioStream::rawFrame(int frame) const {
  if (frame < settled_) return raw_.data() + size_t(frame - frameOffset_) * size_t(melBins_);
  return unsettledRaw_.data() + size_t(frame - settled_) * size_t(melBins_);
}

float Qwen3ASRAudioStream::rawMinOf(int firstFrame, int count) const {
  float lowest = 1e30f;
  for (int f = firstFrame; f < firstFrame + count; ++f) {
    const float* row = rawFrame(f);
    lowest = std::min(lowest, *std::min_element(row, row + melBins_));
  }
  return lowest;
}

void Qwen3ASRAudioStream::settleFrames() {
  const int hop = features_.settings().hopLength, half = features_.settings().fftSize / 2;
  const std::span<const float> audio(samples_);
  // The features below see the audio as if it began at sampleOffset_: frames are
  // computed from a view shifted by whole hops, and trimming keeps whole hops.
  const int shift = int(sampleOffset_ / hop);
  const int target = features_.settledFrameCount(sampleCount_);
  if (target > settled_) {
    raw_.resize(size_t(target - frameOffset_) * size_t(melBins_));
    float* out = raw_.data() + size_t(settled_ - frameOffset_) * size_t(melBins_);
    if (shift == 0) {
      features_.logMel(audio, settled_, target - settled_, out);
    } else {
      // The view starts `half` samples before the first frame still to compute, so no
      // frame of it reaches the view's start (where it would see reflected samples).
      features_.logMel(audio, settled_ - shift, target - settled_, out);
    }
    for (size_t i = size_t(settled_ - frameOffset_) * size_t(melBins_); i < raw_.size(); ++i)
      settledMax_ = std::max(settledMax_, raw_[i]);
    settled_ = target;
  }
  // Samples no frame still to compute reaches (settled frames do not need them).
  const int64_t keepFrom = std::max<int64_t>(0, int64_t(settled_) * hop - half - hop) / hop * hop;
  if (keepFrom > sampleOffset_ + 16 * hop) {
    samples_.erase(samples_.begin(), samples_.begin() + (keepFrom - sampleOffset_));
    sampleOffset_ = keepFrom;
  }
  const int total = frames();
  unsettledRaw_.resize(size_t(std::max(0, total - settled_)) * size_t(melBins_));
  if (total > settled_) {
    if (sampleOffset_ == 0) {
      features_.logMel(std::span<const float>(samples_), settled_, total - settled_, unsettledRaw_.data());
    } else {
      features_.logMel(std::span<const float>(samples_), settled_ - int(sampleOffset_ / hop), total - settled_,
                       unsettledRaw_.data());
    }
  }
}

void Qwen3ASRAudioStream::encodeChunk(int firstFrame, int count, int paddedFrames, float* rows) {
  normalized_.resize(size_t(count) * size_t(melBins_));
  for (int f = 0; f < count; ++f)
    std::memcpy(normalized_.data() + size_t(f) * size_t(melBins_), rawFrame(firstFrame + f), size_t(melBins_) * sizeof(float));
  LogMelSpectrogram::normalize(normalized_, floor_);
  encoder_.chunk(normalized_.data(), count, paddedFrames, rows, *scratch_, pool_);
}

const std::vector<float>& Qwen3ASRAudioStream::chunkRows(int chunk) {
  const int size = encoder_.chunkFrames();
  Encoded& cached = chunks_[chunk];
  if (!cached.rows.empty() && cached.validFor(floor_)) return cached.rows;
  cached.rows.resize(size_t(encoder_.chunkTokens(size)) * size_t(width_));
  encodeChunk(chunk * size, size, size, cached.rows.data());
  cached.rawMin = rawMinOf(chunk * size, size);
  cached.floor = floor_;
  return cached.rows;
}

void Qwen3ASRAudioStream::update() {
  settleFrames();
  const int total = frames();
  if (total == 0) {
    tail_.clear();
    tailTokens_ = 0;
    return;
  }
  float largest = settledMax_;
  for (float v : unsettledRaw_) largest = std::max(largest, v);
  floor_ = LogMelSpectrogram::floorFor(largest);

  const int chunkSize = encoder_.chunkFrames(), perWindow = encoder_.config().chunksPerWindow();
  const int windowTokens = encoder_.tokensPerWindow(), chunkTokens = encoder_.chunkTokens(chunkSize);
  hidden_.resize(size_t(windowTokens) * size_t(width_));
  auto encodeWindow = [&](int w, Encoded& out) {
    for (int c = 0; c < perWindow; ++c) {
      const auto& rows = chunkRows(w * perWindow + c);
      std::copy(rows.begin(), rows.end(), hidden_.begin() + ptrdiff_t(c) * chunkTokens * width_);
    }
    out.rows.resize(size_t(windowTokens) * size_t(outWidth_));
    encoder_.layers(hidden_.data(), windowTokens, windowTokens, out.rows.data(), *scratch_, pool_);
    out.rawMin = rawMinOf(w * framesPerWindow(), framesPerWindow());
    out.floor = floor_;
    out.version = ++versions_;
    for (int c = 0; c < perWindow; ++c) chunks_.erase(w * perWindow + c);
  };
  // Windows encoded before the clamp moved past their quietest value are encoded again.
  for (size_t i = 0; i < windows_.size(); ++i)
    if (!windows_[i].validFor(floor_)) encodeWindow(firstWindow_ + int(i), windows_[i]);
  const int complete = settled_ / framesPerWindow();
  while (completeWindows() < complete) {
    windows_.emplace_back();
    encodeWindow(completeWindows() - 1, windows_.back());
  }

  // The current window: its complete chunks (cached), then the rest as one chunk padded
  // as a whole pass pads its last chunk.
  const int firstFrame = completeWindows() * framesPerWindow();
  const int rest = total - firstFrame;
  const int fullChunks = std::min(rest / chunkSize, (settled_ - firstFrame) / chunkSize);
  tailTokens_ = encoder_.outputTokens(rest);
  hidden_.resize(size_t(std::max(tailTokens_, windowTokens)) * size_t(width_));
  int row = 0;
  for (int c = 0; c < fullChunks; ++c) {
    const auto& rows = chunkRows(firstFrame / chunkSize + c);
    std::copy(rows.begin(), rows.end(), hidden_.begin() + ptrdiff_t(row) * width_);
    row += chunkTokens;
  }
  const int padded = total >= chunkSize ? chunkSize : total;
  for (int f = firstFrame + fullChunks * chunkSize; f < total; f += chunkSize) {
    const int n = std::min(chunkSize, total - f);
    encodeChunk(f, n, padded, hidden_.data() + size_t(row) * size_t(width_));
    row += encoder_.chunkTokens(n);
  }
  tail_.resize(size_t(tailTokens_) * size_t(outWidth_));
  if (tailTokens_ > 0)
    encoder_.layers(hidden_.data(), tailTokens_, encoder_.blockTokensFor(total), tail_.data(), *scratch_, pool_);
}

void Qwen3ASRAudioStream::dropWindowsBefore(int w) {
  while (firstWindow_ < w && !windows_.empty()) {
    windows_.pop_front();
    ++firstWindow_;
  }
  const int keepFrame = std::min(firstWindow_ * framesPerWindow(), settled_);
  if (keepFrame > frameOffset_) {
    raw_.erase(raw_.begin(), raw_.begin() + ptrdiff_t(keepFrame - frameOffset_) * melBins_);
    frameOffset_ = keepFrame;
  }
}

std::vector<float> wholeAudioFeatures(const LogMelSpectrogram& features, std::span<const float> samples,
                                      ThreadPool& pool, int& frames) {
  const int bins = features.settings().melBins;
  frames = features.frameCount(int64_t(samples.size()));
  std::vector<float> out(size_t(frames) * size_t(bins));
  const int parts = std::max(1, std::min(pool.size(), frames / 64));
  pool.parallelFor(parts, [&](int i) {
    const int b = int(int64_t(frames) * i / parts), e = int(int64_t(frames) * (i + 1) / parts);
    features.logMel(samples, b, e - b, out.data() + size_t(b) * size_t(bins));
  });
  if (!out.empty()) LogMelSpectrogram::normalize(out, LogMelSpectrogram::floorFor(*std::max_element(out.begin(), out.end())));
  return out;
}

}  // namespace parlix::inference
