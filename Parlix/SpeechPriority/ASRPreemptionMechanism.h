// The control channel to the local language-model service through which speech recognition
// takes the processor away from it: halt, resume, the speech-work flag, and as a last resort
// the end of its process.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "Shared/Foundation/Asio.h"
#include "Shared/LocalMLX/LocalMLXEnhancementRecords.h"

namespace parlix {

// The process to end when halting fails, and whether it had model work in progress. The
// pid is the peer of the live control connection, never a number the service reported.
struct LocalMLXHardPreemptionTarget {
  int32_t pid = 0;
  bool hasActiveWork = false;
  bool operator==(const LocalMLXHardPreemptionTarget&) const = default;
};

// Any thread.
class ASRPreemptionMechanism {
 public:
  virtual ~ASRPreemptionMechanism() = default;

  // A halt, resume or target request succeeded on the current control connection.
  virtual bool isReady() const = 0;
  virtual awaitable<LocalMLXHaltEvidenceXPC> halt(std::string reason, int64_t timeoutMs) = 0;
  virtual awaitable<void> resume(int64_t timeoutMs) = 0;
  virtual awaitable<LocalMLXHardPreemptionTarget> resolveTarget(std::string reason, int64_t timeoutMs) = 0;
  // Ends the service's process; a process already gone counts as ended. Throws when the
  // pid is not a target this mechanism resolved, or its process is not our installed service.
  virtual awaitable<void> terminate(int32_t pid) = 0;
  // Fire and forget.
  virtual void setASRWorkActive(bool active) = 0;
  // Forgets and invalidates the control connection; the next use opens a new one.
  virtual void invalidateControlConnection() = 0;
};

}  // namespace parlix
