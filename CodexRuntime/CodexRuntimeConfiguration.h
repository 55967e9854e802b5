// CodexRuntimeConfiguration: the command line, environment and launch data with which the
// Codex tool runs as an app server in a private home, its agent features switched off.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "AgentRuntimeCore/AgentTransporting.h"

namespace parlix {

// A value; any thread. Building launch data never fails and reads the folders afresh.
struct CodexRuntimeConfiguration {
  std::filesystem::path binaryURL;  // the codex executable, as detected
  std::filesystem::path codexHome;  // the private Codex home folder
  // Where the tool was found; it leads the child's PATH so that the tool's own
  // interpreter beside it is found. Empty: the system folders only.
  std::filesystem::path toolDirectory;

  // The vendor's sign-in host that a login address must name exactly.
  static constexpr std::string_view kSignInHost = "auth.openai.com";

  static const std::vector<std::string>& enabledFeatures();
  static const std::vector<std::string>& disabledFeatures();
  static const std::vector<std::string>& configOverrides();

  // <application support>/codex-home; not created here.
  static std::filesystem::path defaultCodexHome();

  // app-server over stdio with strict configuration, features and overrides: 72 arguments.
  std::vector<std::string> makeArguments() const;
  // Exactly PATH, HOME (the user's), CODEX_HOME, TMPDIR, LANG, LC_ALL and RUST_LOG.
  std::map<std::string, std::string> makeEnvironment() const;
  AgentProcessLaunchConfiguration makeLaunchConfiguration() const;
};

}  // namespace parlix
