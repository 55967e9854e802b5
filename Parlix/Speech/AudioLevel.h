// The recorder's published input level: overall loudness and three frequency bands.
#pragma once

namespace parlix {

// Levels of the low, middle and high bands, each 0 … 1. A value; any thread.
struct AudioBandLevels {
  double low = 0;
  double mid = 0;
  double high = 0;
  bool operator==(const AudioBandLevels&) const = default;
};

// average and peak map −60 … 0 dBFS linearly onto 0 … 1. A value; any thread.
struct AudioLevel {
  double average = 0;
  double peak = 0;
  AudioBandLevels bands;
  bool operator==(const AudioLevel&) const = default;
};

}  // namespace parlix
