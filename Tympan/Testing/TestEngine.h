// A deterministic recognition engine for tests: its text is derived from the audio bytes,
// its delays and failures come from a TestEngineBehavior, and it records every call.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Shared/Foundation/SerialQueue.h"
#include "Tympan/Core/WrappedStreamingEngine.h"
#include "Tympan/Testing/TestEngineBehavior.h"
#include "Tympan/Testing/TestEngineJournal.h"

namespace parlix {

// Stands in for any engine type through the real registry (see installTestEngines). Each
// chunk that is not pure digital silence adds one word, "w" and four hex digits of a
// hash of its bytes; a chunk's result is the stream's transcript so far as a partial
// result, and finalize returns the whole transcript as one final result. So the final
// text shows whether the engine got every chunk, in order:
//   transcriptFor({chunk1, chunk2}) == "w1a2b w9f00"
// Lives on its own queue (re-entrant while it sleeps out a delay). Any thread.
class TestEngine final : public WrappedStreamingEngine, public std::enable_shared_from_this<TestEngine> {
 public:
  TestEngine(asio::any_io_executor executor, EngineType engineType, TestEngineBehavior behavior,
             std::shared_ptr<TestEngineJournal> journal);

  // The word a chunk adds; nullopt for an empty chunk or one of zero samples only.
  static std::optional<std::string> wordFor(std::span<const uint8_t> pcm);
  // The transcript a stream of these chunks ends with.
  static std::string transcriptFor(const std::vector<std::vector<uint8_t>>& chunks);

  EngineType engineType() const override { return engineType_; }
  awaitable<bool> isAvailable() override;
  // Throws the configured start failure; a second start of a stream replaces its session.
  awaitable<void> startSession(std::string streamId, int64_t sampleRate, int64_t channels) override;
  // Throws streamNotFound for a stream without an open session.
  awaitable<std::vector<RecognitionResult>> processAudio(std::string streamId, std::vector<uint8_t> pcmData) override;
  awaitable<void> endSession(std::string streamId) override;
  awaitable<void> cancelSession(std::string streamId) override;
  awaitable<void> setStreamConfig(std::optional<EngineStreamConfig> config, std::string streamId) override;
  awaitable<void> setAdvancedConfig(std::optional<ASRAdvancedConfig> config, std::string streamId) override;
  awaitable<void> setGlobalConfig(std::optional<GlobalASRConfig> config, std::string streamId) override;

  // A finalize delay longer than the time-out ends as partial "timeout" with what the
  // engine has; a stream it never started gives a failed status (streamNotFound).
  awaitable<FinalizeResult> finalizeSession(std::string sessionId, double timeoutSeconds) override;
  awaitable<void> sendFinalize(std::string sessionId) override;
  awaitable<void> preloadRuntime() override;
  awaitable<void> shutdownRuntime() override;
  awaitable<std::optional<Uuid>> sessionIdentity(std::string sessionId) override;
  awaitable<bool> releaseSession(std::string sessionId, std::optional<Uuid> identity) override;

 private:
  struct Session {
    Uuid identity = Uuid::random();
    int64_t sampleRate = 16000;
    int64_t samples = 0;
    int64_t chunks = 0;
    std::vector<std::string> words;
    bool closed = false;  // ended or cancelled: takes no more audio
  };

  awaitable<void> sleepMs(int64_t milliseconds);
  RecognitionResult makeResult(const std::string& streamId, const Session& session, bool isFinal) const;

  SerialQueue queue_;
  const EngineType engineType_;
  const TestEngineBehavior behavior_;
  const std::shared_ptr<TestEngineJournal> journal_;
  std::map<std::string, Session> sessions_;
};

}  // namespace parlix
