// A speech service object on test engines, driven in-process, with blocking helpers.
#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <string>

#include "Shared/Foundation/CodableHelpers.h"
#include "Tympan/Service/Tympan.h"
#include "tests/Tympan/Service/ServiceTestSupport.h"

namespace parlix::test {

// Timings short enough for tests; idle exit and runtime shutdown far away unless a test
// shortens them.
inline TympanOptions fastOptions() {
  TympanOptions options;
  options.idleTickInterval = std::chrono::hours(1);
  options.idleTimeout = std::chrono::hours(1);
  options.runtimeShutdownGrace = std::chrono::hours(1);
  options.coordinatorReadyWait = std::chrono::seconds(5);
  return options;
}

struct TympanFixture {
  IoThreadPool pool{4};
  std::shared_ptr<TestEngineJournal> journal = std::make_shared<TestEngineJournal>();
  std::shared_ptr<Tympan> tympan;
  std::atomic<int> idleExits{0};

  explicit TympanFixture(const TestEngineSettings& settings, TympanOptions options = fastOptions()) {
    EngineRegistry registry = EngineRegistry::standard();
    installTestEngines(registry, settings, journal, pool.executor());
    options.onIdleExit = [this] { ++idleExits; };
    tympan = Tympan::make(pool.executor(), std::move(registry),
                          AppleSpeechEngine::make(pool.executor(), "en_US", 5), std::move(options));
    tympan->start();
  }

  // Waits for the coordinator (most tests start from a ready service).
  TympanFixture& ready() {
    EXPECT_TRUE(eventually([&] { return tympan->engineCoordinator() != nullptr; }));
    return *this;
  }

  std::future<std::string> recognizeAsync(RecognizeCall call) {
    auto promise = std::make_shared<std::promise<std::string>>();
    tympan->recognize(std::move(call), [promise](std::exception_ptr error, std::string data) {
      if (error) {
        promise->set_exception(error);
      } else {
        promise->set_value(std::move(data));
      }
    });
    return promise->get_future();
  }
  std::vector<AsrResult> recognize(RecognizeCall call) {
    return CodableHelpers::decode<std::vector<AsrResult>>(recognizeAsync(std::move(call)).get());
  }

  static std::future<void> futureOf(const std::function<void(Tympan::Done)>& operation) {
    auto promise = std::make_shared<std::promise<void>>();
    operation([promise](std::exception_ptr error) {
      if (error) {
        promise->set_exception(error);
      } else {
        promise->set_value();
      }
    });
    return promise->get_future();
  }
  std::future<void> startSessionAsync(StartSessionCall call) {
    return futureOf([&](Tympan::Done done) { tympan->startSession(std::move(call), std::move(done)); });
  }
  void startSession(StartSessionCall call) { startSessionAsync(std::move(call)).get(); }
  void run(const std::function<void(Tympan::Done)>& operation) { futureOf(operation).get(); }
};

inline StartSessionCall startCall(const std::string& streamId, std::vector<std::string> engines) {
  return {.streamId = streamId, .selectedEngines = std::move(engines)};
}

inline RecognizeCall chunkCall(const std::string& streamId, std::vector<uint8_t> pcm, bool last = false,
                               int64_t remainingMs = 0) {
  return {.streamId = streamId, .pcmData = std::move(pcm), .last = last, .remainingMs = remainingMs};
}

inline std::vector<std::string> texts(const std::vector<AsrResult>& results) {
  std::vector<std::string> out;
  for (const auto& r : results) out.push_back(r.text);
  return out;
}

}  // namespace parlix::test
