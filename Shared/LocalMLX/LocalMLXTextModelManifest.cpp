// Weight sums, quantisation labels and series lookups of the local text model records.
#include "Shared/LocalMLX/LocalMLXTextModelManifest.h"

#include <array>
#include <string_view>

#include "Shared/Text/UnicodeText.h"

namespace parlix {

int64_t LocalMLXTextModelManifest::weightBytes() const {
  int64_t total = 0;
  for (const auto& [path, bytes] : files) {
    if (path.ends_with(".safetensors")) total += bytes;
  }
  return total;
}

int64_t LocalMLXTextModelManifest::decodeBytes() const { return decodeWeightBytesOverride.value_or(weightBytes()); }

std::optional<std::string> LocalMLXTextModelManifest::quantizationLabel() const {
  static constexpr std::array<std::string_view, 7> kLabels = {"bf16", "8bit", "6bit", "5bit", "4bit", "3bit", "2bit"};
  const std::string lowered = UnicodeText::lowercased(modelID);
  for (std::string_view label : kLabels) {
    if (lowered.find(label) != std::string::npos) return std::string(label);
  }
  return std::nullopt;
}

std::vector<std::string> LocalMLXTextModelSeries::variantModelIDs() const {
  std::vector<std::string> ids;
  ids.reserve(variants.size());
  for (const auto& v : variants) ids.push_back(v.manifest.modelID);
  return ids;
}

const LocalMLXTextModelSeriesVariant* LocalMLXTextModelSeries::defaultVariant() const {
  return variants.empty() ? nullptr : &variants.front();
}

const LocalMLXTextModelSeriesVariant* LocalMLXTextModelSeries::variant(const std::string& modelID) const {
  for (const auto& v : variants) {
    if (v.manifest.modelID == modelID) return &v;
  }
  return nullptr;
}

}  // namespace parlix
