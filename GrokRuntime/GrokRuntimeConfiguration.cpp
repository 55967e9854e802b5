// GrokRuntimeConfiguration: the isolated home and the Grok agent's launch data.
#include "GrokRuntime/GrokRuntimeConfiguration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "AgentRuntimeCore/AgentCLIDetection.h"
#include "AgentRuntimeCore/AgentRuntimeSupport.h"
#include "Platform/Paths/Paths.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void throwFileError(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Writes `text` to `path` through a private temporary file renamed over it.
void writeAtomically(const fs::path& path, const std::string& text) {
  std::string temporary = (path.parent_path() / ".config.toml.XXXXXX").string();
  const int fd = ::mkstemp(temporary.data());  // mode 0600
  if (fd < 0) throwFileError("cannot create file", path, errno);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      throwFileError("cannot write file", path, error);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    throwFileError("cannot replace file", path, error);
  }
}

}  // namespace

const std::vector<std::string>& GrokRuntimeConfiguration::trustedSignInDomains() {
  static const std::vector<std::string> domains{"x.ai", "grok.com"};
  return domains;
}

const std::string& GrokRuntimeConfiguration::isolatedConfig() {
  static const std::string text =
      "[auth]\n"
      "preferred_method = \"oidc\"\n"
      "disable_api_key_auth = true\n"
      "\n"
      "[cli]\n"
      "auto_update = false\n"
      "use_leader = false\n"
      "\n"
      "[features]\n"
      "support_permission = false\n"
      "telemetry = false\n"
      "codebase_indexing = false\n"
      "feedback = false\n"
      "managed_config = false\n"
      "lsp_tools = false\n"
      "tool_search = false\n"
      "web_fetch = false\n"
      "ask_user_question = false\n"
      "write_file = false\n"
      "backend_tools = false\n"
      "\n"
      "[managed_mcps]\n"
      "enabled = false\n"
      "gateway_tools_enabled = false\n"
      "\n"
      "[telemetry]\n"
      "trace_upload = false";
  return text;
}

fs::path GrokRuntimeConfiguration::defaultGrokHome() { return agentApplicationSupportFolder() / "grok-home"; }

void GrokRuntimeConfiguration::prepareFileSystem() const {
  platform::Paths::ensurePrivateDirectory(grokHome);
  platform::Paths::ensurePrivateDirectory(workspaceURL());
  writeAtomically(configFileURL(), isolatedConfig());
  fs::permissions(configFileURL(), fs::perms::owner_read | fs::perms::owner_write);
}

void GrokRuntimeConfiguration::scrubSessions() const {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(sessionsURL(), ec))) return;
  fs::remove_all(sessionsURL());
}

std::optional<std::string> GrokRuntimeConfiguration::normalizedReasoningEffort(
    const std::optional<std::string>& effort) {
  if (!effort) return std::nullopt;
  const std::string lower = UnicodeText::lowercased(*effort);
  if (lower == "none" || lower == "minimal" || lower == "low") return "low";
  if (lower == "medium") return "medium";
  if (lower == "high" || lower == "xhigh" || lower == "max" || lower == "ultra") return "high";
  return std::nullopt;
}

std::vector<std::string> GrokRuntimeConfiguration::makeArguments(
    const std::optional<std::string>& reasoningEffort) const {
  std::vector<std::string> arguments{"--no-auto-update", "--sandbox", "read-only", "--tools", "", "--no-memory",
                                     "--no-subagents", "--no-plan", "--disable-web-search", "--max-turns", "1"};
  if (const auto effort = normalizedReasoningEffort(reasoningEffort)) {
    arguments.push_back("--reasoning-effort");
    arguments.push_back(*effort);
  }
  arguments.insert(arguments.end(), {"agent", "--no-leader", "stdio"});
  return arguments;
}

std::map<std::string, std::string> GrokRuntimeConfiguration::makeEnvironment() const {
  return {
      {"PATH", agentToolSearchPath(toolDirectory)},
      {"HOME", grokHome.string()},
      {"GROK_HOME", grokHome.string()},
      {"TMPDIR", agentTemporaryFolder().string()},
      {"LANG", "en_US.UTF-8"},
      {"LC_ALL", "en_US.UTF-8"},
      {"RUST_LOG", "warn"},
      {"GROK_DISABLE_API_KEY_AUTH", "1"},
      {"GROK_DISABLE_AUTOUPDATER", "1"},
      {"GROK_MANAGED_MCPS_ENABLED", "0"},
      {"GROK_MANAGED_MCP_GATEWAY_TOOLS_ENABLED", "0"},
      {"GROK_SUBAGENTS", "0"},
  };
}

AgentProcessLaunchConfiguration GrokRuntimeConfiguration::makeLaunchConfiguration(
    const std::optional<std::string>& reasoningEffort) const {
  AgentProcessLaunchConfiguration launch;
  launch.binaryURL = binaryURL;
  launch.arguments = makeArguments(reasoningEffort);
  launch.environment = makeEnvironment();
  launch.currentDirectoryURL = workspaceURL();
  launch.privateDirectoryURL = grokHome;
  launch.logLabel = "Grok ACP";
  launch.stdinEOFGraceSeconds = 0.1;
  return launch;
}

}  // namespace parlix
