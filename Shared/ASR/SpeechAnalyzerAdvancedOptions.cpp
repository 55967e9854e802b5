// Emptiness, equality and JSON of SpeechAnalyzerAdvancedOptions.
#include "Shared/ASR/SpeechAnalyzerAdvancedOptions.h"

#include "Shared/ASR/OptionValues.h"
#include "Shared/Foundation/JsonFields.h"

namespace parlix {

bool SpeechAnalyzerAdvancedOptions::isEmpty() const {
  return !volatileResults && !fastResults && !alternativeTranscriptions && !audioTimeRange &&
         !transcriptionConfidence && !etiquetteReplacements && OptionValues::isAbsentOrEmpty(contextualStrings);
}

bool SpeechAnalyzerAdvancedOptions::operator==(const SpeechAnalyzerAdvancedOptions& o) const {
  return volatileResults == o.volatileResults && fastResults == o.fastResults &&
         alternativeTranscriptions == o.alternativeTranscriptions && audioTimeRange == o.audioTimeRange &&
         transcriptionConfidence == o.transcriptionConfidence && etiquetteReplacements == o.etiquetteReplacements &&
         OptionValues::sameTexts(contextualStrings, o.contextualStrings);
}

void to_json(nlohmann::json& j, const SpeechAnalyzerAdvancedOptions& o) {
  j = nlohmann::json::object();
  putOptional(j, "volatile_results", o.volatileResults);
  putOptional(j, "fast_results", o.fastResults);
  putOptional(j, "alternative_transcriptions", o.alternativeTranscriptions);
  putOptional(j, "audio_time_range", o.audioTimeRange);
  putOptional(j, "transcription_confidence", o.transcriptionConfidence);
  putOptional(j, "etiquette_replacements", o.etiquetteReplacements);
  putOptional(j, "contextual_strings", o.contextualStrings);
}

void from_json(const nlohmann::json& j, SpeechAnalyzerAdvancedOptions& o) {
  o.volatileResults = optionalField<bool>(j, "volatile_results");
  o.fastResults = optionalField<bool>(j, "fast_results");
  o.alternativeTranscriptions = optionalField<bool>(j, "alternative_transcriptions");
  o.audioTimeRange = optionalField<bool>(j, "audio_time_range");
  o.transcriptionConfidence = optionalField<bool>(j, "transcription_confidence");
  o.etiquetteReplacements = optionalField<bool>(j, "etiquette_replacements");
  o.contextualStrings = optionalField<std::vector<std::string>>(j, "contextual_strings");
}

}  // namespace parlix
