// A streaming engine whose answers each test scripts, for the engine wrapper's tests.
#pragma once

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Shared/Foundation/OnceBox.h"
#include "Tympan/Core/ASREngineDelegate.h"

namespace parlix::test {

// Runs on the test's one io_context thread. Records every call as "<op>:<session>".
class ScriptedEngine final : public ASREngineDelegate {
 public:
  explicit ScriptedEngine(EngineType type = EngineType::deepgram,
                          PartialDeliveryStrategy strategy = PartialDeliveryStrategy::pullOnly)
      : type_(type), strategy_(strategy) {}

  EngineType engineType() const override { return type_; }
  PartialDeliveryStrategy partialDeliveryStrategy() const override { return strategy_; }

  awaitable<void> connect(std::string sessionId, GlobalASRConfig config) override {
    calls.push_back("connect:" + sessionId);
    connectedWith.push_back(config);
    if (auto gate = std::exchange(connectGate, nullptr)) co_await gate->wait();
    if (connectError) std::rethrow_exception(std::exchange(connectError, nullptr));
  }
  awaitable<std::optional<RawEngineResult>> sendAudio(std::string sessionId, std::vector<uint8_t>) override {
    calls.push_back("audio:" + sessionId);
    if (audioError) std::rethrow_exception(std::exchange(audioError, nullptr));
    if (audioResults.empty()) co_return std::nullopt;
    auto next = audioResults.front();
    audioResults.pop_front();
    co_return next;
  }
  awaitable<std::optional<RawEngineResult>> finalize(std::string sessionId, double timeoutSeconds) override {
    calls.push_back("finalize:" + sessionId);
    finalizeTimeouts.push_back(timeoutSeconds);
    if (finalizeError) std::rethrow_exception(finalizeError);
    co_return finalizeResult;
  }
  awaitable<void> close(std::string sessionId) override {
    calls.push_back("close:" + sessionId);
    if (auto gate = std::exchange(closeGate, nullptr)) co_await gate->wait();
    calls.push_back("closed:" + sessionId);
  }
  awaitable<void> setStreamConfig(EngineStreamConfig, std::string sessionId) override {
    calls.push_back("streamConfig:" + sessionId);
    co_return;
  }
  awaitable<void> setResultCallback(ResultCallback callback) override {
    ++callbackInstalls;
    pushed = std::move(callback);
    co_return;
  }

  // Pushes a result as the engine would from its own task.
  awaitable<void> push(std::string sessionId, RawEngineResult result) { co_await pushed(sessionId, result); }

  std::size_t count(const std::string& call) const { return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call)); }

  std::vector<std::string> calls;
  std::vector<GlobalASRConfig> connectedWith;
  std::vector<double> finalizeTimeouts;
  std::deque<std::optional<RawEngineResult>> audioResults;
  std::optional<RawEngineResult> finalizeResult;
  std::exception_ptr connectError;
  std::exception_ptr audioError;
  std::exception_ptr finalizeError;
  std::shared_ptr<OnceBox<void>> connectGate;
  std::shared_ptr<OnceBox<void>> closeGate;
  ResultCallback pushed;
  int callbackInstalls = 0;

 private:
  EngineType type_;
  PartialDeliveryStrategy strategy_;
};

inline RawEngineResult partial(std::string text) { return RawEngineResult{.text = std::move(text)}; }
inline RawEngineResult utteranceFinal(std::string text) {
  return RawEngineResult{.text = std::move(text), .isUtteranceFinal = true};
}
inline RawEngineResult sessionFinal(std::string text) {
  return RawEngineResult{.text = std::move(text), .isUtteranceFinal = true, .isSessionFinal = true};
}

}  // namespace parlix::test
