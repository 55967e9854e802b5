// Options of the platform's speech recogniser engine, with its task hint.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace parlix {

enum class AppleSpeechTaskHint { unspecified, dictation, search, confirmation };

struct AppleSpeechTaskHints {
  static std::string_view rawValue(AppleSpeechTaskHint hint);
  static std::optional<AppleSpeechTaskHint> fromRawValue(std::string_view raw);
};

// A plain value; every field optional. JSON snake_case.
struct AppleSpeechAdvancedOptions {
  std::optional<std::vector<std::string>> contextualStrings{};
  std::optional<bool> requiresOnDeviceRecognition{};
  std::optional<bool> addsPunctuation{};
  std::optional<AppleSpeechTaskHint> taskHint{};

  bool isEmpty() const;
  bool operator==(const AppleSpeechAdvancedOptions& other) const;
};

void to_json(nlohmann::json& j, const AppleSpeechAdvancedOptions& o);
void from_json(const nlohmann::json& j, AppleSpeechAdvancedOptions& o);

}  // namespace parlix
