// AudioBandMeter: a small radix-2 FFT of our own (512 or 1024 points); the band energies
// are scaled to add up to the frame's mean square, so the transform's own scaling
// cancels out.
#include "Parlix/Speech/AudioBandMeter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace parlix {
namespace {

std::size_t clampIndex(double value, std::size_t low, std::size_t high) {
  const auto index = static_cast<std::size_t>(std::max(0.0, std::floor(value)));
  return std::clamp(index, low, high);
}

}  // namespace

AudioBandMeter::AudioBandMeter(double sampleRate)
    : sampleRate_(sampleRate <= 1 ? 1 : sampleRate), frameSize_(sampleRate >= 32000 ? 1024 : 512) {
  const double binWidth = sampleRate_ / static_cast<double>(frameSize_);
  const std::size_t half = frameSize_ / 2;
  lowEnd_ = clampIndex(300.0 / binWidth, 1, half);
  midEnd_ = clampIndex(2000.0 / binWidth, lowEnd_, half);

  window_.resize(frameSize_);
  for (std::size_t n = 0; n < frameSize_; ++n) {
    window_[n] = static_cast<float>(
        0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / static_cast<double>(frameSize_))));
  }
  twiddles_.resize(half);
  for (std::size_t k = 0; k < half; ++k) {
    const double angle = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(frameSize_);
    twiddles_[k] = {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
  }
  std::size_t bits = 0;
  while ((std::size_t{1} << bits) < frameSize_) ++bits;
  bitReversed_.resize(frameSize_);
  for (std::size_t i = 0; i < frameSize_; ++i) {
    std::size_t r = 0;
    for (std::size_t b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
    bitReversed_[i] = r;
  }
  spectrum_.resize(frameSize_);
}

AudioBandLevels AudioBandMeter::process(std::span<const float> samples) {
  pending_.insert(pending_.end(), samples.begin(), samples.end());
  if (pending_.size() < frameSize_) return last_;
  Energies sum;
  std::size_t frames = 0;
  std::size_t offset = 0;
  while (pending_.size() - offset >= frameSize_) {
    const Energies e = bandEnergies(pending_.data() + offset);
    sum.low += e.low;
    sum.mid += e.mid;
    sum.high += e.high;
    ++frames;
    offset += frameSize_;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(offset));
  const auto count = static_cast<double>(frames);
  last_ = {level(sum.low / count, 0), level(sum.mid / count, 3), level(sum.high / count, 12)};
  return last_;
}

double AudioBandMeter::level(double energy, double offsetDb) {
  const float db = static_cast<float>(offsetDb) + 10.0f * std::log10(std::max(static_cast<float>(energy), 1e-12f));
  const float value = ((db + 55.0f) / 40.0f - 0.12f) / 0.88f;
  return std::clamp(static_cast<double>(value), 0.0, 1.0);
}

AudioBandMeter::Energies AudioBandMeter::bandEnergies(const float* frame) {
  double meanSquare = 0;
  for (std::size_t i = 0; i < frameSize_; ++i) meanSquare += static_cast<double>(frame[i]) * frame[i];
  meanSquare /= static_cast<double>(frameSize_);
  if (meanSquare <= 0) return {};
  for (std::size_t i = 0; i < frameSize_; ++i) spectrum_[bitReversed_[i]] = {frame[i] * window_[i], 0.0f};
  transform();
  Energies e;
  const std::size_t half = frameSize_ / 2;
  for (std::size_t k = 1; k < half; ++k) {
    const float re = spectrum_[k].real();
    const float im = spectrum_[k].imag();
    const double power = static_cast<double>(re * re + im * im);
    if (k < lowEnd_) {
      e.low += power;
    } else if (k < midEnd_) {
      e.mid += power;
    } else {
      e.high += power;
    }
  }
  const double total = e.low + e.mid + e.high;
  if (total <= 0) return {};
  const double scale = meanSquare / total;
  return {e.low * scale, e.mid * scale, e.high * scale};
}

void AudioBandMeter::transform() {
  const std::size_t n = frameSize_;
  for (std::size_t size = 2; size <= n; size <<= 1) {
    const std::size_t halfSize = size / 2;
    const std::size_t step = n / size;
    for (std::size_t start = 0; start < n; start += size) {
      for (std::size_t j = 0; j < halfSize; ++j) {
        const std::complex<float> t = twiddles_[j * step] * spectrum_[start + j + halfSize];
        spectrum_[start + j + halfSize] = spectrum_[start + j] - t;
        spectrum_[start + j] += t;
      }
    }
  }
}

}  // namespace parlix
