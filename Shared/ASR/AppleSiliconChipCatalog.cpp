// Chip tables, bandwidth lookup and speed estimate.
#include "Shared/ASR/AppleSiliconChipCatalog.h"

#include <cmath>
#include <map>
#include <string_view>
#include <vector>

#include "Platform/System/ProcessInfo.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

constexpr std::pair<std::string_view, double> kChips[] = {
    {"apple m1", 68.25},      {"apple m1 pro", 200}, {"apple m1 max", 400}, {"apple m1 ultra", 800},
    {"apple m2", 100},        {"apple m2 pro", 200}, {"apple m2 max", 400}, {"apple m2 ultra", 800},
    {"apple m3", 100},        {"apple m3 pro", 150}, {"apple m3 ultra", 819}, {"apple m4", 120},
    {"apple m4 pro", 273},    {"apple m5", 153},     {"apple m5 pro", 307},
};

constexpr std::pair<std::string_view, AppleSiliconChipCatalog::CoreSplit> kCoreSplits[] = {
    {"apple m3 max", {30, 300, 400}},
    {"apple m4 max", {32, 410, 546}},
    {"apple m5 max", {32, 460, 614}},
};

struct ParsedChip {
  long generation;
  std::string tier;
};

// "apple m<generation> [tier ...]"; nullopt for anything else.
std::optional<ParsedChip> parseChip(std::string_view key) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start < key.size()) {
    const std::size_t end = key.find(' ', start);
    const std::size_t stop = end == std::string_view::npos ? key.size() : end;
    if (stop > start) pieces.push_back(key.substr(start, stop - start));
    start = stop + 1;
  }
  if (pieces.size() < 2 || pieces[0] != "apple") return std::nullopt;
  const std::string_view m = pieces[1];
  if (m.size() < 2 || m[0] != 'm') return std::nullopt;
  long generation = 0;
  for (char c : m.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    generation = generation * 10 + (c - '0');
    if (generation > 1000000) return std::nullopt;
  }
  return ParsedChip{generation, pieces.size() > 2 ? std::string(pieces[2]) : std::string()};
}

// The bandwidth of the newest generation of each tier ("", "pro", "max", "ultra").
const std::map<std::string, double>& tierTable() {
  static const std::map<std::string, double> kTable = [] {
    std::map<std::string, std::pair<long, double>> newest;
    auto consider = [&newest](std::string_view name, double bandwidth) {
      const auto parsed = parseChip(name);
      if (!parsed) return;
      auto [it, inserted] = newest.try_emplace(parsed->tier, parsed->generation, bandwidth);
      if (!inserted && parsed->generation > it->second.first) it->second = {parsed->generation, bandwidth};
    };
    for (const auto& [name, bandwidth] : kChips) consider(name, bandwidth);
    for (const auto& [name, split] : kCoreSplits) consider(name, split.high);
    std::map<std::string, double> table;
    for (const auto& [tier, entry] : newest) table[tier] = entry.second;
    return table;
  }();
  return kTable;
}

}  // namespace

const AppleChipInfo& AppleSiliconChipCatalog::current() {
  static const AppleChipInfo kCurrent{platform::ProcessInfo::cpuBrand(), std::nullopt};
  return kCurrent;
}

std::optional<double> AppleSiliconChipCatalog::memoryBandwidthGBps(const AppleChipInfo& chip) {
  const std::string key = UnicodeText::lowercased(UnicodeText::trimmingWhitespaceAndNewlines(chip.brandString));
  for (const auto& [name, bandwidth] : kChips) {
    if (name == key) return bandwidth;
  }
  for (const auto& [name, split] : kCoreSplits) {
    if (name != key) continue;
    return !chip.gpuCoreCount || *chip.gpuCoreCount > split.splitAtCores ? split.high : split.low;
  }
  const auto parsed = parseChip(key);
  if (!parsed) return std::nullopt;
  const auto& tiers = tierTable();
  const auto it = tiers.find(parsed->tier);
  if (it == tiers.end()) return std::nullopt;
  return it->second;
}

double LocalModelSpeedEstimator::estimatedTPS(int64_t weightBytes, double bandwidthGBps) {
  if (weightBytes <= 0 || !(bandwidthGBps > 0)) return 0;
  return 1.0 / (static_cast<double>(weightBytes) / (bandwidthGBps * 1e9) + perTokenOverheadSeconds);
}

double LocalModelSpeedEstimator::estimatedTPS(int64_t weightBytes, double bandwidthGBps, double referenceDecodeTPS,
                                              double hostFloorSeconds) {
  if (weightBytes < 1 || !(bandwidthGBps > 0) || !(referenceDecodeTPS > 0)) return 0;
  const double bytes = static_cast<double>(weightBytes);
  const double hostSeconds = std::max(0.0, 1.0 / referenceDecodeTPS - bytes / (referenceBandwidthGBps * 1e9));
  const double perToken = std::max(hostFloorSeconds, bytes / (bandwidthGBps * 1e9) + hostSeconds);
  return 1.0 / perToken;
}

double LocalModelSpeedEstimator::estimatedQwen38PrefillTPS(double bandwidthGBps) {
  return bandwidthGBps > 0 ? bandwidthGBps * 830 / referenceBandwidthGBps : 0;
}

int LocalModelSpeedEstimator::speedLevel(double tps) {
  if (tps >= 80) return 5;
  if (tps >= 50) return 4;
  if (tps >= 30) return 3;
  if (tps >= 15) return 2;
  return 1;
}

std::optional<LocalModelSpeedEstimator::Estimate> LocalModelSpeedEstimator::estimate(
    int64_t decodeBytes, std::optional<double> referenceDecodeTPS, const AppleChipInfo& chip) {
  const auto bandwidth = AppleSiliconChipCatalog::memoryBandwidthGBps(chip);
  if (!bandwidth) return std::nullopt;
  const double tps = referenceDecodeTPS
                         ? estimatedTPS(decodeBytes, *bandwidth, *referenceDecodeTPS, releaseHostFloorSeconds)
                         : estimatedTPS(decodeBytes, *bandwidth);
  return Estimate{tps, speedLevel(tps)};
}

}  // namespace parlix
