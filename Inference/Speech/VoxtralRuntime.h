// What the speech-model runtime offers for the Voxtral real-time model.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>

namespace parlix::inference {

struct VoxtralSessionParameters {
  float temperature = 0.0f;
  int64_t maxTokens = std::numeric_limits<int64_t>::max();
  int transcriptionDelayMs = 480;
  bool operator==(const VoxtralSessionParameters&) const = default;
};

// One real-time stream. Used by one engine at a time; the blocking calls belong on a
// worker.
class VoxtralRealtimeSession {
 public:
  virtual ~VoxtralRealtimeSession() = default;
  // Feeds samples in [-1, 1] at 16 kHz; returns the newly decoded text (often empty).
  virtual std::string step(std::span<const float> samples) = 0;
  // The model ended its stream by itself.
  virtual bool isFinished() const = 0;
  // Everything decoded so far.
  virtual std::string transcript() const = 0;
  // Flushes the remaining audio; returns the last newly decoded text.
  virtual std::string finish() = 0;
};

// A loaded Voxtral model. Any thread.
class VoxtralModel {
 public:
  virtual ~VoxtralModel() = default;
  virtual std::shared_ptr<VoxtralRealtimeSession> startRealtime(const VoxtralSessionParameters& parameters) = 0;
};

}  // namespace parlix::inference
