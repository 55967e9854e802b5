// Options of the platform's speech analyser engine.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace parlix {

// A plain value; every field optional (absent: the engine's own default). JSON snake_case.
struct SpeechAnalyzerAdvancedOptions {
  std::optional<bool> volatileResults{};
  std::optional<bool> fastResults{};
  std::optional<bool> alternativeTranscriptions{};
  std::optional<bool> audioTimeRange{};
  std::optional<bool> transcriptionConfidence{};
  std::optional<bool> etiquetteReplacements{};
  std::optional<std::vector<std::string>> contextualStrings{};

  // All six flags absent and no contextual strings.
  bool isEmpty() const;
  bool operator==(const SpeechAnalyzerAdvancedOptions& other) const;
};

void to_json(nlohmann::json& j, const SpeechAnalyzerAdvancedOptions& o);
void from_json(const nlohmann::json& j, SpeechAnalyzerAdvancedOptions& o);

}  // namespace parlix
