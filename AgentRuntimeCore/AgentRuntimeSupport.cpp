// Shared pieces of the agent runtimes: options, durations, sign-in addresses, executor.
#include "AgentRuntimeCore/AgentRuntimeSupport.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "AgentRuntimeCore/ChildProcess.h"
#include "Platform/Paths/Paths.h"
#include "Shared/Text/UnicodeText.h"

extern char** environ;

namespace parlix {

std::optional<std::string> normalizedAgentOption(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const auto trimmed = UnicodeText::trimmingWhitespaceAndNewlines(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::filesystem::path agentApplicationSupportFolder() { return platform::Paths::dataHome(); }

std::filesystem::path agentTemporaryFolder() {
  const auto folder = platform::Paths::cacheHome() / "agent-tmp";
  try {
    platform::Paths::ensurePrivateDirectory(folder);
  } catch (const std::filesystem::filesystem_error&) {
    // The tool reports its own error when it cannot use the folder.
  }
  return folder;
}

int64_t elapsedMs(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

std::optional<AgentAuthURL> AgentAuthURL::parse(std::string_view text) {
  const auto parsed = platform::Url::parse(text);
  if (!parsed) return std::nullopt;
  AgentAuthURL url;
  url.text = std::string(text);
  const auto schemeEnd = text.find("://");
  url.scheme = std::string(text.substr(0, schemeEnd));
  std::string_view authority = text.substr(schemeEnd + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    url.hasUserInfo = true;
    authority.remove_prefix(at + 1);
  }
  url.port = parsed->port();
  if (url.port || authority.ends_with(":")) authority = authority.substr(0, authority.rfind(':'));
  url.host = std::string(authority);
  url.queryItems = parsed->queryItems().value_or(std::vector<platform::UrlQueryItem>{});
  return url;
}

void openInBrowser(asio::any_io_executor executor, const AgentAuthURL& url) {
  ChildProcess::Spec spec;
  const char* path = std::getenv("PATH");
  std::string_view entries = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (spec.executable.empty() && !entries.empty()) {
    const auto colon = entries.find(':');
    const std::filesystem::path candidate = std::filesystem::path(entries.substr(0, colon)) / "xdg-open";
    if (candidate.is_absolute() && ::access(candidate.c_str(), X_OK) == 0) spec.executable = candidate;
    entries = colon == std::string_view::npos ? std::string_view() : entries.substr(colon + 1);
  }
  if (spec.executable.empty()) throw ChildProcessError("xdg-open not found");
  spec.arguments = {url.text};
  // The opener needs the desktop session's environment to reach the user's browser.
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view pair(*entry);
    const auto eq = pair.find('=');
    if (eq != std::string_view::npos && eq > 0) spec.environment.emplace(pair.substr(0, eq), pair.substr(eq + 1));
  }
  ChildProcess::spawn(std::move(executor), spec);
}

namespace {
std::mutex gExecutorMutex;
std::optional<asio::any_io_executor> gExecutor;
}  // namespace

void AgentRuntimeExecutor::install(asio::any_io_executor executor) {
  std::lock_guard lock(gExecutorMutex);
  gExecutor = std::move(executor);
}

asio::any_io_executor AgentRuntimeExecutor::executor() {
  std::lock_guard lock(gExecutorMutex);
  if (!gExecutor) throw std::logic_error("AgentRuntimeExecutor: no executor installed");
  return *gExecutor;
}

}  // namespace parlix
