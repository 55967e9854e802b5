// Log-mel features of 16 kHz audio as Whisper-style speech models read them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace parlix::inference {

// The feature extractor's settings, from a model folder's preprocessor_config.json.
struct LogMelSettings {
  int sampleRate = 16000;
  int fftSize = 400;    // also the window length (a periodic Hann window)
  int hopLength = 160;
  int melBins = 128;

  // Reads feature_size, n_fft, hop_length and sampling_rate (absent ones keep the values
  // above). Throws InferenceError naming the field for a mistyped or implausible value or
  // a feature extractor type other than WhisperFeatureExtractor.
  static LogMelSettings fromJson(const nlohmann::json& object);
  static LogMelSettings load(const std::filesystem::path& preprocessorConfig);
  bool operator==(const LogMelSettings&) const = default;
};

// Short-time power spectra of the audio (frames centred every hopLength samples, the ends
// padded by reflection), through a Slaney-style mel filter bank from 0 Hz to half the
// sample rate, as log10 of the energies (at least 1e-10). Frame k covers samples
// [k·hop − fft/2, k·hop + fft/2); an audio of n samples has n / hop frames (the frame that
// would start at the very end is left out). Whisper's normalisation then clamps every
// value at the largest one minus 8 and maps x to (x + 4) / 4: the clamp depends on the
// whole audio, so it is a separate step. Immutable after construction; any thread.
class LogMelSpectrogram {
 public:
  explicit LogMelSpectrogram(const LogMelSettings& settings);
  ~LogMelSpectrogram();
  LogMelSpectrogram(const LogMelSpectrogram&) = delete;
  LogMelSpectrogram& operator=(const LogMelSpectrogram&) = delete;

  const LogMelSettings& settings() const { return settings_; }
  int frameCount(int64_t samples) const { return int(samples / settings_.hopLength); }
  // Frames of an audio of `samples` samples that more audio after it cannot change (their
  // window reaches no reflected sample at the end).
  int settledFrameCount(int64_t samples) const;

  // log10 mel energies of frames [first, first + count) of the audio, melBins values per
  // frame, frame after frame. first + count ≤ frameCount(samples.size()).
  void logMel(std::span<const float> samples, int first, int count, float* out) const;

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
