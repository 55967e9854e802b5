// Segment suffixes and lenient engine resolution of result engine keys.
#include "Shared/Stream/ASREngineKeyNormalizer.h"

#include "Shared/ASR/EngineType.h"

namespace parlix {

std::string ASREngineKeyNormalizer::normalize(std::optional<std::string_view> key) {
  if (!key) return "unknown";
  const auto kept = key->substr(0, key->find("_segment"));
  if (const auto engine = EngineTypes::resolveIdentifier(kept)) return std::string(EngineTypes::rawValue(*engine));
  return std::string(kept);
}

}  // namespace parlix
