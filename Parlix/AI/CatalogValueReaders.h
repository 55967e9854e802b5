// How catalogue readers read the loosely typed values of providers' model lists: strings,
// flags, sets, dates, output modalities, effort lists and the catalogue order.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Parlix/AI/AIProviderServing.h"

namespace parlix {

// Stateless; any thread. Each reader takes a value that may be missing (nullptr).
struct CatalogValues {
  enum class TextOutput { yes, no, unknown };

  // The member `key` of an object, or nullptr.
  static const nlohmann::json* member(const nlohmann::json& object, std::string_view key);
  // The first of `keys` that is present (even when its value then reads as nothing).
  static const nlohmann::json* firstPresent(const nlohmann::json& object, std::initializer_list<std::string_view> keys);

  // A string trimmed; nothing for a non-string or an empty result.
  static std::optional<std::string> catalogString(const nlohmann::json* value);
  // A string as it stands (not trimmed); nothing for a non-string.
  static std::optional<std::string> plainString(const nlohmann::json* value);
  // A Boolean; a number (zero false); "true"/"yes"/"1" and "false"/"no"/"0" in any case.
  static std::optional<bool> catalogBool(const nlohmann::json* value);
  static std::optional<std::set<std::string>> catalogStringSet(const nlohmann::json* value);
  // An array of objects gives their "code" (else "language_id"); anything else a string set.
  static std::optional<std::set<std::string>> catalogLanguageCodes(const nlohmann::json* value);
  static bool catalogIsDefault(const nlohmann::json& object);
  // "deprecated" when it reads; otherwise true only when "active" reads false.
  static bool catalogIsDeprecated(const nlohmann::json& object);
  // Seconds since 1970 (a number, or a number in a string), or an ISO 8601 date-time with
  // or without fractions.
  static std::optional<Date> catalogDate(const nlohmann::json* value);

  static TextOutput textOutputSupport(const nlohmann::json& entry);
  static bool passesModelTypeFilter(const nlohmann::json& entry);
  // The entry's effort list ("reasoning.supported_efforts" and "mandatory", else the
  // "supported_parameters" that name reasoning), or nothing.
  static std::optional<std::vector<std::string>> reasoningEfforts(const nlohmann::json& entry, const std::string& modelID,
                                                                  bool providerDefaults);
  // Dated entries first, newest first, equal dates by id ignoring case; undated ones keep
  // their order.
  static void sortIntoCatalogOrder(std::vector<AIModelCatalogEntry>& entries);
};

}  // namespace parlix
