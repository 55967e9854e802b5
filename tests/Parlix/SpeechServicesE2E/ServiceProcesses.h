// The real services in the app's multi-process tests: the test seams they honour, audio
// their test engine turns into words, and making sure none outlives its test.
#pragma once

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Defaults/UserDefaults.h"
#include "Platform/System/ProcessInfo.h"
#include "Shared/Protocols/ServiceNames.h"
#include "Shared/Protocols/TympanProtocol.h"
#include "tools/Support/AnswerOf.h"
#include "tests/Support/TestSupport.h"

namespace parlix::test {

// The settings every launched service inherits; only test builds honour them. `appName`
// is this test executable, which the services then treat as the app.
inline void useTestServices(const std::string& appName) {
  ::setenv("PARLIX_TEST_APP_EXECUTABLE", appName.c_str(), 1);
  ::setenv("PARLIX_TEST_TYMPAN_ENGINES", R"({"deepgram":{}})", 1);
  ::setenv("PARLIX_TEST_TYMPAN_TIMING",
           R"({"idleTickMs":100,"idleTimeoutMs":800,"runtimeShutdownGraceMs":200,"abandonedStreamGraceMs":200})", 1);
  ::setenv("PARLIX_TEST_NEXILO_GRACE_SECONDS", "0.5", 1);
  for (auto domain : {kNexiloName, kTympanName}) {
    platform::UserDefaults(std::string(domain)).set("logging.sample.forceAll", true);
  }
}

// `count` chunks of 100 ms of 16 kHz audio, each with its own bytes, none silent.
inline std::vector<std::vector<uint8_t>> speechChunks(std::size_t count) {
  std::vector<std::vector<uint8_t>> chunks;
  uint32_t state = 12345;
  for (std::size_t c = 0; c < count; ++c) {
    std::vector<uint8_t> chunk(3200);
    for (auto& byte : chunk) {
      state = state * 1103515245u + 12345u;
      byte = static_cast<uint8_t>(state >> 16);
    }
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

// The service processes a test saw. Any thread.
class ServiceProcesses {
 public:
  void track(std::optional<pid_t> pid) {
    if (pid) pids_.push_back(*pid);
  }

  // Tympan's process, asked over a connection of its own (which starts it when needed).
  static std::optional<pid_t> tympanPid() {
    TympanProxy tympan(connectToService(kTympanName));
    auto status = answerOf<std::optional<Data>>([&](Reply<std::optional<Data>> r) { tympan.getStatusWithReply(std::move(r)); });
    std::optional<pid_t> pid;
    if (status.answered && !status.error) pid = tympan.connection()->peerPid();
    tympan.connection()->invalidate();
    return pid;
  }

  // SIGKILL, then waits until the process is gone.
  static bool kill(pid_t pid) {
    if (::kill(pid, SIGKILL) != 0) return false;
    return eventually([pid] { return !platform::ProcessInfo::processExists(pid); }, std::chrono::seconds(5));
  }

  // Once idle the services leave by themselves; one that does not is stopped.
  void stopAll() {
    for (pid_t pid : pids_) {
      if (eventually([pid] { return !platform::ProcessInfo::processExists(pid); }, std::chrono::seconds(8))) continue;
      ::kill(pid, SIGTERM);
    }
    pids_.clear();
  }

 private:
  std::vector<pid_t> pids_;
};

}  // namespace parlix::test
