// GrokCLIDetector: finds the `grok` tool and checks its version.
#pragma once

#include <optional>
#include <string_view>

#include "AgentRuntimeCore/AgentCLIDetection.h"

namespace parlix {

using GrokCLIInstallation = AgentCLIInstallation;
using GrokCLIDetection = AgentCLIDetection;

// Any thread. The vendor's own install place (~/.grok/bin) comes first.
class GrokCLIDetector : public AgentCLIDetector {
 public:
  static constexpr std::string_view kMinimumVersion = "0.2.101";
  explicit GrokCLIDetector(asio::any_io_executor executor,
                           std::optional<AgentCLISearchLocations> locations = std::nullopt);
};

}  // namespace parlix
