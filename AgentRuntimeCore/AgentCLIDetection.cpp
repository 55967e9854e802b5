// Agent tool detection: candidate places, bounded version probes and version comparison.
#include "AgentRuntimeCore/AgentCLIDetection.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <set>

#include "AgentRuntimeCore/ChildProcess.h"
#include "Platform/Paths/Paths.h"
#include "Shared/Foundation/Seconds.h"
#include "Shared/Text/RegexHelpers.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kOutputLimitBytes = 64 * 1024;
constexpr double kKillAfterTerminateSeconds = 2.0;

bool isExecutableFile(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A probe that outlived its time was asked to terminate; it is killed if it does not.
void killIfStillRunning(asio::any_io_executor executor, std::shared_ptr<ChildProcess> child) {
  auto timer = std::make_shared<asio::steady_timer>(executor, durationFromSeconds(kKillAfterTerminateSeconds));
  timer->async_wait([timer, child](boost::system::error_code ec) {
    if (!ec && !child->hasExited()) child->signal(SIGKILL);
  });
}

// Runs a short program with standard output on a pipe and everything else on the null
// device; its exit status and output, or nothing when it could not start or ran longer
// than `seconds` (it is then asked to terminate).
awaitable<std::optional<std::pair<int, std::string>>> runBounded(asio::any_io_executor executor,
                                                                  ChildProcess::Spec spec, double seconds) {
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) co_return std::nullopt;
  platform::UniqueFd readEnd(output[0]);
  platform::UniqueFd writeEnd(output[1]);
  spec.standardOutput = writeEnd.get();
  std::shared_ptr<ChildProcess> child;
  try {
    child = ChildProcess::spawn(executor, spec);
  } catch (const ChildProcessError&) {
    co_return std::nullopt;
  }
  writeEnd.reset();
  const auto status = co_await child->exitStatus(seconds);
  if (!status) {
    child->signal(SIGTERM);
    killIfStillRunning(executor, child);
    co_return std::nullopt;
  }
  // What the program wrote before it ended is in the pipe; a descendant that kept the
  // pipe open is not waited for.
  ::fcntl(readEnd.get(), F_SETFL, ::fcntl(readEnd.get(), F_GETFL) | O_NONBLOCK);
  std::string text;
  char chunk[4096];
  while (text.size() < kOutputLimitBytes) {
    const ssize_t n = ::read(readEnd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  co_return std::make_pair(*status, std::move(text));
}

std::vector<fs::path> splitPath(const char* value) {
  std::vector<fs::path> entries;
  if (!value) return entries;
  std::string_view rest(value);
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') entries.emplace_back(entry);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return entries;
}

awaitable<std::optional<fs::path>> askNpmGlobalPrefix(asio::any_io_executor executor, std::vector<fs::path> pathEntries,
                                                   fs::path home) {
  std::optional<fs::path> npm;
  for (const auto& entry : pathEntries) {
    if (isExecutableFile(entry / "npm")) {
      npm = entry / "npm";
      break;
    }
  }
  if (!npm) co_return std::nullopt;
  ChildProcess::Spec spec;
  spec.executable = *npm;
  spec.arguments = {"prefix", "-g"};
  std::string path;
  for (const auto& entry : pathEntries) path += (path.empty() ? "" : ":") + entry.string();
  spec.environment = {{"PATH", path}, {"HOME", home.string()}, {"LANG", "en_US.UTF-8"}};
  // npm reads its prefix from these when the user set it that way.
  for (const char* key : {"NPM_CONFIG_PREFIX", "npm_config_prefix"}) {
    if (const char* value = std::getenv(key)) spec.environment[key] = value;
  }
  const auto result = co_await runBounded(executor, spec, AgentCLIDetector::kProbeTimeoutSeconds);
  if (!result || result->first != 0 || !UnicodeText::isValidUtf8(result->second)) co_return std::nullopt;
  const fs::path prefix(std::string(UnicodeText::trimmingWhitespaceAndNewlines(result->second)));
  if (!prefix.is_absolute()) co_return std::nullopt;
  co_return prefix;
}

}  // namespace

std::string agentToolSearchPath(const fs::path& toolDirectory) {
  if (toolDirectory.empty()) return std::string(kAgentToolSystemPath);
  return toolDirectory.string() + ":" + std::string(kAgentToolSystemPath);
}

awaitable<AgentCLISearchLocations> AgentCLISearchLocations::current(asio::any_io_executor executor) {
  AgentCLISearchLocations locations;
  locations.home = platform::Paths::home();
  locations.pathEntries = splitPath(std::getenv("PATH"));
  locations.npmGlobalPrefix = co_await askNpmGlobalPrefix(executor, locations.pathEntries, locations.home);
  co_return locations;
}

AgentCLIDetector::AgentCLIDetector(Profile profile, asio::any_io_executor executor,
                                   std::optional<AgentCLISearchLocations> locations)
    : profile_(std::move(profile)), executor_(std::move(executor)), locations_(std::move(locations)) {}

std::vector<fs::path> AgentCLIDetector::candidateBinaryURLs(const AgentCLISearchLocations& locations) const {
  const std::string& name = profile_.executableName;
  std::vector<fs::path> candidates;
  if (profile_.vendorCandidates) candidates = profile_.vendorCandidates(locations.home);
  for (const auto& entry : locations.pathEntries) candidates.push_back(entry / name);
  candidates.push_back(locations.home / ".local/bin" / name);
  if (locations.npmGlobalPrefix) candidates.push_back(*locations.npmGlobalPrefix / "bin" / name);
  std::error_code ec;
  std::vector<std::string> nodeVersions;
  for (fs::directory_iterator it(locations.home / ".nvm/versions/node", ec), end; !ec && it != end; it.increment(ec)) {
    nodeVersions.push_back(it->path().string());
  }
  std::sort(nodeVersions.begin(), nodeVersions.end(), std::greater<>());
  for (const auto& item : nodeVersions) candidates.push_back(fs::path(item) / "bin" / name);
  candidates.push_back(fs::path("/usr/local/bin") / name);
  candidates.push_back(fs::path("/usr/bin") / name);

  std::set<fs::path> seen;
  std::erase_if(candidates, [&seen](const fs::path& candidate) { return !seen.insert(candidate).second; });
  return candidates;
}

awaitable<std::optional<std::string>> AgentCLIDetector::probeVersion(fs::path binaryURL, fs::path toolDirectory) const {
  ChildProcess::Spec spec;
  spec.executable = binaryURL;
  spec.arguments = profile_.versionArguments;
  spec.environment = {{"PATH", agentToolSearchPath(toolDirectory)}, {"LANG", "en_US.UTF-8"}, {"LC_ALL", "en_US.UTF-8"}};
  for (const auto& [key, value] : profile_.extraProbeEnvironment) spec.environment[key] = value;
  const auto result = co_await runBounded(executor_, spec, kProbeTimeoutSeconds);
  if (!result || result->first != 0 || !UnicodeText::isValidUtf8(result->second)) co_return std::nullopt;
  co_return parseVersion(result->second);
}

std::optional<std::string> AgentCLIDetector::parseVersion(std::string_view output) {
  static const auto regex = RegularExpression::make(R"(\d+\.\d+\.\d+)");
  const auto found = RegexHelpers::matches(regex, UnicodeText::trimmingWhitespaceAndNewlines(output));
  if (found.empty()) return std::nullopt;
  return found.front();
}

bool AgentCLIDetector::versionMeetsMinimum(std::string_view found, std::string_view minimum) {
  const auto pieces = [](std::string_view version) {
    std::vector<int64_t> numbers;
    while (!version.empty()) {
      const auto dot = version.find('.');
      const std::string_view piece = version.substr(0, dot);
      if (!piece.empty()) {
        int64_t value = 0;
        const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        numbers.push_back(ec == std::errc() && end == piece.data() + piece.size() ? value : 0);
      }
      if (dot == std::string_view::npos) break;
      version.remove_prefix(dot + 1);
    }
    return numbers;
  };
  const auto a = pieces(found);
  const auto b = pieces(minimum);
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const int64_t x = i < a.size() ? a[i] : 0;
    const int64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return true;
}

awaitable<AgentCLIDetection> AgentCLIDetector::detect() const {
  AgentCLISearchLocations locations;
  if (locations_) {
    locations = *locations_;
  } else {
    locations = co_await AgentCLISearchLocations::current(executor_);
  }
  const AppLogger& logger = profile_.logger ? *profile_.logger : AppLogger::app();
  std::optional<AgentCLIDetection> tooLow;
  for (const auto& candidate : candidateBinaryURLs(locations)) {
    std::error_code ec;
    const fs::path resolved = fs::canonical(candidate, ec);
    if (ec || !isExecutableFile(resolved)) continue;
    const auto version = co_await probeVersion(resolved, candidate.parent_path());
    if (!version) {
      logger.warning("候选二进制无法读取版本，跳过: " + resolved.filename().string());
      continue;
    }
    if (versionMeetsMinimum(*version, profile_.minimumVersion)) {
      logger.info(profile_.successText + *version);
      co_return AgentCLIDetection::installed({resolved, *version, candidate.parent_path()});
    }
    if (!tooLow) tooLow = AgentCLIDetection::versionTooLow(*version, profile_.minimumVersion, resolved);
  }
  if (!tooLow) co_return AgentCLIDetection::notInstalled();
  if (profile_.tooLowText) {
    logger.info(*profile_.tooLowText + tooLow->found + " < " + tooLow->minimum + "），选项不提供");
  }
  co_return *tooLow;
}

}  // namespace parlix
