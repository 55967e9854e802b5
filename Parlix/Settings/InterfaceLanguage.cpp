// Interface language cases and their resolution from the system's locale settings.
#include "Parlix/Settings/InterfaceLanguage.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "Shared/Foundation/JsonFields.h"

namespace parlix {
namespace {

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::vector<std::string> pieces(const std::string& entry) {
  std::string normalized = entry;
  std::replace(normalized.begin(), normalized.end(), '_', '-');
  normalized = lowered(normalized);
  std::vector<std::string> out;
  std::string current;
  for (char c : normalized) {
    if (c == '-') {
      if (!current.empty()) out.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) out.push_back(current);
  return out;
}

std::optional<InterfaceLanguage> languageOf(const std::string& entry) {
  const auto parts = pieces(entry);
  if (parts.empty()) return std::nullopt;
  const auto has = [&](std::string_view piece) { return std::find(parts.begin(), parts.end(), piece) != parts.end(); };
  const std::string& first = parts.front();
  if (first == "zh") {
    if (has("hant") || has("tw") || has("hk") || has("mo")) return InterfaceLanguage::traditionalChinese;
    return InterfaceLanguage::simplifiedChinese;
  }
  static const std::pair<std::string_view, InterfaceLanguage> kByCode[] = {
      {"en", InterfaceLanguage::english}, {"ja", InterfaceLanguage::japanese},
      {"ko", InterfaceLanguage::korean},  {"es", InterfaceLanguage::spanish},
      {"pt", InterfaceLanguage::portugueseBrazil}, {"fr", InterfaceLanguage::french},
      {"de", InterfaceLanguage::german},  {"it", InterfaceLanguage::italian},
      {"ru", InterfaceLanguage::russian},
  };
  for (const auto& [code, language] : kByCode) {
    if (first == code) return language;
  }
  return std::nullopt;
}

// "zh_CN.UTF-8@euro" -> "zh_CN"; the C and POSIX locales name no language.
std::optional<std::string> languageTag(std::string_view value) {
  std::string tag(value.substr(0, value.find_first_of(".@")));
  if (tag.empty() || tag == "C" || tag == "POSIX") return std::nullopt;
  return tag;
}

}  // namespace

const std::array<InterfaceLanguage, 12>& InterfaceLanguages::allCases() {
  static constexpr std::array<InterfaceLanguage, 12> cases = kInterfaceLanguageTable.cases();
  return cases;
}

const std::vector<InterfaceLanguage>& InterfaceLanguages::supportedLanguages() {
  static const std::vector<InterfaceLanguage> languages(allCases().begin() + 1, allCases().end());
  return languages;
}

std::string_view InterfaceLanguages::nativeDisplayName(InterfaceLanguage language) {
  switch (language) {
    case InterfaceLanguage::system: return "跟随系统";
    case InterfaceLanguage::simplifiedChinese: return "简体中文";
    case InterfaceLanguage::traditionalChinese: return "繁體中文";
    case InterfaceLanguage::english: return "English";
    case InterfaceLanguage::japanese: return "日本語";
    case InterfaceLanguage::korean: return "한국어";
    case InterfaceLanguage::spanish: return "Español";
    case InterfaceLanguage::portugueseBrazil: return "Português (Brasil)";
    case InterfaceLanguage::french: return "Français";
    case InterfaceLanguage::german: return "Deutsch";
    case InterfaceLanguage::italian: return "Italiano";
    case InterfaceLanguage::russian: return "Русский";
  }
  return "";
}

InterfaceLanguage InterfaceLanguages::resolve(const std::vector<std::string>& preferredLanguages) {
  for (const auto& entry : preferredLanguages) {
    if (auto language = languageOf(entry)) return *language;
  }
  return InterfaceLanguage::english;
}

InterfaceLanguage InterfaceLanguages::resolvedLanguage(InterfaceLanguage language) {
  if (language != InterfaceLanguage::system) return language;
  return resolve(systemPreferredLanguages());
}

std::string_view InterfaceLanguages::localeIdentifier(InterfaceLanguage language) {
  return rawValue(resolvedLanguage(language));
}

std::vector<std::string> InterfaceLanguages::systemPreferredLanguages() {
  std::vector<std::string> out;
  if (const char* list = std::getenv("LANGUAGE"); list && *list) {
    std::string_view rest(list);
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      if (auto tag = languageTag(rest.substr(0, colon))) out.push_back(*tag);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    if (auto tag = languageTag(value)) out.push_back(*tag);
    break;
  }
  return out;
}

void to_json(nlohmann::json& j, InterfaceLanguage language) { j = std::string(InterfaceLanguages::rawValue(language)); }

void from_json(const nlohmann::json& j, InterfaceLanguage& language) {
  language = rawValueFromJson(j, kInterfaceLanguageTable, "InterfaceLanguage");
}

}  // namespace parlix
