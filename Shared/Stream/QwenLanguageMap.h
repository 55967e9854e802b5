// Names a recognition language the way the local Qwen speech model expects it.
#pragma once

#include <optional>
#include <string>

namespace parlix {

// Stateless; any thread. The table is a constant.
struct QwenLanguageMap {
  // The ISO 639-1 base form of the code (or, when it has none, the lower-cased code)
  // looked up in the model's 30 languages: "zh-CN" → "Chinese", "yue" → "Cantonese";
  // nullopt for an absent code or one the model does not name.
  static std::optional<std::string> modelLanguageName(const std::optional<std::string>& code);
};

}  // namespace parlix
