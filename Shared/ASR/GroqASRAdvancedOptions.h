// Options of the two HTTP batch transcription providers, Groq and OpenRouter: the same
// four fields, only the prompt's name and key differ.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace parlix {

// A plain value; JSON keys "prompt", "temperature", "response_format",
// "timestamp_granularities".
struct GroqASRAdvancedOptions {
  std::optional<std::string> prompt{};
  std::optional<double> temperature{};
  std::optional<std::string> responseFormat{};
  std::optional<std::vector<std::string>> timestampGranularities{};

  bool isEmpty() const;
  bool operator==(const GroqASRAdvancedOptions& other) const;
};

// As GroqASRAdvancedOptions, with the prompt under "groq_prompt".
struct OpenRouterASRAdvancedOptions {
  std::optional<std::string> groqPrompt{};
  std::optional<double> temperature{};
  std::optional<std::string> responseFormat{};
  std::optional<std::vector<std::string>> timestampGranularities{};

  bool isEmpty() const;
  bool operator==(const OpenRouterASRAdvancedOptions& other) const;
};

void to_json(nlohmann::json& j, const GroqASRAdvancedOptions& o);
void from_json(const nlohmann::json& j, GroqASRAdvancedOptions& o);
void to_json(nlohmann::json& j, const OpenRouterASRAdvancedOptions& o);
void from_json(const nlohmann::json& j, OpenRouterASRAdvancedOptions& o);

}  // namespace parlix
