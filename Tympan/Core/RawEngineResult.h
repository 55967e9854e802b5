// One result of a streaming recognition engine, and how an engine delivers its partials.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "Shared/ASR/SimulatedStreamingTextSemantics.h"

namespace parlix {

// A plain value.
struct RawEngineResult {
  std::string text{};
  bool isUtteranceFinal = false;  // the current utterance will not change any more
  bool isSessionFinal = false;    // the last result of the session
  std::optional<double> confidence{};
  std::optional<int64_t> startMs{};  // position in the stream
  std::optional<int64_t> endMs{};
  SimulatedStreamingTextSemantics textSemantics = SimulatedStreamingTextSemantics::absoluteDisplay;
  std::optional<std::map<std::string, std::string>> metadata{};

  bool operator==(const RawEngineResult&) const = default;
};

enum class PartialDeliveryStrategy {
  pullOnly,                // results are the values sendAudio and finalize return
  pullWithCallbackMirror,  // the same, and the engine also pushes them through the callback
  callbackOnly,            // results reach the caller only through the callback
};

// Network time-outs of the cloud engines' HTTP work, in seconds.
struct ASRTimings {
  static constexpr double requestTimeout = 10;
  static constexpr double resourceTimeout = 600;
};

}  // namespace parlix
