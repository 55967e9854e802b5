// A rewriting prompt template, and the five built-in ones.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Parlix/Settings/InterfaceLanguage.h"
#include "Shared/Foundation/Uuid.h"
#include "Shared/Records/RecordCoding.h"

namespace parlix {

// A value identified by id: two prompts are equal when their ids are.
struct CustomPrompt {
  Uuid id;
  std::string title;
  std::string promptText;  // may hold placeholders such as "{{result}}"
  std::string icon;
  bool isPredefined = false;
  std::optional<std::string> description;
  Date createdAt{};
  Date modifiedAt{};

  // The built-in prompts in a language, general polishing first; built afresh each call.
  static std::vector<CustomPrompt> predefinedPrompts(InterfaceLanguage language);
  static CustomPrompt defaultPrompt(InterfaceLanguage language = InterfaceLanguage::system);
  static std::optional<CustomPrompt> predefined(const Uuid& id);
  // Equal, as a plain string, to the default prompt's text in any supported language.
  static bool isBuiltInDefaultPromptText(std::string_view text);

  bool operator==(const CustomPrompt& other) const { return id == other.id; }
};

// snake_case keys; every key but "description" required. Dates follow the enclosing
// DateCodingScope.
void to_json(nlohmann::json& j, const CustomPrompt& p);
void from_json(const nlohmann::json& j, CustomPrompt& p);

}  // namespace parlix
