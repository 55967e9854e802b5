// CodexCLIDetector: the Codex settings of the shared detection.
#include "CodexRuntime/CodexCLIDetector.h"

namespace parlix {
namespace {

AgentCLIDetector::Profile codexProfile() {
  AgentCLIDetector::Profile profile;
  profile.executableName = "codex";
  profile.minimumVersion = std::string(CodexCLIDetector::kMinimumVersion);
  profile.versionArguments = {"--version"};
  profile.vendorCandidates = [](const std::filesystem::path& home) {
    return std::vector<std::filesystem::path>{home / ".bun/bin/codex"};
  };
  profile.logger = &AppLogger::codexRuntime();
  profile.successText = "检测到 Codex CLI ";
  profile.tooLowText = "Codex CLI 版本过低（";
  return profile;
}

}  // namespace

CodexCLIDetector::CodexCLIDetector(asio::any_io_executor executor, std::optional<AgentCLISearchLocations> locations)
    : AgentCLIDetector(codexProfile(), std::move(executor), std::move(locations)) {}

}  // namespace parlix
