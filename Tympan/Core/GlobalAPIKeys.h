// The process-wide API keys the app installed last, the fallback source of keys for the
// cloud engines.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "Shared/ASR/EngineType.h"

namespace parlix {

// One map for the whole speech service, guarded by a mutex; readers work on a copy.
// Any thread. Keys are never logged, only their number.
struct GlobalAPIKeys {
  // Replaces the whole map (key name to key).
  static void setGlobalAPIKeys(std::map<std::string, std::string> keys);
  // The first non-blank value, trimmed, under the engine's API-key aliases in order.
  static std::optional<std::string> globalAPIKey(EngineType engine);
};

}  // namespace parlix
