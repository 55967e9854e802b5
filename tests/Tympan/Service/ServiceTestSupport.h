// Helpers of the speech service tests: awaiting on a pool, PCM chunks, error texts,
// captured log lines, and a coordinator built on test engines through the real registry.
#pragma once

#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/use_future.hpp>

#include "Shared/Foundation/IoThreadPool.h"
#include "Shared/Foundation/LoggingBootstrap.h"
#include "Shared/Foundation/SharedError.h"
#include "Tympan/Service/EngineCoordinator.h"
#include "Tympan/Testing/TestEngineRegistration.h"
#include "tests/Support/AsyncTestSupport.h"
#include "tests/Support/TestSupport.h"

namespace parlix::test {

// `samples` 16-bit samples of a saw wave that differs with `seed`.
inline std::vector<uint8_t> speech(int samples, int seed) {
  std::vector<int16_t> pcm(samples);
  for (int i = 0; i < samples; ++i) pcm[i] = static_cast<int16_t>(((i * (seed + 3)) % 2000) - 1000);
  std::vector<uint8_t> bytes(pcm.size() * 2);
  std::memcpy(bytes.data(), pcm.data(), bytes.size());
  return bytes;
}
inline std::vector<uint8_t> silence(int samples) { return std::vector<uint8_t>(samples * 2, 0); }

// Every log line of the process, from the moment install() runs (before anything logs).
class LogCapture {
 public:
  static void install();
  static std::vector<std::string> lines();
  static bool contains(const std::string& fragment);
  static std::size_t count(const std::string& fragment);
};

// A coordinator whose registry serves `settings` with test engines.
struct CoordinatorFixture {
  IoThreadPool pool{4};
  std::shared_ptr<TestEngineJournal> journal = std::make_shared<TestEngineJournal>();
  std::shared_ptr<EngineCoordinator> coordinator;

  explicit CoordinatorFixture(const TestEngineSettings& settings,
                              AggregationStrategy strategy = AggregationStrategy::hybrid) {
    EngineRegistry registry = EngineRegistry::standard();
    installTestEngines(registry, settings, journal, pool.executor());
    coordinator = await(pool, EngineCoordinator::create(pool.executor(), strategy, std::move(registry)));
  }

  template <class T>
  T run(awaitable<T> work) {
    return await(pool, std::move(work));
  }

  void start(const std::string& streamId, std::vector<EngineType> engines) {
    run(coordinator->startSession(streamId, 16000, 1, GlobalASRConfig{}, std::nullopt, std::nullopt, engines));
  }
};

inline TestEngineSettings engines(std::map<EngineType, TestEngineBehavior> behaviors) { return {std::move(behaviors)}; }

}  // namespace parlix::test
