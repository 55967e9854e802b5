// The switches of the local Qwen3-ASR engine and its streaming session.
#pragma once

#include <optional>
#include <string_view>

#include "Inference/Speech/Qwen3ASRRuntime.h"
#include "Shared/ASR/GlobalASRConfig.h"

namespace parlix {

// Each switch reads its environment variable and its marker file afresh at every call: a
// recognised environment value wins, an unrecognised one defers to the marker file, and
// without either the switch is off. Stateless; any thread.
struct QwenSwitches {
  static bool qwenShadowCorrectionEnabled();
  static bool qwenAutoLanguageDetectEnabled();
  static bool qwenDebugCandidatesEnabled();
  static bool qwenFullpassDiagnosticsEnabled();
  static bool qwenPriorContextDiagnosticsEnabled();
  static bool qwenPromotionFirstPublishEnabled();

  // No file: nullopt. A file that cannot be read, is not UTF-8, is blank or holds no
  // recognised value: presentValue. Otherwise its value.
  static std::optional<bool> readQwenMarkerSwitch(std::string_view markerFile, std::optional<bool> presentValue);
  // The variable's recognised value, else fallback.
  static std::optional<bool> environmentSwitch(const char* variable, std::optional<bool> fallback);

  // The runtime configuration of a new stream: decode cadence and windows, the language
  // (none under automatic detection, else the model name of the primary language), the
  // context text of the hotwords, shadow-correction candidates only for a stream with
  // hotwords, and the three diagnostics switches read now.
  static inference::QwenStreamingConfiguration makeQwenStreamingConfiguration(const GlobalASRConfig& config,
                                                                              bool shadowCorrection,
                                                                              bool autoLanguageDetect);
};

}  // namespace parlix
