// Log-mel features of 16 kHz audio as Whisper-style speech models read them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace parlix::inference {

// The feature extractor's settings, from a model folder's preprocessor_config.json. The
// defaults are Whisper's; the options after melBins give the filter-bank features of the
// NeMo family (pre-emphasis, a shorter symmetric window inside the FFT, zero padding,
// natural log with an additive guard, and the frame at the very end kept).
struct LogMelSettings {
  enum class Padding { reflect, zeros };
  enum class Log { log10Clamped, naturalGuarded };

  int sampleRate = 16000;
  int fftSize = 400;
  int hopLength = 160;
  int melBins = 128;
  int windowLength = 0;          // 0: the FFT size; a shorter window sits in its middle
  bool symmetricWindow = false;  // Hann over windowLength − 1 instead of windowLength
  double preemphasis = 0.0;      // y[i] = x[i] − a·x[i − 1] (y[0] = x[0]) before framing
  Padding padding = Padding::reflect;
  Log log = Log::log10Clamped;
  double logGuard = 1.0 / 16777216.0;  // added before the natural log
  bool keepLastFrame = false;          // n / hop + 1 frames instead of n / hop

  // Reads feature_size, n_fft, hop_length and sampling_rate (absent ones keep the values
  // above). Throws InferenceError naming the field for a mistyped or implausible value or
  // a feature extractor type other than WhisperFeatureExtractor.
  static LogMelSettings fromJson(const nlohmann::json& object);
  static LogMelSettings load(const std::filesystem::path& preprocessorConfig);
  bool operator==(const LogMelSettings&) const = default;
};

// Short-time power spectra of the audio (frames centred every hopLength samples, the ends
// padded by reflection or zeros), through a Slaney-style mel filter bank from 0 Hz to half
// the sample rate, as log10 of the energies (at least 1e-10) or as ln(energy + guard).
// Frame k covers samples [k·hop − fft/2, k·hop + fft/2); an audio of n samples has n / hop
// frames (the frame that would start at the very end is left out), or n / hop + 1 with
// keepLastFrame. Whisper's normalisation then clamps every value at the largest one minus
// 8 and maps x to (x + 4) / 4: the clamp depends on the whole audio, so it is a separate
// step. Immutable after construction; any thread.
class LogMelSpectrogram {
 public:
  explicit LogMelSpectrogram(const LogMelSettings& settings);
  ~LogMelSpectrogram();
  LogMelSpectrogram(const LogMelSpectrogram&) = delete;
  LogMelSpectrogram& operator=(const LogMelSpectrogram&) = delete;

  const LogMelSettings& settings() const { return settings_; }
  int frameCount(int64_t samples) const {
    return int(samples / settings_.hopLength) + (settings_.keepLastFrame && samples > 0 ? 1 : 0);
  }
  // Frames of an audio of `samples` samples that more audio after it cannot change (their
  // window reaches no reflected sample at the end).
  int settledFrameCount(int64_t samples) const;

  // Log mel energies of frames [first, first + count) of the audio, melBins values per
  // frame, frame after frame. first + count ≤ frameCount(samples.size()).
  void logMel(std::span<const float> samples, int first, int count, float* out) const;
  // The same where `samples` is the part of a longer audio that starts at sample
  // bufferStart (a multiple of hopLength): frame numbers count from the audio's start.
  // The frames asked for must lie inside the buffer but for padding at the audio's own
  // ends, and with pre-emphasis must not start at the buffer's first sample unless that
  // is the audio's first. Used by streams that let go of old audio.
  void logMel(std::span<const float> buffer, int64_t bufferStart, int first, int count, float* out) const;

  // Whisper's normalisation of log10 values with the clamp floor (largest value − 8).
  static constexpr float kDynamicRange = 8.0f;
  static void normalize(std::span<float> values, float floor);
  static float floorFor(float largest) { return largest - kDynamicRange; }

  // The filter bank, melBins rows of fftSize / 2 + 1 weights (for the tests).
  const std::vector<double>& filters() const { return filters_; }

 private:
  struct Plan;
  LogMelSettings settings_;
  std::vector<double> window_;
  std::vector<double> filters_;
  std::vector<int> filterBegin_, filterEnd_;  // each mel bin's non-zero bins
  std::unique_ptr<Plan> plan_;
};

}  // namespace parlix::inference
