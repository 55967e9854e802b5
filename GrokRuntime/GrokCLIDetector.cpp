// GrokCLIDetector: the Grok settings of the shared detection.
#include "GrokRuntime/GrokCLIDetector.h"

namespace parlix {
namespace {

AgentCLIDetector::Profile grokProfile() {
  AgentCLIDetector::Profile profile;
  profile.executableName = "grok";
  profile.minimumVersion = std::string(GrokCLIDetector::kMinimumVersion);
  profile.versionArguments = {"--no-auto-update", "--version"};
  profile.extraProbeEnvironment = {{"GROK_DISABLE_AUTOUPDATER", "1"}};
  profile.vendorCandidates = [](const std::filesystem::path& home) {
    return std::vector<std::filesystem::path>{home / ".grok/bin/grok"};
  };
  profile.logger = &AppLogger::grokRuntime();
  profile.successText = "检测到 Grok Build CLI ";
  return profile;
}

}  // namespace

GrokCLIDetector::GrokCLIDetector(asio::any_io_executor executor, std::optional<AgentCLISearchLocations> locations)
    : AgentCLIDetector(grokProfile(), std::move(executor), std::move(locations)) {}

}  // namespace parlix
