// The process-wide API-key map.
#include "Tympan/Core/GlobalAPIKeys.h"

#include <mutex>

#include <fmt/format.h>

#include "Shared/Foundation/AppLogger.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

struct KeyStore {
  std::mutex mutex;
  std::map<std::string, std::string> keys;
};

KeyStore& store() {
  static KeyStore instance;
  return instance;
}

}  // namespace

void GlobalAPIKeys::setGlobalAPIKeys(std::map<std::string, std::string> keys) {
  const std::size_t count = keys.size();
  {
    std::lock_guard lock(store().mutex);
    store().keys = std::move(keys);
  }
  AppLogger::asr().info(fmt::format("已更新全局 API Key，数量: {}", count));
}

std::optional<std::string> GlobalAPIKeys::globalAPIKey(EngineType engine) {
  std::map<std::string, std::string> keys;
  {
    std::lock_guard lock(store().mutex);
    keys = store().keys;
  }
  for (const auto& alias : EngineTypes::apiKeyAliases(engine)) {
    const auto it = keys.find(alias);
    if (it == keys.end()) continue;
    const std::string_view key = UnicodeText::trimmingWhitespaceAndNewlines(it->second);
    if (!key.empty()) return std::string(key);
  }
  return std::nullopt;
}

}  // namespace parlix
