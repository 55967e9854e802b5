// What this machine can do for speech recognition: system version, the platform
// recogniser, available engines with local models installed, and a readable report.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/System/ProcessInfo.h"
#include "Shared/ASR/EngineType.h"

namespace parlix {

// Stateless apart from the recogniser probe; every answer asks the system afresh. Any thread.
class SystemCapabilities {
 public:
  // The running kernel's version.
  static platform::OperatingSystemVersion systemVersion();
  static std::string systemVersionString();  // "6.1.0"
  static int majorVersion();

  // The speech analyser does not exist on Linux.
  static bool supportsSpeechAnalyzer();
  static bool checkSpeechAnalyzerAvailability(std::string_view locale);
  // The platform recogniser supports at least one locale (an installed model).
  static bool supportsAppleSpeech();

  // Compares the running system version with "major[.minor[.patch]]"; pieces that are
  // not integers are skipped, and no number at all is false.
  static bool meetsMinimumVersion(std::string_view version);
  // Whether the system can run the engine at all: the speech analyser never, every
  // other engine always.
  static bool engineMeetsSystemRequirement(EngineType engine);

  // Sorted by priority, stable among equals.
  static std::vector<EngineType> availableEngines();
  static bool isEngineAvailable(EngineType engine);
  static EngineType recommendedEngine();
  static bool supportsOnDeviceRecognition();
  static bool supportsLongAudioRecognition();
  static bool supportsRealtimeRecognition();
  static std::string capabilityReport();
  // Logs "System Capabilities:\n" and the report on the ASR logger.
  static void logCapabilities();

  // Whether the platform recogniser has a model; by default the installed en-US model
  // of the speech stand-in. The speech module (and tests) may replace it.
  using RecognizerProbe = std::function<bool()>;
  static void setRecognizerProbe(RecognizerProbe probe);
};

}  // namespace parlix
