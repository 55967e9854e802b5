// Finding a coding-agent command-line tool on the machine: the candidate places, the
// version probe in a clean environment, and the comparison with a minimum version.
// CodexCLIDetector and GrokCLIDetector are this algorithm with their own settings.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/Asio.h"

namespace parlix {

// A usable tool. A value; any thread.
struct AgentCLIInstallation {
  std::filesystem::path binaryURL;  // symbolic links resolved; the path that is launched
  std::string version;              // as read from the tool, three numbers ("0.144.0")
  // The folder where the tool was found before links were resolved. The tool's own
  // helpers (a script interpreter beside it) are looked up there first.
  std::filesystem::path toolDirectory;
  bool operator==(const AgentCLIInstallation&) const = default;
};

// The outcome of one detection. A value; any thread.
struct AgentCLIDetection {
  enum class Kind { installed, versionTooLow, notInstalled };
  Kind kind = Kind::notInstalled;
  AgentCLIInstallation installation;  // installed
  std::string found;                  // versionTooLow: the first candidate's version
  std::string minimum;                // versionTooLow
  std::filesystem::path binaryURL;    // versionTooLow: that candidate, resolved

  static AgentCLIDetection installed(AgentCLIInstallation installation) {
    return {Kind::installed, std::move(installation), {}, {}, {}};
  }
  static AgentCLIDetection versionTooLow(std::string found, std::string minimum, std::filesystem::path binaryURL) {
    return {Kind::versionTooLow, {}, std::move(found), std::move(minimum), std::move(binaryURL)};
  }
  static AgentCLIDetection notInstalled() { return {}; }
  bool operator==(const AgentCLIDetection&) const = default;
};

// Where tools are looked for. A value; any thread.
struct AgentCLISearchLocations {
  std::filesystem::path home;
  std::vector<std::filesystem::path> pathEntries;            // the user's PATH, in order
  std::optional<std::filesystem::path> npmGlobalPrefix;      // what `npm prefix -g` names

  // The current user's: $HOME (else the password database), $PATH, and the prefix that
  // npm reports (run without a shell, bounded to 5 seconds; none when npm is missing).
  static awaitable<AgentCLISearchLocations> current(asio::any_io_executor executor);
};

// The fixed PATH tail of every tool process we start, after the tool's own folder.
inline constexpr std::string_view kAgentToolSystemPath = "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
// The PATH of a tool process found in `toolDirectory`.
std::string agentToolSearchPath(const std::filesystem::path& toolDirectory);

// Stateless between calls: every detect() looks at the folders and probes again.
// Any thread; probes run as child processes watched on the given executor.
class AgentCLIDetector {
 public:
  struct Profile {
    std::string executableName;                              // "codex", "grok"
    std::string minimumVersion;
    std::vector<std::string> versionArguments;
    std::map<std::string, std::string> extraProbeEnvironment;
    // Vendor install places tried before the common ones, for a home folder.
    std::function<std::vector<std::filesystem::path>(const std::filesystem::path& home)> vendorCandidates;
    const AppLogger* logger = nullptr;
    std::string successText;                // + version, at info level
    std::optional<std::string> tooLowText;  // when set: + found + " < " + minimum + "），选项不提供"
  };

  static constexpr double kProbeTimeoutSeconds = 5.0;

  // Without `locations`, each detection asks AgentCLISearchLocations::current().
  AgentCLIDetector(Profile profile, asio::any_io_executor executor,
                   std::optional<AgentCLISearchLocations> locations = std::nullopt);

  const std::string& minimumVersion() const { return profile_.minimumVersion; }

  // In order: vendor places, each PATH folder, ~/.local/bin, the npm prefix's bin,
  // every ~/.nvm/versions/node item (descending by path text) with bin, /usr/local/bin,
  // /usr/bin. A place named twice is tried once.
  std::vector<std::filesystem::path> candidateBinaryURLs(const AgentCLISearchLocations& locations) const;
  awaitable<AgentCLIDetection> detect() const;

  // The version the tool printed, or nothing.
  awaitable<std::optional<std::string>> probeVersion(std::filesystem::path binaryURL,
                                                     std::filesystem::path toolDirectory) const;
  // The first three-number dotted version in the trimmed text.
  static std::optional<std::string> parseVersion(std::string_view output);
  // Numeric per component; a piece that is not a whole number counts as 0; missing
  // components count as 0, so 1.0 equals 1.0.0.
  static bool versionMeetsMinimum(std::string_view found, std::string_view minimum);

 private:
  Profile profile_;
  asio::any_io_executor executor_;
  std::optional<AgentCLISearchLocations> locations_;
};

}  // namespace parlix
