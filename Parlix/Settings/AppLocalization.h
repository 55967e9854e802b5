// Text lookup by interface language. Every shown text is written in the source as its
// Simplified-Chinese form, which is also its key.
#pragma once

#include <string>
#include <string_view>

#include "Parlix/Settings/InterfaceLanguage.h"

namespace parlix {

// Stateless; any thread. The app carries no translated string table yet, so every
// lookup answers with its fallback: the source text, or the given default value.
struct AppLocalization {
  // The text of a Simplified-Chinese source key in the language; the key when missing.
  static std::string string(std::string_view key, InterfaceLanguage language);
  // The text of a fixed identifier key; `defaultValue` (the Chinese text) when missing.
  static std::string string(std::string_view key, std::string_view defaultValue, InterfaceLanguage language);
};

}  // namespace parlix
