// Whether the recognition side of a stream starts before the first audio arrives.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace parlix {

struct StartStreamReq;

// Stateless; any thread.
struct OrchestratorBootstrapPolicy {
  // False only when the stream uses the platform recogniser alone: the selected engines
  // (when given and not empty) all resolve to appleSpeech, or, without a list, the hint
  // resolves to it. An identifier that does not resolve means start eagerly.
  static bool shouldEagerBootstrapASRSession(const std::optional<std::string>& engineHint,
                                             const std::optional<std::vector<std::string>>& selectedEngines);
  // The request's engine hint and selected engines.
  static bool shouldEagerBootstrapASRSession(const StartStreamReq& request);
};

}  // namespace parlix
