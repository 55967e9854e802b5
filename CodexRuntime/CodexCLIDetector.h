// CodexCLIDetector: finds the `codex` tool and checks its version.
#pragma once

#include <optional>
#include <string_view>

#include "AgentRuntimeCore/AgentCLIDetection.h"

namespace parlix {

using CodexCLIInstallation = AgentCLIInstallation;
using CodexCLIDetection = AgentCLIDetection;

// Any thread. Besides the common places it looks in bun's global bin folder first.
class CodexCLIDetector : public AgentCLIDetector {
 public:
  static constexpr std::string_view kMinimumVersion = "0.144.0";
  explicit CodexCLIDetector(asio::any_io_executor executor,
                            std::optional<AgentCLISearchLocations> locations = std::nullopt);
};

}  // namespace parlix
