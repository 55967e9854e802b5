// CodexRuntimeConfiguration: the Codex app server's command line and environment.
#include "CodexRuntime/CodexRuntimeConfiguration.h"

#include "AgentRuntimeCore/AgentCLIDetection.h"
#include "AgentRuntimeCore/AgentRuntimeSupport.h"
#include "Platform/Paths/Paths.h"

namespace parlix {

const std::vector<std::string>& CodexRuntimeConfiguration::enabledFeatures() {
  static const std::vector<std::string> features{"fast_mode"};
  return features;
}

const std::vector<std::string>& CodexRuntimeConfiguration::disabledFeatures() {
  static const std::vector<std::string> features{
      "apps", "browser_use", "code_mode", "code_mode_host", "codex_hooks", "computer_use",
      "connectors", "hooks", "image_generation", "in_app_browser", "js_repl", "memory_tool",
      "multi_agent", "multi_agent_v2", "plugin_hooks", "plugins", "request_permissions_tool", "search_tool",
      "shell_tool", "standalone_web_search", "tool_search", "unified_exec"};
  return features;
}

const std::vector<std::string>& CodexRuntimeConfiguration::configOverrides() {
  static const std::vector<std::string> overrides{
      R"(history.persistence="none")",
      "mcp_servers={}",
      R"(web_search="disabled")",
      "project_doc_max_bytes=0",
      "project_doc_fallback_filenames=[]",
      "skills.bundled.enabled=false",
      "skills.include_instructions=false",
      "include_apps_instructions=false",
      "include_collaboration_mode_instructions=false",
      "include_permissions_instructions=false",
      "analytics.enabled=false"};
  return overrides;
}

std::filesystem::path CodexRuntimeConfiguration::defaultCodexHome() {
  return agentApplicationSupportFolder() / "codex-home";
}

std::vector<std::string> CodexRuntimeConfiguration::makeArguments() const {
  std::vector<std::string> arguments{"app-server", "--listen", "stdio://", "--strict-config"};
  for (const auto& feature : enabledFeatures()) {
    arguments.push_back("--enable");
    arguments.push_back(feature);
  }
  for (const auto& feature : disabledFeatures()) {
    arguments.push_back("--disable");
    arguments.push_back(feature);
  }
  for (const auto& entry : configOverrides()) {
    arguments.push_back("-c");
    arguments.push_back(entry);
  }
  return arguments;
}

std::map<std::string, std::string> CodexRuntimeConfiguration::makeEnvironment() const {
  return {
      {"PATH", agentToolSearchPath(toolDirectory)},
      {"HOME", platform::Paths::home().string()},
      {"CODEX_HOME", codexHome.string()},
      {"TMPDIR", agentTemporaryFolder().string()},
      {"LANG", "en_US.UTF-8"},
      {"LC_ALL", "en_US.UTF-8"},
      {"RUST_LOG", "warn"},
  };
}

AgentProcessLaunchConfiguration CodexRuntimeConfiguration::makeLaunchConfiguration() const {
  AgentProcessLaunchConfiguration launch;
  launch.binaryURL = binaryURL;
  launch.arguments = makeArguments();
  launch.environment = makeEnvironment();
  launch.currentDirectoryURL = agentTemporaryFolder();
  launch.privateDirectoryURL = codexHome;
  launch.logLabel = "Codex app-server";
  launch.stdinEOFGraceSeconds = 2.0;
  return launch;
}

}  // namespace parlix
