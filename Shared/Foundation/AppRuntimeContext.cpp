// AppRuntimeContext: test-host detection and scratch folders.
#include "Shared/Foundation/AppRuntimeContext.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>

#include "Platform/Paths/Paths.h"
#include "Platform/System/ProcessInfo.h"

extern char** environ;

// Defined by our test executables' main; absent (null) everywhere else.
extern "C" __attribute__((weak)) const char ParlixTestHostMarker;

namespace parlix {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kScratchPrefix = "ParlixTests-";

bool markerLoaded() { return &ParlixTestHostMarker != nullptr; }

// "<sign><digits>" up to the end or a '-', as a 32-bit process id.
std::optional<long> scratchPid(std::string_view rest) {
  const auto dash = rest.find('-', rest.empty() || rest[0] == '+' || rest[0] == '-' ? 1 : 0);
  const std::string number(rest.substr(0, dash));
  if (number.empty() || number == "+" || number == "-") return std::nullopt;
  std::size_t i = (number[0] == '+' || number[0] == '-') ? 1 : 0;
  for (; i < number.size(); ++i) {
    if (number[i] < '0' || number[i] > '9') return std::nullopt;
  }
  errno = 0;
  const long value = std::strtol(number.c_str(), nullptr, 10);
  if (errno != 0 || value > INT_MAX || value < INT_MIN) return std::nullopt;
  return value;
}

}  // namespace

AppRuntimeContext::AppRuntimeContext(std::map<std::string, std::string> env)
    : environment(std::move(env)), isXCTestCaseLoaded(markerLoaded()) {}

AppRuntimeContext AppRuntimeContext::current() {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    env.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return AppRuntimeContext(std::move(env));
}

bool AppRuntimeContext::isHostedByXCTest() const {
  for (const char* key : {"XCTestConfigurationFilePath", "XCTestBundlePath", "XCTestSessionIdentifier"}) {
    if (environment.count(key)) return true;
  }
  return isXCTestCaseLoaded;
}

void AppRuntimeContext::removeStaleScratchDirectories(const fs::path& parent) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(parent, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= kScratchPrefix.size() || name.compare(0, kScratchPrefix.size(), kScratchPrefix) != 0) continue;
    const auto pid = scratchPid(std::string_view(name).substr(kScratchPrefix.size()));
    if (!pid || *pid <= 0) continue;
    const bool ours = *pid == ::getpid();
    if (!ours && platform::ProcessInfo::processExists(static_cast<pid_t>(*pid))) continue;
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    fs::remove_all(entry.path(), ec);
  }
}

fs::path AppRuntimeContext::testScratchDirectory() {
  static std::once_flag once;
  static fs::path* scratch = nullptr;
  std::call_once(once, [] {
    const fs::path parent = platform::Paths::runtimeDir() / "scratch";
    try {
      platform::Paths::ensurePrivateDirectory(parent.parent_path());
      platform::Paths::ensurePrivateDirectory(parent);
    } catch (const fs::filesystem_error&) {
    }
    removeStaleScratchDirectories(parent);
    std::string pattern = (parent / (std::string(kScratchPrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      pattern = (parent / (std::string(kScratchPrefix) + std::to_string(::getpid()))).string();
    }
    scratch = new fs::path(pattern);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(*scratch, ec);
    });
  });
  return *scratch;
}

}  // namespace parlix
