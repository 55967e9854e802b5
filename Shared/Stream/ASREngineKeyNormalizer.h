// Turns the engine key of a recognition result (which may name a segment of an engine's
// output) into an engine identifier.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace parlix {

// Stateless; any thread.
struct ASREngineKeyNormalizer {
  // "unknown" for an absent key; the part before the first "_segment" resolved leniently
  // to an engine identifier, or returned unchanged when it names no engine.
  static std::string normalize(std::optional<std::string_view> key);
};

}  // namespace parlix
