// Validity, prompt texts and JSON of the profile records.
#include "Shared/Memory/MemoryProfile.h"

#include <nlohmann/json.hpp>

#include "Shared/Foundation/JsonFields.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {

using record_equality::fieldEquals;

namespace {

bool isFilledWithin(std::string_view text, std::size_t maxCharacters) {
  const auto trimmed = UnicodeText::trimmingWhitespaceAndNewlines(text);
  return !trimmed.empty() && UnicodeText::characterCount(trimmed) <= maxCharacters;
}

bool isHexDigit(char32_t s) {
  return (s >= U'0' && s <= U'9') || (s >= U'a' && s <= U'f') || (s >= U'A' && s <= U'F') ||
         (s >= 0xFF10 && s <= 0xFF19) || (s >= 0xFF21 && s <= 0xFF26) || (s >= 0xFF41 && s <= 0xFF46);
}

std::string joinedRuleTexts(const std::vector<MemoryStyleRule>& rules) {
  std::string text;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (i > 0) text += '\n';
    text += rules[i].text;
  }
  return text;
}

}  // namespace

bool isEvidenceFingerprint(std::string_view text) {
  const auto scalars = UnicodeText::scalars(text);
  if (scalars.size() != 64) return false;
  for (const char32_t s : scalars) {
    if (!isHexDigit(s)) return false;
  }
  return true;
}

std::string MemoryProfileAboutMe::promptText() const {
  return std::string(UnicodeText::trimmingWhitespaceAndNewlines(text));
}

bool MemoryProfileAboutMe::isValid() const { return isFilledWithin(text, maxCharacters); }

bool MemoryProfileAboutMe::operator==(const MemoryProfileAboutMe& o) const {
  return fieldEquals(text, o.text) && source == o.source && updatedAt == o.updatedAt;
}

MemoryProfileMyStyle::MemoryProfileMyStyle(std::string text, Date updatedAt)
    : text(std::move(text)), updatedAt(updatedAt) {}

MemoryProfileMyStyle::MemoryProfileMyStyle(std::vector<MemoryStyleRule> automaticRules, Date updatedAt)
    : text(joinedRuleTexts(automaticRules)),
      updatedAt(updatedAt),
      source_(Source::automatic),
      automaticRules_(std::move(automaticRules)) {}

std::string MemoryProfileMyStyle::promptText() const {
  return std::string(UnicodeText::trimmingWhitespaceAndNewlines(text));
}

std::optional<std::string> MemoryProfileMyStyle::promptText(Scenario scenario) const {
  if (!isValid()) return std::nullopt;
  if (source_ == Source::manual) return promptText();
  std::string joined;
  bool any = false;
  for (const auto& rule : automaticRules_) {
    if (rule.scenario != scenario) continue;
    if (any) joined += '\n';
    joined += rule.text;
    any = true;
  }
  if (!any) return std::nullopt;
  return joined;
}

bool MemoryProfileMyStyle::isValid() const {
  if (!isFilledWithin(text, maxCharacters)) return false;
  if (source_ == Source::manual) return automaticRules_.empty();
  if (automaticRules_.empty() || automaticRules_.size() > 3) return false;
  for (const auto& rule : automaticRules_) {
    if (!rule.isValid()) return false;
  }
  return fieldEquals(text, joinedRuleTexts(automaticRules_));
}

bool MemoryProfileMyStyle::operator==(const MemoryProfileMyStyle& o) const {
  return fieldEquals(text, o.text) && updatedAt == o.updatedAt && source_ == o.source_ &&
         automaticRules_ == o.automaticRules_;
}

bool MemoryProfileDraft::isValid() const {
  return lastEvidenceFingerprint.empty() || isEvidenceFingerprint(lastEvidenceFingerprint);
}

void to_json(nlohmann::json& j, const MemoryProfileAboutMe& a) {
  j = {{"text", a.text},
       {"source", kMemoryProfileAboutMeSourceTable.raw(a.source)},
       {"updatedAt", dateToJson(a.updatedAt)}};
}

void from_json(const nlohmann::json& j, MemoryProfileAboutMe& a) {
  a.text = requiredField<std::string>(j, "text");
  a.source = requiredRawValue(j, "source", kMemoryProfileAboutMeSourceTable);
  a.updatedAt = requiredDate(j, "updatedAt");
}

void to_json(nlohmann::json& j, const MemoryProfileMyStyle& s) {
  j = {{"text", s.text}, {"updatedAt", dateToJson(s.updatedAt)}};
  if (s.source() == MemoryProfileMyStyle::Source::automatic) {
    j["source"] = kMemoryProfileMyStyleSourceTable.raw(s.source());
    j["automaticRules"] = s.automaticRules();
  }
}

void from_json(const nlohmann::json& j, MemoryProfileMyStyle& s) {
  s.text = requiredField<std::string>(j, "text");
  s.updatedAt = requiredDate(j, "updatedAt");
  s.source_ = optionalRawValue(j, "source", kMemoryProfileMyStyleSourceTable).value_or(MemoryProfileMyStyle::Source::manual);
  s.automaticRules_ = optionalField<std::vector<MemoryStyleRule>>(j, "automaticRules").value_or(std::vector<MemoryStyleRule>{});
}

void to_json(nlohmann::json& j, const MemoryProfileDraft& d) {
  j = {{"idleAutoDraft", d.idleAutoDraft}, {"lastEvidenceFingerprint", d.lastEvidenceFingerprint}};
}

void from_json(const nlohmann::json& j, MemoryProfileDraft& d) {
  d.idleAutoDraft = requiredField<bool>(j, "idleAutoDraft");
  d.lastEvidenceFingerprint = requiredField<std::string>(j, "lastEvidenceFingerprint");
}

}  // namespace parlix
