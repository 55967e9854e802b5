// Reading catalogue reply values.
#include "Parlix/AI/CatalogValueReaders.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Shared/Foundation/CodableHelpers.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

const std::vector<std::string> kFullLadder = {"none", "minimal", "low", "medium", "high", "xhigh", "max"};
const std::vector<std::string> kDefaultList = {"low", "medium", "high"};

std::optional<double> numberText(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

Date fromSeconds(double seconds) {
  return Date(std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds)));
}

// ISO 8601 with an optional fraction of a second before the zone.
std::optional<Date> isoDate(const std::string& text) {
  if (auto whole = CodableHelpers::parseIso8601(text)) return whole;
  if (text.size() < 21 || text[19] != '.') return std::nullopt;
  std::size_t end = 20;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  if (end == 20) return std::nullopt;
  auto base = CodableHelpers::parseIso8601(text.substr(0, 19) + text.substr(end));
  if (!base) return std::nullopt;
  const double fraction = std::strtod(("0" + text.substr(19, end - 19)).c_str(), nullptr);
  return *base + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(fraction));
}

std::string lower(std::string_view text) { return UnicodeText::lowercased(text); }

}  // namespace

const nlohmann::json* CatalogValues::member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const nlohmann::json* CatalogValues::firstPresent(const nlohmann::json& object,
                                                  std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (const auto* value = member(object, key)) return value;
  }
  return nullptr;
}

