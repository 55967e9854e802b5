// The record the Soniox engine keeps per session: its connection, its texts, its
// finalize waiter, its reconnect state and its resume buffer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Shared/Foundation/OnceBox.h"
#include "Shared/Foundation/SerialQueue.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/Stream/SonioxSpeakerRunAccumulator.h"
#include "Shared/Stream/TokenTimelineAccumulator.h"
#include "Tympan/Soniox/SonioxResumeAudioBuffer.h"
#include "Tympan/Streaming/CloudEngineSupport.h"
#include "Tympan/Streaming/WebSocketClient.h"

namespace parlix {

// A running loop (the keep-alive) that can be told to stop; a stop also cuts its current
// sleep short. On the engine's queue.
class SonioxLoopHandle {
 public:
  void cancel() {
    cancelled_ = true;
    if (auto interrupt = std::exchange(interrupt_, nullptr)) interrupt();
  }
  bool isCancelled() const { return cancelled_; }
  void setInterrupt(std::function<void()> interrupt) { interrupt_ = std::move(interrupt); }

 private:
  bool cancelled_ = false;
  std::function<void()> interrupt_;
};

// One per session id in the engine's map; touched on the engine's queue only and looked
// up afresh after every suspension, since messages, audio, a finalize, a loss or a close
// may change or remove it meanwhile.
struct SonioxSessionState {
  std::shared_ptr<WebSocketClient> client;
  // Which record the handlers of a client belong to: a record that replaces another
  // under the same session id (a new session, the clock-skew retry) gets a new serial,
  // so a late report of a discarded connection never reaches it.
  uint64_t recordSerial = 0;
  bool isClosed = false;
  bool receivedFinished = false;
  std::shared_ptr<SonioxLoopHandle> keepAliveTask;
  bool receivedAnyTokens = false;
  std::optional<cloud::Date> lastContentTimestamp;
  cloud::Date connectStartedAt = cloud::Clock::now();
  bool firstMessageLogged = false;
  bool warmConnection = false;
  std::optional<int64_t> connectConfirmMs;
  std::optional<int64_t> configSendMs;
  std::optional<int64_t> firstMessageMs;
  std::optional<int64_t> firstContentMs;
  std::optional<int64_t> finalizeWaitMs;
  std::optional<bool> finalizeTimedOut;
  std::optional<std::string> finalizeReason;
  TokenTimelineAccumulator tokenTimeline;
  bool diarizationEnabled = false;
  SonioxSpeakerRunAccumulator speakerRuns;
  std::string committedText;
  std::string latestFinalText;
  std::string latestInterimText;
  std::optional<SharedError> terminalError;
  std::optional<int64_t> lastOutputStartMs;
  std::optional<int64_t> lastOutputEndMs;
  int sampleRate = 16000;
  int channels = 1;
  std::shared_ptr<OnceBox<void>> finalizeContinuation;
  std::shared_ptr<ScheduledWork> finalizeTimeoutTask;
  bool finalizeRequested = false;
  std::optional<std::string> finalizeReleaseReason;
  std::optional<int64_t> finalizeEndMarkerChars;
  std::string configJSON;
  int64_t connectionGeneration = 0;
  bool isReconnecting = false;
  bool connectionLost = false;
  int reconnectCount = 0;
  int reconnectFailures = 0;
  std::string droppedInterimText;
  int64_t audioOffsetMs = 0;
  int64_t speakerOffset = 0;
  int64_t maxSpeakerSeen = 0;
  SonioxResumeAudioBuffer recentAudio;
  std::vector<int64_t> faultPointsMs;

  // sampleRate × channels × 2 / 1000 (32 at 16 kHz mono).
  int64_t bytesPerMillisecond() const { return static_cast<int64_t>(sampleRate) * channels * 2 / 1000; }
  int64_t millisecondsOf(int64_t bytes) const {
    const auto perMs = bytesPerMillisecond();
    return perMs > 0 ? bytes / perMs : 0;
  }
  // Adopts a reconnected client: the interrupted utterance's final text is committed, its
  // interim text kept aside, times and speakers of the new connection shifted past what
  // was seen. Returns the byte the replay starts at.
  int64_t prepareForResume(std::shared_ptr<WebSocketClient> newClient);
};

}  // namespace parlix
