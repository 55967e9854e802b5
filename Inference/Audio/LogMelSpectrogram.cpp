// Log-mel features: framing with reflected ends, FFTW power spectra, the mel filter bank.
#include "Inference/Audio/LogMelSpectrogram.h"

#include <fftw3.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <mutex>

#include <nlohmann/json.hpp>

#include "Inference/Core/InferenceError.h"
#include "Inference/Core/ModelFile.h"

namespace parlix::inference {
namespace {

using nlohmann::json;

[[noreturn]] void bad(const std::string& why) { throw InferenceError("preprocessor_config.json: " + why); }

int intField(const json& j, const char* key, int fallback, int lo, int hi) {
  if (!j.contains(key) || j[key].is_null()) return fallback;
  if (!j[key].is_number_integer()) bad(std::string(key) + " is not an integer");
  const int64_t v = j[key].get<int64_t>();
  if (v < lo || v > hi) bad(std::string(key) + " = " + std::to_string(v) + " is out of range");
  return int(v);
}

// The Slaney mel scale: linear below 1 kHz, logarithmic above.
double hzToMel(double hz) {
  constexpr double kMinLogHz = 1000.0, kMinLogMel = 15.0;
  const double logStep = 27.0 / std::log(6.4);
  return hz >= kMinLogHz ? kMinLogMel + std::log(hz / kMinLogHz) * logStep : 3.0 * hz / 200.0;
}

double melToHz(double mel) {
  constexpr double kMinLogHz = 1000.0, kMinLogMel = 15.0;
  const double logStep = std::log(6.4) / 27.0;
  return mel >= kMinLogMel ? kMinLogHz * std::exp(logStep * (mel - kMinLogMel)) : 200.0 * mel / 3.0;
}

// FFTW's planner is not thread-safe; executing a plan on new arrays is.
std::mutex& plannerMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

struct LogMelSpectrogram::Plan {
  fftw_plan plan = nullptr;
  ~Plan() {
    std::lock_guard lock(plannerMutex());
    if (plan) fftw_destroy_plan(plan);
  }
};

LogMelSettings LogMelSettings::fromJson(const json& j) {
  if (!j.is_object()) bad("not a JSON object");
  if (j.contains("feature_extractor_type") && j["feature_extractor_type"] != "WhisperFeatureExtractor")
    bad("feature_extractor_type " + j["feature_extractor_type"].dump() + " is not supported (WhisperFeatureExtractor)");
  LogMelSettings s;
  s.sampleRate = intField(j, "sampling_rate", s.sampleRate, 16000, 16000);
  s.fftSize = intField(j, "n_fft", s.fftSize, 16, 8192);
  s.hopLength = intField(j, "hop_length", s.hopLength, 1, 8192);
  s.melBins = intField(j, "feature_size", s.melBins, 1, 512);
  if (s.fftSize % 2 != 0) bad("n_fft must be even");
  return s;
}

LogMelSettings LogMelSettings::load(const std::filesystem::path& file) {
  const json j = json::parse(readModelFile(file.parent_path(), file.filename().string()), nullptr, false);
  if (j.is_discarded()) bad("not valid JSON");
  return fromJson(j);
}

LogMelSpectrogram::LogMelSpectrogram(const LogMelSettings& settings) : settings_(settings) {
  const int n = settings.fftSize, bins = n / 2 + 1, mels = settings.melBins;
  const int length = settings.windowLength > 0 ? settings.windowLength : n;
  if (length > n) throw InferenceError("the window is longer than the FFT");
  window_.assign(size_t(n), 0.0);
  const double period = settings.symmetricWindow ? length - 1 : length;
  for (int i = 0; i < length; ++i)
    window_[size_t((n - length) / 2 + i)] = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / period);

  // Triangles between neighbouring points spaced evenly on the mel scale, each scaled to
  // the same area (Slaney normalisation).
  std::vector<double> points(size_t(mels) + 2);
  const double melMin = hzToMel(0.0), melMax = hzToMel(settings.sampleRate / 2.0);
  for (int i = 0; i < mels + 2; ++i) points[size_t(i)] = melToHz(melMin + (melMax - melMin) * i / (mels + 1));
  filters_.assign(size_t(mels) * size_t(bins), 0.0);
  filterBegin_.assign(size_t(mels), bins);
  filterEnd_.assign(size_t(mels), 0);
  for (int m = 0; m < mels; ++m) {
    const double lo = points[size_t(m)], centre = points[size_t(m) + 1], hi = points[size_t(m) + 2];
    const double norm = 2.0 / (hi - lo);
    for (int b = 0; b < bins; ++b) {
      const double f = double(settings.sampleRate / 2) * b / (bins - 1);
      const double down = (f - lo) / (centre - lo), up = (hi - f) / (hi - centre);
      const double w = std::max(0.0, std::min(down, up)) * norm;
      filters_[size_t(m) * size_t(bins) + size_t(b)] = w;
      if (w > 0) {
        filterBegin_[size_t(m)] = std::min(filterBegin_[size_t(m)], b);
        filterEnd_[size_t(m)] = b + 1;
      }
    }
  }

