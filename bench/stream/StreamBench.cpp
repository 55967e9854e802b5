// bench_stream: per-chunk latency of a 60-second dictation stream pushed in 100 ms chunks
// through the orchestrator Nexilo and the speech service Tympan (its deterministic test
// engine), both running as their own executables; beside it, in the same run and over
// the same connection, the raw round trip of a 3200-byte message to Nexilo that nothing
// is forwarded for (testData), and the same chunks sent to Tympan directly, which shows
// how much of the path lies beyond Nexilo.
//
// Run without arguments. The services are this build's bin/Nexilo and bin/Tympan, started
// as children in a private home that is removed at the end.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/IPC/ServiceLauncher.h"
#include "Platform/IPC/ServiceLocation.h"
#include "Shared/Protocols/OrchestratorProtocol.h"
#include "Shared/Protocols/ServiceNames.h"
#include "Shared/Protocols/TympanProtocol.h"
#include "tools/Support/AppClient.h"

namespace parlix {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunkBytes = 3200;  // 100 ms of 16 kHz 16-bit mono
constexpr int kStreamChunks = 600;         // 60 s
constexpr int kBaselineCalls = 3000;
constexpr int kWarmup = 300;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_stream: %s\n", what.c_str());
  std::exit(1);
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// Sends one call and sleeps on this thread until its reply: the wait of an app thread.
template <class... T, class F>
std::optional<ErrorObject> callAndWait(F send) {
  std::atomic<int> state{0};
  std::optional<ErrorObject> failure;
  send(Reply<T...>([&](T..., std::optional<ErrorObject> error) {
    failure = std::move(error);
    state.store(1, std::memory_order_release);
    state.notify_one();
  }));
  state.wait(0, std::memory_order_acquire);
  return failure;
}

// A private home for the services: sockets, settings and logs go there.
fs::path makePrivateHome() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/parlix-bench-XXXXXX";
  if (!::mkdtemp(pattern.data())) fail("cannot make a private home");
  const fs::path home = pattern;
  const std::pair<const char*, const char*> dirs[] = {
      {"HOME", "home"}, {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"},
      {"XDG_STATE_HOME", "state"}, {"XDG_CACHE_HOME", "cache"}, {"XDG_RUNTIME_DIR", "run"}};
  for (const auto& [name, sub] : dirs) {
    fs::create_directories(home / sub);
    fs::permissions(home / sub, fs::perms::owner_all);
    ::setenv(name, (home / sub).c_str(), 1);
  }
  return home;
}

bool isListening(std::string_view serviceName) {
  int error = 0;
  return platform::ServiceLauncher::tryConnect(platform::ServiceLocation::socketPath(serviceName), error).isValid();
}

pid_t startService(const fs::path& executable, std::string_view serviceName, const fs::path& home) {
  const pid_t pid = platform::ServiceLauncher::spawn(executable, {}, home / (std::string(serviceName) + ".stderr"));
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!isListening(serviceName)) {
    if (Clock::now() > deadline) fail("service did not start: " + executable.string());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pid;
}

void stopService(pid_t pid) {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (::waitpid(pid, nullptr, WNOHANG) != pid) {
    if (Clock::now() > deadline) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int run(const fs::path& self) {
  const fs::path bin = self.parent_path().parent_path() / "bin";
  const fs::path home = makePrivateHome();
  // Test-build switches of the services: the test engine, quick idle exits, and this
  // program counted as the app (its folder trusted, its endpoint registration allowed).
  ::setenv("XCTestSessionIdentifier", "bench_stream", 1);
  ::setenv("PARLIX_TEST_SERVICE_DIR", self.parent_path().c_str(), 1);
  ::setenv("PARLIX_TEST_APP_EXECUTABLE", self.filename().c_str(), 1);
  ::setenv("PARLIX_TEST_TYMPAN_ENGINES", R"({"deepgram":{}})", 1);
  ::setenv("PARLIX_TEST_TYMPAN_TIMING", R"({"idleTickMs":100,"idleTimeoutMs":500})", 1);
  ::setenv("PARLIX_TEST_NEXILO_GRACE_SECONDS", "0.2", 1);

  const pid_t tympanPid = startService(bin / "Tympan", kTympanName, home);
  const pid_t nexiloPid = startService(bin / "Nexilo", kNexiloName, home);
  {
    test::AppClient app;
    try {
      app.registerTympanEndpoint();
    } catch (const std::exception& e) {
      fail(std::string("Tympan's endpoint could not be registered in Nexilo: ") + e.what());
    }
    OrchestratorProxy& nexilo = app.nexilo();

    const Data probe(kChunkBytes, 1);
    auto roundTrip = [&] {
      const auto t0 = Clock::now();
      if (callAndWait<std::int64_t>([&](Reply<std::int64_t> r) { nexilo.testData(probe, std::move(r)); })) {
        fail("testData failed");
      }
      return micros(Clock::now() - t0);
    };
    for (int i = 0; i < kWarmup; ++i) roundTrip();

    const std::string request = nlohmann::json{{"stream_id", "bench-stream-0001"},
                                               {"sample_rate", 16000},
                                               {"selected_engines", {"deepgram"}},
                                               {"engine_configs", {{"deepgram", {{"apiKey", "bench"}}}}}}
                                    .dump();
    if (auto error = callAndWait<>([&](Reply<> r) { nexilo.startStream(dataFrom(request), std::move(r)); })) {
      fail("startStream: " + error->localizedDescription);
    }
    std::mt19937 noise(7);
    std::vector<Data> chunks(kStreamChunks, Data(kChunkBytes));
    for (auto& chunk : chunks) {
      for (auto& byte : chunk) byte = static_cast<std::uint8_t>(noise());
    }

    // The stream and the baseline alternate in blocks, so machine load falls on both alike.
    // The speech service alone, called directly as the app can: the share of the path
    // that lies beyond Nexilo.
    TympanProxy tympan(connectToService(kTympanName));
    if (auto error = callAndWait<>([&](Reply<> r) {
          tympan.startSessionWithStreamId("bench-direct-0001", 16000, std::nullopt,
                                          std::vector<std::string>{"deepgram"}, std::nullopt, std::nullopt,
                                          std::nullopt, std::nullopt, std::move(r));
        })) {
      fail("direct startSession: " + error->localizedDescription);
    }
    std::vector<double> chunkTimes, ipcTimes, directTimes;
    double finalizeUs = 0;
    const int blocks = 20;
    const int chunksPerBlock = kStreamChunks / blocks;
    for (int block = 0; block < blocks; ++block) {
      for (int i = 0; i < kBaselineCalls / blocks; ++i) ipcTimes.push_back(roundTrip());
      for (int i = block * chunksPerBlock; i < (block + 1) * chunksPerBlock && i < kStreamChunks - 1; ++i) {
        const auto t0 = Clock::now();
        auto error = callAndWait<std::optional<Data>>([&](Reply<std::optional<Data>> r) {
          tympan.recognizeWithStreamId("bench-direct-0001", chunks[static_cast<std::size_t>(i)], 16000, std::nullopt,
                                       std::vector<std::string>{"deepgram"}, std::nullopt, false, std::nullopt,
                                       std::nullopt, std::nullopt, false, 3000, std::move(r));
        });
        if (error) fail("direct chunk: " + error->localizedDescription);
        directTimes.push_back(micros(Clock::now() - t0));
      }
      for (int i = block * chunksPerBlock; i < (block + 1) * chunksPerBlock; ++i) {
        const bool last = i == kStreamChunks - 1;
        const auto t0 = Clock::now();
        auto error = callAndWait<std::optional<Data>>([&](Reply<std::optional<Data>> r) {
          nexilo.pushAudioRaw("bench-stream-0001", chunks[static_cast<std::size_t>(i)], last, last ? 2000 : -1,
                              std::move(r));
        });
        const double us = micros(Clock::now() - t0);
        if (error) fail("chunk " + std::to_string(i) + ": " + error->localizedDescription);
        if (last) {
          finalizeUs = us;
        } else {
          chunkTimes.push_back(us);
        }
      }
    }
    callAndWait<>([&](Reply<> r) { nexilo.stopStream("bench-stream-0001", std::move(r)); });
    callAndWait<>([&](Reply<> r) { tympan.cancelRecognition("bench-direct-0001", std::move(r)); });
    tympan.connection()->invalidate();
    app.disconnect();

    const double chunk50 = percentile(chunkTimes, 0.50);
    const double ipc50 = percentile(ipcTimes, 0.50);
    std::printf("stream: %zu chunks of %zu bytes through Nexilo and Tympan (test engine), %zu baseline calls\n",
                chunkTimes.size() + 1, kChunkBytes, ipcTimes.size());
    std::printf("last_chunk_finalize_us: %.1f us\n", finalizeUs);
    std::printf("tympan_direct_p50_us: %.1f us\n", percentile(directTimes, 0.50));
    std::printf("tympan_direct_p99_us: %.1f us\n", percentile(directTimes, 0.99));
    std::printf("ipc_p50_us: %.1f us\n", ipc50);
    std::printf("ipc_p99_us: %.1f us\n", percentile(ipcTimes, 0.99));
    std::printf("chunk_p50_us: %.1f us\n", chunk50);
    std::printf("chunk_p99_us: %.1f us\n", percentile(chunkTimes, 0.99));
    std::printf("chunk_p50_ratio_vs_ipc: %.2f x\n", chunk50 / ipc50);
  }
  // Both leave on their own once idle.
  stopService(nexiloPid);
  stopService(tympanPid);
  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}

}  // namespace
}  // namespace parlix

int main(int, char**) {
  return parlix::run(std::filesystem::read_symlink("/proc/self/exe"));
}