std::optional<std::string> CatalogValues::catalogString(const nlohmann::json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  std::string text(UnicodeText::trimmingWhitespaceAndNewlines(value->get_ref<const std::string&>()));
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> CatalogValues::plainString(const nlohmann::json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<bool> CatalogValues::catalogBool(const nlohmann::json* value) {
  if (!value) return std::nullopt;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) return value->get<double>() != 0;
  if (value->is_string()) {
    const std::string text = lower(value->get_ref<const std::string&>());
    if (text == "true" || text == "yes" || text == "1") return true;
    if (text == "false" || text == "no" || text == "0") return false;
  }
  return std::nullopt;
}

std::optional<std::set<std::string>> CatalogValues::catalogStringSet(const nlohmann::json* value) {
  if (!value || !value->is_array()) return std::nullopt;
  std::set<std::string> out;
  for (const auto& element : *value) {
    if (auto text = catalogString(&element)) out.insert(std::move(*text));
  }
  return out;
}

std::optional<std::set<std::string>> CatalogValues::catalogLanguageCodes(const nlohmann::json* value) {
  if (value && value->is_array() && !value->empty() &&
      std::all_of(value->begin(), value->end(), [](const auto& element) { return element.is_object(); })) {
    std::set<std::string> out;
    for (const auto& element : *value) {
      if (auto code = catalogString(firstPresent(element, {"code", "language_id"}))) out.insert(std::move(*code));
    }
    return out;
  }
  return catalogStringSet(value);
}

bool CatalogValues::catalogIsDefault(const nlohmann::json& object) {
  return catalogBool(firstPresent(object, {"is_default", "default"})) == true;
}

bool CatalogValues::catalogIsDeprecated(const nlohmann::json& object) {
  if (auto deprecated = catalogBool(member(object, "deprecated"))) return *deprecated;
  return catalogBool(member(object, "active")) == false;
}

std::optional<Date> CatalogValues::catalogDate(const nlohmann::json* value) {
  if (!value) return std::nullopt;
  if (value->is_number()) return fromSeconds(value->get<double>());
  if (!value->is_string()) return std::nullopt;
  const std::string& text = value->get_ref<const std::string&>();
  if (auto seconds = numberText(text)) return fromSeconds(*seconds);
  return isoDate(text);
}

CatalogValues::TextOutput CatalogValues::textOutputSupport(const nlohmann::json& entry) {
  for (std::string_view key : {"output_modalities", "outputModalities"}) {
    const auto* value = member(entry, key);
    if (value && value->is_array() &&
        std::all_of(value->begin(), value->end(), [](const auto& v) { return v.is_string(); })) {
      for (const auto& v : *value) {
        const std::string text = lower(UnicodeText::trimmingWhitespaceAndNewlines(v.get_ref<const std::string&>()));
        if (!text.empty() && text.find("text") != std::string::npos) return TextOutput::yes;
      }
      return TextOutput::no;
    }
  }
  for (std::string_view key : {"output_modalities", "outputModalities"}) {
    const auto* value = member(entry, key);
    if (value && value->is_string()) {
      const std::string text = lower(UnicodeText::trimmingWhitespaceAndNewlines(value->get_ref<const std::string&>()));
      return text.find("text") != std::string::npos ? TextOutput::yes : TextOutput::no;
    }
  }
  const auto* architecture = member(entry, "architecture");
  const auto* modality = architecture ? member(*architecture, "modality") : nullptr;
  if (modality && modality->is_string()) {
    const std::string& text = modality->get_ref<const std::string&>();
    std::string_view last = text;
    std::size_t start = 0;
    while (start <= text.size()) {
      const auto gt = text.find('>', start);
      const auto end = gt == std::string::npos ? text.size() : gt;
      if (end > start) last = std::string_view(text).substr(start, end - start);
      if (gt == std::string::npos) break;
      start = gt + 1;
    }
    return lower(UnicodeText::trimmingWhitespaceAndNewlines(last)).find("text") != std::string::npos ? TextOutput::yes
                                                                                                    : TextOutput::no;
  }
  return TextOutput::unknown;
}

bool CatalogValues::passesModelTypeFilter(const nlohmann::json& entry) {
  switch (textOutputSupport(entry)) {
    case TextOutput::yes: return true;
    case TextOutput::no: return false;
    case TextOutput::unknown: break;
  }
  const auto* type = member(entry, "type");
  if (!type || !type->is_string()) return true;
  const std::string text = lower(type->get_ref<const std::string&>());
  return text.find("image") == std::string::npos && text.find("embedding") == std::string::npos &&
         text.find("audio") == std::string::npos;
}

std::optional<std::vector<std::string>> CatalogValues::reasoningEfforts(const nlohmann::json& entry,
                                                                       const std::string& modelID,
                                                                       bool providerDefaults) {
  const auto* reasoning = member(entry, "reasoning");
  if (reasoning && reasoning->is_object() && !reasoning->empty()) {
    if (const auto* supported = member(*reasoning, "supported_efforts")) {
      std::optional<std::vector<std::string>> list;
      if (supported->is_array() &&
          std::all_of(supported->begin(), supported->end(), [](const auto& v) { return v.is_string(); })) {
        list = AIProviderConfig::normalizedReasoningEfforts(supported->get<std::vector<std::string>>());
      } else if (supported->is_null()) {
        list = providerDefaults ? kFullLadder : kDefaultList;
      }
      if (list) {
        const auto mandatory = catalogBool(member(*reasoning, "mandatory"));
        if (mandatory == false) list->push_back("none");
        if (mandatory == true) std::erase(*list, "none");
        return AIProviderConfig::normalizedReasoningEfforts(*list);
      }
    }
  }
  const auto* parameters = member(entry, "supported_parameters");
  bool namesReasoning = false;
  if (parameters && parameters->is_array()) {
    for (const auto& parameter : *parameters) {
      if (!parameter.is_string()) continue;
      const std::string text = lower(UnicodeText::trimmingWhitespaceAndNewlines(parameter.get_ref<const std::string&>()));
      if (text == "reasoning" || text == "reasoning_effort") namesReasoning = true;
    }
  }
  if (!namesReasoning) return std::nullopt;
  if (!providerDefaults) return kDefaultList;
  return AIProviderConfig::normalizedReasoningEfforts(
      AIProviderConfig::modelFamilyReasoningEfforts(AIProvider::openRouter, modelID).value_or(kFullLadder));
}

void CatalogValues::sortIntoCatalogOrder(std::vector<AIModelCatalogEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const AIModelCatalogEntry& a, const AIModelCatalogEntry& b) {
    if (a.createdAt.has_value() != b.createdAt.has_value()) return a.createdAt.has_value();
    if (!a.createdAt) return false;
    if (*a.createdAt != *b.createdAt) return *a.createdAt > *b.createdAt;
    return UnicodeText::lowercased(a.id) < UnicodeText::lowercased(b.id);
  });
}

}  // namespace parlix
