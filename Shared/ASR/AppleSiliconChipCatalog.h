// The machine's processor, the memory bandwidth of known chips, and the decoding speed a
// local model can reach on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace parlix {

struct AppleChipInfo {
  std::string brandString{};  // looked up without regard to letter case
  std::optional<int64_t> gpuCoreCount{};
  bool operator==(const AppleChipInfo&) const = default;
};

// Stateless apart from `current`, read once per process; any thread.
struct AppleSiliconChipCatalog {
  struct CoreSplit {
    int64_t splitAtCores;
    double low;   // GB/s at or below splitAtCores
    double high;  // GB/s above it, or when the core count is unknown
  };

  // This machine: the processor's model name (on Linux from the kernel's CPU information),
  // with no GPU core count.
  static const AppleChipInfo& current();
  // GB/s from the chip table, the core-split table, or the newest generation of the chip's
  // tier; nullopt for processors outside the tables (every x86 processor among them).
  static std::optional<double> memoryBandwidthGBps(const AppleChipInfo& chip);
};

// Stateless; any thread.
struct LocalModelSpeedEstimator {
  static constexpr double perTokenOverheadSeconds = 0.012;
  static constexpr double releaseHostFloorSeconds = 0.0038;
  static constexpr double referenceBandwidthGBps = 614;

  struct Estimate {
    double tps;
    int level;  // 1 … 5
  };

  static double estimatedTPS(int64_t weightBytes, double bandwidthGBps);
  // Scales a measured speed at the reference bandwidth, never faster than 1 / hostFloorSeconds.
  static double estimatedTPS(int64_t weightBytes, double bandwidthGBps, double referenceDecodeTPS,
                             double hostFloorSeconds);
  static double estimatedQwen38PrefillTPS(double bandwidthGBps);
  static int speedLevel(double tps);
  // For a language model whose decoding streams `decodeBytes` of weights (its override, or
  // the size of its .safetensors files) and that may carry a measured reference speed.
  static std::optional<Estimate> estimate(int64_t decodeBytes, std::optional<double> referenceDecodeTPS,
                                          const AppleChipInfo& chip);
};

}  // namespace parlix
