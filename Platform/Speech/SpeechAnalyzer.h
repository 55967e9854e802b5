// The speech analyser: long-form transcription that reports provisional ("volatile")
// and final results with their place in the audio, and the inventory of its per-locale
// models.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Speech/PcmBuffer.h"
#include "Platform/Speech/SpeechError.h"

namespace parlix::platform {

// What a transcriber reports. Only volatileResults changes what this system's decoder
// does; it has no faster mode, no alternatives, no per-run times or confidences and no
// etiquette word list, so the other switches are accepted and have no effect.
struct TranscriberOptions {
  bool volatileResults = false;
  bool fastResults = false;
  bool alternativeTranscriptions = false;
  bool audioTimeRange = false;
  bool transcriptionConfidence = false;
  bool etiquetteReplacements = false;
};

// One transcriber result. A final result closes a stretch of audio (up to a pause); the
// volatile results before it are provisional texts of that same stretch.
struct TranscriberResult {
  std::string text;
  bool isFinal = false;
  // The stretch in seconds from the start of the input; nullopt when unknown.
  std::optional<double> rangeStart;
  std::optional<double> rangeEnd;
  // One confidence for the whole text, when the transcriber gives one.
  std::optional<double> confidence;
};

// One analysis of one audio input. Any thread; handlers are called on the analyser's own
// thread, one at a time.
class SpeechAnalyzer {
 public:
  struct Handlers {
    std::function<void(const TranscriberResult&)> result;
    // The results sequence ended (nullopt) or failed; nothing follows.
    std::function<void(const std::optional<SpeechError>&)> finished;
  };
  using Completion = std::function<void(const std::optional<SpeechError>&)>;

  virtual ~SpeechAnalyzer() = default;

  // Throws SpeechError (a model that is not installed, a second start).
  virtual void start(Handlers handlers) = 0;
  // Throws SpeechError invalidAudio for a format the analyser does not take, and
  // invalidState before start or after the input finished.
  virtual void append(const PcmBuffer& buffer) = 0;
  // No more input will come.
  virtual void finishInput() = 0;
  // Finishes the input and calls `done` once everything appended has been analysed and
  // its results delivered (before the results sequence ends).
  virtual void finalizeThroughEndOfInput(Completion done) = 0;
  // Stops at once; no handler is called once this returns.
  virtual void cancel() = 0;

  // An analyser on this system's decoder for a locale with a known model, else nullptr.
  // `grammar`: JSGF text; decoding then picks only sentences of that grammar.
  static std::shared_ptr<SpeechAnalyzer> make(std::string_view localeIdentifier, TranscriberOptions options,
                                              std::optional<std::string> grammar = std::nullopt);
};

enum class AssetStatus { unsupported, supported, downloading, installed };

// A pending download of a model.
class AssetInstallationRequest {
 public:
  virtual ~AssetInstallationRequest() = default;
  virtual double fractionCompleted() const = 0;  // 0…1; any thread
  // Calls `done` once, on any thread, when the model is installed or the install failed.
  virtual void downloadAndInstall(SpeechAnalyzer::Completion done) = 0;
};

// The analyser's models: one per locale, shipped as system packages. Stateless; any
// thread.
class SpeechAssetInventory {
 public:
  // Locales a model exists for, and those whose model is installed now ("en-US").
  static std::vector<std::string> supportedLocales();
  static std::vector<std::string> installedLocales();
  static AssetStatus status(std::string_view localeIdentifier);
  // nullptr when the locale's model is installed. Models come with system packages that
  // this program does not install itself: for a supported locale whose model is missing
  // this throws SpeechError modelNotInstalled naming the package; for an unsupported one
  // SpeechError unsupportedLocale.
  static std::shared_ptr<AssetInstallationRequest> installationRequest(std::string_view localeIdentifier);
};

}  // namespace parlix::platform
