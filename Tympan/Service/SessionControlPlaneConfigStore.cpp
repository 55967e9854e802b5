// The process-wide map of stream configurations.
#include "Tympan/Service/SessionControlPlaneConfigStore.h"

#include <map>
#include <mutex>

#include "Shared/Text/UnicodeText.h"

namespace parlix {

namespace {

std::mutex gMutex;
std::map<std::string, SessionControlPlaneConfig>& configs() {
  static std::map<std::string, SessionControlPlaneConfig> map;
  return map;
}

}  // namespace

void SessionControlPlaneConfigStore::install(const SessionControlPlaneConfig& config, const std::string& streamId) {
  std::lock_guard lock(gMutex);
  configs().try_emplace(streamId, config);
}

void SessionControlPlaneConfigStore::remove(const std::string& streamId) {
  std::lock_guard lock(gMutex);
  configs().erase(streamId);
}

std::optional<SessionControlPlaneConfig> SessionControlPlaneConfigStore::config(const std::string& streamId) {
  std::lock_guard lock(gMutex);
  const auto it = configs().find(streamId);
  if (it == configs().end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> SessionControlPlaneConfigStore::configuredSonioxModel(const std::string& streamId) {
  const auto stored = config(streamId);
  if (!stored) return std::nullopt;
  const auto soniox = stored->engineConfigs.find(EngineType::soniox);
  if (soniox == stored->engineConfigs.end() || !soniox->second.modelId) return std::nullopt;
  const auto model = UnicodeText::trimmingWhitespaceAndNewlines(*soniox->second.modelId);
  if (model.empty()) return std::nullopt;
  return std::string(model);
}

}  // namespace parlix
