// The fixture of the ElevenLabs engine tests: a loopback fake of the realtime service,
// an engine with short waits, and a recording result callback.
#pragma once

#include <mutex>
#include <source_location>

#include <gtest/gtest.h>

#include "Platform/Net/EndpointPolicy.h"
#include "Shared/Foundation/SharedError.h"
#include "Tympan/Core/GlobalAPIKeys.h"
#include "Tympan/ElevenLabs/ElevenLabsEngineDelegate.h"
#include "tests/Platform/Net/NetTestSupport.h"
#include "tests/Support/LogRecorder.h"
#include "tests/fakes/CloudASRDialogues.h"
#include "tests/fakes/FakeServer.h"

namespace parlix::test {

using namespace std::chrono_literals;
namespace el = fakes::elevenlabs;

inline constexpr const char* kRealtimePath = "/v1/speech-to-text/realtime";
inline constexpr const char* kSession = "eeeeeeee-1111-2222-3333-444444444444";

inline std::vector<uint8_t> pcm(std::size_t bytes, uint8_t value = 7) { return std::vector<uint8_t>(bytes, value); }

inline SharedError sharedErrorOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const SharedError& e) {
    return e;
  }
}

// The audio chunks a connection received, in order.
inline std::vector<el::AudioChunk> chunksOf(const std::shared_ptr<fakes::FakeWebSocket>& ws) {
  std::vector<el::AudioChunk> chunks;
  for (const auto& frame : ws->received()) {
    if (auto chunk = el::audioChunk(frame)) chunks.push_back(std::move(*chunk));
  }
  return chunks;
}

class ElevenLabsEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logs = LogRecorder::install();
    ASSERT_TRUE(platform::EndpointPolicy::setOverride("elevenlabs", server.wsUrl("")));
    GlobalAPIKeys::setGlobalAPIKeys({});
  }

  static ElevenLabsEngineDelegate::Timing fastTiming() {
    ElevenLabsEngineDelegate::Timing timing;
    timing.sessionStartTimeout = 1;
    timing.rolloverStartTimeout = 1;
    timing.finalizeStartTimeout = 0.3;
    timing.segmentCommitTimeout = 0.3;
    timing.warmHandshakeTimeout = 1;
    timing.warmPoolRetryInterval = 0.02;
    timing.repreheatDelay = 0.05;
    return timing;
  }

  void makeEngine(ElevenLabsEngineDelegate::Timing timing = fastTiming()) {
    WarmConnectionPool::Timing poolTiming;
    poolTiming.preheatPingTimeoutSeconds = 1;
    pool = WarmConnectionPool::make(io.get_executor(), poolTiming);
    engine = ElevenLabsEngineDelegate::make(io.get_executor(), timing, pool);
    auto callback = [this](std::string sessionId, RawEngineResult result) -> asio::awaitable<void> {
      std::lock_guard lock(mutex);
      results.emplace_back(std::move(sessionId), std::move(result));
      co_return;
    };
    run(engine->setResultCallback(callback));
  }

  template <class T>
  T run(asio::awaitable<T> work) {
    return runSync(io, std::move(work));
  }
  void runUntil(std::function<bool()> condition, std::chrono::milliseconds limit = 3s,
                const std::source_location where = std::source_location::current()) {
    ASSERT_TRUE(run(pollUntil(std::move(condition), limit))) << "waited at line " << where.line();
  }
  void settle(std::chrono::milliseconds duration) { run(pollUntil([] { return false; }, duration)); }
  template <class T>
  std::exception_ptr failureOf(asio::awaitable<T> work) {
    try {
      run(std::move(work));
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }
  std::optional<ElevenLabsEngineDelegate::SessionSnapshot> snapshot(const std::string& id = kSession) {
    return run(engine->sessionSnapshot(id));
  }
  std::size_t resultCount() {
    std::lock_guard lock(mutex);
    return results.size();
  }
  std::vector<RawEngineResult> resultList() {
    std::lock_guard lock(mutex);
    std::vector<RawEngineResult> out;
    for (const auto& [id, result] : results) out.push_back(result);
    return out;
  }
  std::shared_ptr<fakes::FakeWebSocket> connection(std::size_t n) {
    EXPECT_TRUE(server.waitForConnections(n + 1));
    return server.connections().at(n);
  }
  void connect(const std::string& key = "el-key", GlobalASRConfig config = GlobalASRConfig::defaultConfig(),
               const std::string& id = kSession) {
    run(engine->setApiKey(key, id));
    run(engine->connect(id, std::move(config)));
  }

  asio::io_context io;
  fakes::FakeServer server;
  std::shared_ptr<LogRecorder> logs;
  std::shared_ptr<WarmConnectionPool> pool;
  std::shared_ptr<ElevenLabsEngineDelegate> engine;
  std::mutex mutex;
  std::vector<std::pair<std::string, RawEngineResult>> results;
};

}  // namespace parlix::test
