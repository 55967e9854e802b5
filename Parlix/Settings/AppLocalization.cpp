// Text lookup with the fallbacks of a missing translation.
#include "Parlix/Settings/AppLocalization.h"

#include <optional>

namespace parlix {
namespace {

// The translated string tables, by locale identifier. None ship yet.
std::optional<std::string> tableEntry(std::string_view /*locale*/, std::string_view /*key*/) { return std::nullopt; }

}  // namespace

std::string AppLocalization::string(std::string_view key, InterfaceLanguage language) {
  return string(key, key, language);
}

std::string AppLocalization::string(std::string_view key, std::string_view defaultValue, InterfaceLanguage language) {
  if (auto entry = tableEntry(InterfaceLanguages::localeIdentifier(language), key)) return *entry;
  return std::string(defaultValue);
}

}  // namespace parlix
