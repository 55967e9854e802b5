// The language of the interface, chosen by the user or followed from the system.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Shared/Foundation/EnumTable.h"

namespace parlix {

enum class InterfaceLanguage {
  system,
  simplifiedChinese,
  traditionalChinese,
  english,
  japanese,
  korean,
  spanish,
  portugueseBrazil,
  french,
  german,
  italian,
  russian,
};

inline constexpr EnumTable<InterfaceLanguage, 12> kInterfaceLanguageTable{{{
    {InterfaceLanguage::system, "system"},
    {InterfaceLanguage::simplifiedChinese, "zh-Hans"},
    {InterfaceLanguage::traditionalChinese, "zh-Hant"},
    {InterfaceLanguage::english, "en"},
    {InterfaceLanguage::japanese, "ja"},
    {InterfaceLanguage::korean, "ko"},
    {InterfaceLanguage::spanish, "es"},
    {InterfaceLanguage::portugueseBrazil, "pt-BR"},
    {InterfaceLanguage::french, "fr"},
    {InterfaceLanguage::german, "de"},
    {InterfaceLanguage::italian, "it"},
    {InterfaceLanguage::russian, "ru"},
}}};

// Stateless; any thread.
struct InterfaceLanguages {
  static const std::array<InterfaceLanguage, 12>& allCases();
  // Every case but system, in case order.
  static const std::vector<InterfaceLanguage>& supportedLanguages();

  static std::string_view rawValue(InterfaceLanguage language) { return kInterfaceLanguageTable.raw(language); }
  static std::optional<InterfaceLanguage> fromRawValue(std::string_view raw) {
    return kInterfaceLanguageTable.parse(raw);
  }
  static std::string_view nativeDisplayName(InterfaceLanguage language);

  // The first entry that names a supported language decides ("zh" with Hant, TW, HK or
  // MO pieces is traditional Chinese; every Portuguese is pt-BR); english when none does.
  static InterfaceLanguage resolve(const std::vector<std::string>& preferredLanguages);
  // The language itself; system is resolved afresh from the system's preferred languages.
  static InterfaceLanguage resolvedLanguage(InterfaceLanguage language);
  // The locale identifier of the resolved language ("zh-Hans", "pt-BR", never "system").
  static std::string_view localeIdentifier(InterfaceLanguage language);

  // The user's preferred languages in order: $LANGUAGE (a colon list), then the first
  // of $LC_ALL, $LC_MESSAGES, $LANG; encodings and modifiers are dropped, and the C and
  // POSIX locales are skipped.
  static std::vector<std::string> systemPreferredLanguages();
};

// A bare string holding the raw value; any other string throws UnknownRawValueError.
void to_json(nlohmann::json& j, InterfaceLanguage language);
void from_json(const nlohmann::json& j, InterfaceLanguage& language);

}  // namespace parlix
