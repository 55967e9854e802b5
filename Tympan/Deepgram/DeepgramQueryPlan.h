// DeepgramQueryPlan: which streaming protocol, model, language and query a Deepgram
// session asks for, built from the session's recognition configuration.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Shared/ASR/GlobalASRConfig.h"

namespace parlix {

// The provider's two streaming protocols: Nova on "/v1/listen", Flux on "/v2/listen".
enum class DeepgramTransport { nova, flux };
std::string_view rawValue(DeepgramTransport transport);

// What a session sent as biasing terms. A value.
struct BiasingAttribution {
  std::optional<std::string> paramName;  // "keyterm" or "keywords"
  int sentTermCount = 0;
  int candidateTermCount = 0;
  int termCap = 0;
  bool operator==(const BiasingAttribution&) const = default;
};

// A value, built once per connect or pre-heat.
struct DeepgramQueryPlan {
  using QueryItem = std::pair<std::string, std::string>;

  DeepgramTransport transport = DeepgramTransport::nova;
  std::string endpointURLString;  // scheme, host and path; no query
  std::string model;
  std::string language;  // empty without a language parameter
  std::vector<std::string> languageHints;
  std::vector<QueryItem> items;  // the whole query, in order
  BiasingAttribution biasingAttribution;
  bool diarizationEnabled = false;

  // The endpoint with the items as its percent-encoded query.
  std::string url() const;
};

// Stateless apart from the environment switch it reads on every build; any thread.
struct DeepgramQueryPlanner {
  static constexpr std::string_view kEndpointOverrideName = "deepgram";
  static constexpr std::string_view kDefaultEndpointBase = "wss://api.deepgram.com";
  static constexpr std::string_view kVadEventsVariable = "PARLIX_DEEPGRAM_VAD_EVENTS";

  // Throws SharedError::asrEngineUnavailable for languages the chosen path cannot serve.
  static DeepgramQueryPlan buildQueryPlan(const GlobalASRConfig& config, int sampleRate, int channels);
  // The "cloud_bias_*" entries of the session metrics.
  static std::map<std::string, std::string> biasMetrics(const BiasingAttribution& attribution);
  // The Deepgram term budget (100).
  static int deepgramTermCap();
  // The switch's value read as a Boolean; nullopt when absent, empty or unrecognised.
  static std::optional<bool> vadEventsSwitch(const char* value);
};

}  // namespace parlix