  plan_ = std::make_unique<Plan>();
  std::vector<double> in(static_cast<size_t>(n)), out(2 * static_cast<size_t>(bins));
  std::lock_guard lock(plannerMutex());
  plan_->plan = fftw_plan_dft_r2c_1d(n, in.data(), reinterpret_cast<fftw_complex*>(out.data()),
                                     FFTW_ESTIMATE | FFTW_UNALIGNED);
  if (!plan_->plan) throw InferenceError("cannot plan an FFT of " + std::to_string(n) + " points");
}

LogMelSpectrogram::~LogMelSpectrogram() = default;

int LogMelSpectrogram::settledFrameCount(int64_t samples) const {
  const int64_t half = settings_.fftSize / 2;
  if (samples < half) return 0;
  return int(std::min<int64_t>(frameCount(samples), (samples - half) / settings_.hopLength + 1));
}

void LogMelSpectrogram::logMel(std::span<const float> samples, int first, int count, float* out) const {
  logMel(samples, 0, first, count, out);
}

void LogMelSpectrogram::logMel(std::span<const float> buffer, int64_t bufferStart, int first, int count,
                               float* out) const {
  const int n = settings_.fftSize, bins = n / 2 + 1, half = n / 2;
  const double a = settings_.preemphasis;
  // Audio positions are relative to the buffer from here on; the audio itself begins at
  // -bufferStart, and only the buffer's end can be the audio's end.
  const int64_t size = int64_t(buffer.size());
  const int64_t audioStart = -bufferStart;
  std::vector<double> frame(static_cast<size_t>(n)), spectrum(2 * static_cast<size_t>(bins)),
      power(static_cast<size_t>(bins));
  auto sample = [&](int64_t i) -> double {
    const double x = buffer[size_t(i)];
    if (a == 0.0 || i == audioStart) return x;
    assert(i > 0 && "the buffer holds the sample before every frame");
    return x - a * double(buffer[size_t(i - 1)]);
  };
  // Sample i of the audio extended at both ends: by reflection (the edge sample itself is
  // not repeated, as often as a short audio needs) or by zeros.
  auto at = [&](int64_t i) -> double {
    if (settings_.padding == LogMelSettings::Padding::zeros) return i < audioStart || i >= size ? 0.0 : sample(i);
    const int64_t length = size - audioStart;
    if (length == 1) return sample(audioStart);
    const int64_t period = 2 * (length - 1);
    int64_t j = (i - audioStart) % period;
    if (j < 0) j += period;
    return sample(audioStart + (j < length ? j : period - j));
  };
  for (int f = first; f < first + count; ++f) {
    const int64_t start = int64_t(f) * settings_.hopLength - half - bufferStart;
    if (start >= 0 && start + n <= size) {
      for (int i = 0; i < n; ++i) frame[size_t(i)] = sample(start + i) * window_[size_t(i)];
    } else {
      for (int i = 0; i < n; ++i) frame[size_t(i)] = at(start + i) * window_[size_t(i)];
    }
    fftw_execute_dft_r2c(plan_->plan, frame.data(), reinterpret_cast<fftw_complex*>(spectrum.data()));
    for (size_t b = 0; b < size_t(bins); ++b)
      power[b] = spectrum[2 * b] * spectrum[2 * b] + spectrum[2 * b + 1] * spectrum[2 * b + 1];
    float* row = out + size_t(f - first) * size_t(settings_.melBins);
    for (int m = 0; m < settings_.melBins; ++m) {
      const double* w = filters_.data() + size_t(m) * size_t(bins);
      double energy = 0;
      for (int b = filterBegin_[size_t(m)]; b < filterEnd_[size_t(m)]; ++b) energy += w[b] * power[size_t(b)];
      row[m] = settings_.log == LogMelSettings::Log::log10Clamped ? float(std::log10(std::max(energy, 1e-10)))
                                                                  : float(std::log(energy + settings_.logGuard));
    }
  }
}

void LogMelSpectrogram::normalize(std::span<float> values, float floor) {
  for (float& v : values) v = (std::max(v, floor) + 4.0f) / 4.0f;
}

}  // namespace parlix::inference
