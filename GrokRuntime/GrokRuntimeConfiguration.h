// GrokRuntimeConfiguration: the isolated home, configuration file, command line and
// environment with which the Grok tool runs as an agent over the Agent Client Protocol.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AgentRuntimeCore/AgentTransporting.h"

namespace parlix {

// A value; any thread.
struct GrokRuntimeConfiguration {
  std::filesystem::path binaryURL;  // the grok executable, as detected
  std::filesystem::path grokHome;   // the isolated home: the child's HOME
  // Where the tool was found; it leads the child's PATH. Empty: the system folders only.
  std::filesystem::path toolDirectory;

  // The vendor's domain, after which its protocol extensions are named.
  static constexpr std::string_view kVendorDomain = "x.ai";
  // The method id under which the tool offers its browser sign-in (the web host, bare).
  static constexpr std::string_view kBrowserSignInMethodID = "grok.com";
  // A sign-in address must be on one of these domains or below one.
  static const std::vector<std::string>& trustedSignInDomains();

  std::filesystem::path workspaceURL() const { return grokHome / "workspace"; }
  std::filesystem::path sessionsURL() const { return grokHome / "sessions"; }
  std::filesystem::path authFileURL() const { return grokHome / "auth.json"; }
  std::filesystem::path configFileURL() const { return grokHome / "config.toml"; }

  // The configuration file's fixed text (448 bytes).
  static const std::string& isolatedConfig();
  // <application support>/grok-home; not created here.
  static std::filesystem::path defaultGrokHome();

  // Makes the home and workspace (0700) and writes the configuration file afresh (0600,
  // atomically). Leaves every other file alone. Throws std::filesystem::filesystem_error.
  void prepareFileSystem() const;
  // Removes the stored conversations. Throws std::filesystem::filesystem_error.
  void scrubSessions() const;

  // The tool's own effort names: none/minimal/low → low, medium, high/xhigh/max/ultra →
  // high (any letter case); anything else → none.
  static std::optional<std::string> normalizedReasoningEffort(const std::optional<std::string>& effort);
  // 14 arguments, 16 with an effort; the agent sub-command comes last.
  std::vector<std::string> makeArguments(const std::optional<std::string>& reasoningEffort) const;
  // Exactly twelve variables; HOME is the isolated home.
  std::map<std::string, std::string> makeEnvironment() const;
  AgentProcessLaunchConfiguration makeLaunchConfiguration(const std::optional<std::string>& reasoningEffort) const;
};

}  // namespace parlix
