// The eager-start decision of a stream.
#include "Shared/Stream/OrchestratorBootstrapPolicy.h"

#include <set>

#include "Shared/ASR/EngineType.h"
#include "Shared/Wire/StartStreamReq.h"

namespace parlix {

bool OrchestratorBootstrapPolicy::shouldEagerBootstrapASRSession(
    const std::optional<std::string>& engineHint, const std::optional<std::vector<std::string>>& selectedEngines) {
  if (selectedEngines && !selectedEngines->empty()) {
    std::set<EngineType> engines;
    for (const auto& identifier : *selectedEngines) {
      const auto engine = EngineTypes::resolveIdentifier(identifier);
      if (!engine) return true;
      engines.insert(*engine);
    }
    return engines != std::set<EngineType>{EngineType::appleSpeech};
  }
  std::optional<std::string_view> hint;
  if (engineHint) hint = *engineHint;
  return EngineTypes::resolveIdentifier(hint) != EngineType::appleSpeech;
}

bool OrchestratorBootstrapPolicy::shouldEagerBootstrapASRSession(const StartStreamReq& request) {
  return shouldEagerBootstrapASRSession(request.engineHint, request.selectedEngines);
}

}  // namespace parlix
