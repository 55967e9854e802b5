// Helpers of the local engine tests: installed model folders, an engine context on the
// scripted runtime, PCM chunks, a result recorder and captured log lines.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "Inference/Speech/ScriptedSpeechRuntime.h"
#include "Shared/ASR/ASRModelSeriesRegistry.h"
#include "Shared/Foundation/IoThreadPool.h"
#include "Shared/Foundation/SharedError.h"
#include "Tympan/Core/ASREngineDelegate.h"
#include "Tympan/Local/LocalEngineSupport.h"
#include "Tympan/Local/LocalSwitches.h"
#include "tests/Support/LogRecorder.h"
#include "tests/Support/TestSupport.h"

namespace parlix::test {

// Writes every catalogue file of the variant (sparse, at its full size) into its folder.
inline void installModel(const ASRModelSeries& series, const std::string& variantID) {
  const ASRModelVariant* variant = series.variant(variantID);
  ASSERT_NE(variant, nullptr);
  const auto folder = *series.modelPath(variantID);
  std::filesystem::create_directories(folder);
  for (const auto& [name, size] : variant->files) {
    { std::ofstream(folder / name, std::ios::binary) << "{}"; }
    std::filesystem::resize_file(folder / name, std::uintmax_t(size));
  }
}

inline void writeMarker(const std::string& name, const std::string& content) {
  std::filesystem::create_directories(LocalSwitches::markerFolder());
  std::ofstream(LocalSwitches::markerFolder() / name, std::ios::binary) << content;
}

// 16-bit little-endian PCM of `ms` milliseconds at 16 kHz: a 440 Hz tone of the given
// amplitude (0 gives silence).
inline std::vector<uint8_t> pcm(int64_t ms, double amplitude = 0.3) {
  const int64_t samples = ms * 16;
  std::vector<uint8_t> bytes;
  bytes.reserve(std::size_t(samples) * 2);
  for (int64_t i = 0; i < samples; ++i) {
    const auto value = int16_t(std::lround(amplitude * 32767.0 * std::sin(2.0 * M_PI * 440.0 * double(i) / 16000.0)));
    bytes.push_back(uint8_t(uint16_t(value) & 0xFF));
    bytes.push_back(uint8_t(uint16_t(value) >> 8));
  }
  return bytes;
}

// Threads for the engines and the blocking runtime work; run() waits for a coroutine.
struct EngineHarness {
  IoThreadPool io{2};
  asio::thread_pool worker{2};
  std::shared_ptr<inference::ScriptedSpeechRuntime> runtime;

  explicit EngineHarness(const std::string& scriptJson = "{}")
      : runtime(std::make_shared<inference::ScriptedSpeechRuntime>(io.executor(),
                                                                   inference::SpeechScript::parse(scriptJson))) {}
  ~EngineHarness() {
    runtime->releaseLoads();
    worker.join();
  }

  LocalEngineContext context() { return {io.executor(), worker.get_executor(), runtime}; }

  template <class T>
  T run(awaitable<T> work) {
    return asio::co_spawn(io.executor(), std::move(work), asio::use_future).get();
  }
  void run(awaitable<void> work) { asio::co_spawn(io.executor(), std::move(work), asio::use_future).get(); }
  template <class T>
  std::future<T> start(awaitable<T> work) {
    return asio::co_spawn(io.executor(), std::move(work), asio::use_future);
  }
};

// Records what an engine pushes through its result callback. Any thread.
class ResultRecorder {
 public:
  ASREngineDelegate::ResultCallback callback() {
    return [this](std::string sessionId, RawEngineResult result) -> awaitable<void> {
      std::lock_guard lock(mutex_);
      results_.emplace_back(std::move(sessionId), std::move(result));
      co_return;
    };
  }
  std::vector<std::pair<std::string, RawEngineResult>> results() const {
    std::lock_guard lock(mutex_);
    return results_;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& [id, result] : results()) out.push_back(result.text);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, RawEngineResult>> results_;
};

inline std::string meta(const RawEngineResult& result, const std::string& key) {
  if (!result.metadata) return "<no metadata>";
  const auto it = result.metadata->find(key);
  return it == result.metadata->end() ? "<absent>" : it->second;
}

}  // namespace parlix::test

namespace parlix::test {

// The SharedError a call threw, nullopt when it threw nothing; any other error fails.
template <class F>
std::optional<SharedError> sharedErrorOf(F&& fn) {
  try {
    fn();
  } catch (const SharedError& error) {
    return error;
  } catch (const std::exception& error) {
    ADD_FAILURE() << "not a SharedError: " << error.what();
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace parlix::test
