// Task hints, emptiness, equality and JSON of AppleSpeechAdvancedOptions.
#include "Shared/ASR/AppleSpeechAdvancedOptions.h"

#include "Shared/ASR/OptionValues.h"
#include "Shared/Foundation/EnumTable.h"
#include "Shared/Foundation/JsonFields.h"

namespace parlix {
namespace {
constexpr EnumTable<AppleSpeechTaskHint, 4> kHints{{{
    {AppleSpeechTaskHint::unspecified, "unspecified"},
    {AppleSpeechTaskHint::dictation, "dictation"},
    {AppleSpeechTaskHint::search, "search"},
    {AppleSpeechTaskHint::confirmation, "confirmation"},
}}};
}  // namespace

std::string_view AppleSpeechTaskHints::rawValue(AppleSpeechTaskHint hint) { return kHints.raw(hint); }
std::optional<AppleSpeechTaskHint> AppleSpeechTaskHints::fromRawValue(std::string_view raw) { return kHints.parse(raw); }

bool AppleSpeechAdvancedOptions::isEmpty() const {
  return OptionValues::isAbsentOrEmpty(contextualStrings) && !requiresOnDeviceRecognition && !addsPunctuation &&
         !taskHint;
}

bool AppleSpeechAdvancedOptions::operator==(const AppleSpeechAdvancedOptions& o) const {
  return OptionValues::sameTexts(contextualStrings, o.contextualStrings) &&
         requiresOnDeviceRecognition == o.requiresOnDeviceRecognition && addsPunctuation == o.addsPunctuation &&
         taskHint == o.taskHint;
}

void to_json(nlohmann::json& j, const AppleSpeechAdvancedOptions& o) {
  j = nlohmann::json::object();
  putOptional(j, "contextual_strings", o.contextualStrings);
  putOptional(j, "requires_on_device_recognition", o.requiresOnDeviceRecognition);
  putOptional(j, "adds_punctuation", o.addsPunctuation);
  putOptionalRawValue(j, "task_hint", o.taskHint, kHints);
}

void from_json(const nlohmann::json& j, AppleSpeechAdvancedOptions& o) {
  o.contextualStrings = optionalField<std::vector<std::string>>(j, "contextual_strings");
  o.requiresOnDeviceRecognition = optionalField<bool>(j, "requires_on_device_recognition");
  o.addsPunctuation = optionalField<bool>(j, "adds_punctuation");
  o.taskHint = optionalRawValue(j, "task_hint", kHints);
}

}  // namespace parlix
