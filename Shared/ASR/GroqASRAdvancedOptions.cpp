// Emptiness, equality and JSON of the Groq and OpenRouter option records.
#include "Shared/ASR/GroqASRAdvancedOptions.h"

#include "Shared/ASR/OptionValues.h"
#include "Shared/Foundation/JsonFields.h"

namespace parlix {
namespace {

// The two records differ only in the prompt member and its key.
template <class Options>
bool isEmptyOptions(const Options& o, const std::optional<std::string>& prompt) {
  return OptionValues::isAbsentOrEmpty(prompt) && OptionValues::isAbsentOrEmpty(o.responseFormat) && !o.temperature &&
         OptionValues::isAbsentOrEmpty(o.timestampGranularities);
}

template <class Options>
bool sameOptions(const Options& a, const std::optional<std::string>& aPrompt, const Options& b,
                 const std::optional<std::string>& bPrompt) {
  return OptionValues::sameText(aPrompt, bPrompt) && a.temperature == b.temperature &&
         OptionValues::sameText(a.responseFormat, b.responseFormat) &&
         OptionValues::sameTexts(a.timestampGranularities, b.timestampGranularities);
}

template <class Options>
void writeOptions(nlohmann::json& j, const Options& o, const char* promptKey, const std::optional<std::string>& prompt) {
  j = nlohmann::json::object();
  putOptional(j, promptKey, prompt);
  putOptional(j, "temperature", o.temperature);
  putOptional(j, "response_format", o.responseFormat);
  putOptional(j, "timestamp_granularities", o.timestampGranularities);
}

template <class Options>
void readOptions(const nlohmann::json& j, Options& o, const char* promptKey, std::optional<std::string>& prompt) {
  prompt = optionalField<std::string>(j, promptKey);
  o.temperature = optionalField<double>(j, "temperature");
  o.responseFormat = optionalField<std::string>(j, "response_format");
  o.timestampGranularities = optionalField<std::vector<std::string>>(j, "timestamp_granularities");
}

}  // namespace

bool GroqASRAdvancedOptions::isEmpty() const { return isEmptyOptions(*this, prompt); }
bool GroqASRAdvancedOptions::operator==(const GroqASRAdvancedOptions& o) const {
  return sameOptions(*this, prompt, o, o.prompt);
}
bool OpenRouterASRAdvancedOptions::isEmpty() const { return isEmptyOptions(*this, groqPrompt); }
bool OpenRouterASRAdvancedOptions::operator==(const OpenRouterASRAdvancedOptions& o) const {
  return sameOptions(*this, groqPrompt, o, o.groqPrompt);
}

void to_json(nlohmann::json& j, const GroqASRAdvancedOptions& o) { writeOptions(j, o, "prompt", o.prompt); }
void from_json(const nlohmann::json& j, GroqASRAdvancedOptions& o) { readOptions(j, o, "prompt", o.prompt); }
void to_json(nlohmann::json& j, const OpenRouterASRAdvancedOptions& o) {
  writeOptions(j, o, "groq_prompt", o.groqPrompt);
}
void from_json(const nlohmann::json& j, OpenRouterASRAdvancedOptions& o) {
  readOptions(j, o, "groq_prompt", o.groqPrompt);
}

}  // namespace parlix
