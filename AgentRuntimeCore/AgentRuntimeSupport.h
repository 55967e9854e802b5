// Small pieces both agent runtimes share: option normalising, whole-millisecond
// durations, the sign-in address parts they vet, and the executor of the shared managers.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Net/Url.h"
#include "Shared/Foundation/Asio.h"

namespace parlix {

// A reasoning effort or service tier as it is compared and sent: trimmed of white space
// and line ends, nothing when that leaves it empty.
std::optional<std::string> normalizedAgentOption(const std::optional<std::string>& value);

// The folders the tools' launch data name: the application's support folder (where the
// tools' private homes live) and a temporary folder of this user's own (mode 0700,
// made when missing) that serves as the tools' TMPDIR and empty working folder.
std::filesystem::path agentApplicationSupportFolder();
std::filesystem::path agentTemporaryFolder();

// Whole milliseconds since `start`, truncated toward zero, never negative.
int64_t elapsedMs(std::chrono::steady_clock::time_point start);

// A sign-in address as written: the parts the runtimes check before a browser opens it.
struct AgentAuthURL {
  std::string text;
  std::string scheme;        // as written, letter case kept
  std::string host;          // as written (percent-encoded form), letter case kept
  std::optional<uint16_t> port;
  bool hasUserInfo = false;  // a user name or password before the host
  std::vector<platform::UrlQueryItem> queryItems;

  // Nothing when the text is not an absolute URL with a host.
  static std::optional<AgentAuthURL> parse(std::string_view text);
};

// Opens a vetted sign-in address in the user's browser through xdg-open, without a shell.
// Throws ChildProcessError when xdg-open cannot be started.
void openInBrowser(asio::any_io_executor executor, const AgentAuthURL& url);

// The executor on which the shared runtime managers live. The application installs it
// once, before the first use of CodexRuntimeManager::shared() or GrokRuntimeManager::shared().
class AgentRuntimeExecutor {
 public:
  static void install(asio::any_io_executor executor);  // Any thread.
  // Any thread. Throws std::logic_error when nothing was installed.
  static asio::any_io_executor executor();
};

}  // namespace parlix
