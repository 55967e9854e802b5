// Turns a stream of samples into low, middle and high band levels for the level bars.
#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

#include "Parlix/Speech/AudioLevel.h"

namespace parlix {

// A value owned by its caller and used from one thread at a time (the recorder: the main
// thread). Frames of `frameSize()` samples, not overlapping, each Hann-windowed and
// transformed; a chunk that completes no frame returns the previous levels.
class AudioBandMeter {
 public:
  explicit AudioBandMeter(double sampleRate);

  // Samples at full scale ±1. Returns the levels of the frames this call completed
  // (energies averaged over them), or the last levels when it completed none.
  AudioBandLevels process(std::span<const float> samples);

  double sampleRate() const { return sampleRate_; }
  std::size_t frameSize() const { return frameSize_; }
  // The first bin of the middle band and of the high band.
  std::size_t lowEnd() const { return lowEnd_; }
  std::size_t midEnd() const { return midEnd_; }

  // A band energy shown after its offset: −50.2 dB or less reads 0, −15 dB or more 1.
  static double level(double energy, double offsetDb);

 private:
  struct Energies {
    double low = 0, mid = 0, high = 0;
  };
  Energies bandEnergies(const float* frame);
  void transform();  // in place on spectrum_

  double sampleRate_;
  std::size_t frameSize_;
  std::size_t lowEnd_;
  std::size_t midEnd_;
  std::vector<float> window_;
  std::vector<std::complex<float>> twiddles_;
  std::vector<std::size_t> bitReversed_;
  std::vector<std::complex<float>> spectrum_;
  std::vector<float> pending_;
  AudioBandLevels last_;
};

}  // namespace parlix
