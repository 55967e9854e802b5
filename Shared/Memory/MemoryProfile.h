// The user's profile as the memory keeps it: an about-me text, the writing-style
// directives, and the settings of automatic about-me drafting; with the meta keys under
// which the store keeps them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Shared/Foundation/EnumTable.h"
#include "Shared/Memory/MemoryStyleRule.h"
#include "Shared/Perception/Scenario.h"
#include "Shared/Records/RecordCoding.h"

namespace parlix {

// In this order wherever the four keys are listed.
enum class MemoryProfileMetaKey { profileAboutMe, profileMyStyle, profileDraft, profileStyleLearning };

inline constexpr EnumTable<MemoryProfileMetaKey, 4> kMemoryProfileMetaKeyTable{{{
    {MemoryProfileMetaKey::profileAboutMe, "profileAboutMe"},
    {MemoryProfileMetaKey::profileMyStyle, "profileMyStyle"},
    {MemoryProfileMetaKey::profileDraft, "profileDraft"},
    {MemoryProfileMetaKey::profileStyleLearning, "profileStyleLearning"},
}}};

// Meta keys holding, as plain text, the model chosen for a background memory task.
enum class MemoryBackgroundModelMetaKey { memoryModel, termVettingModel };

inline constexpr EnumTable<MemoryBackgroundModelMetaKey, 2> kMemoryBackgroundModelMetaKeyTable{{{
    {MemoryBackgroundModelMetaKey::memoryModel, "memoryModel"},
    {MemoryBackgroundModelMetaKey::termVettingModel, "termVettingModel"},
}}};

enum class MemoryProfileAboutMeSource { autoDrafted, confirmed };

inline constexpr EnumTable<MemoryProfileAboutMeSource, 2> kMemoryProfileAboutMeSourceTable{{{
    {MemoryProfileAboutMeSource::autoDrafted, "auto"},
    {MemoryProfileAboutMeSource::confirmed, "confirmed"},
}}};

// A value; any thread.
struct MemoryProfileAboutMe {
  static constexpr std::size_t maxCharacters = 300;

  std::string text;
  MemoryProfileAboutMeSource source = MemoryProfileAboutMeSource::autoDrafted;
  Date updatedAt;

  std::string promptText() const;  // the text trimmed
  // The trimmed text is not empty and has at most 300 characters.
  bool isValid() const;
  bool operator==(const MemoryProfileAboutMe& other) const;
};

// A value; any thread. The user's own text (manual) or the texts of learned rules
// (automatic); a style changes source only by replacement.
class MemoryProfileMyStyle {
 public:
  static constexpr std::size_t maxCharacters = 300;
  enum class Source { manual, automatic };

  MemoryProfileMyStyle() = default;
  // A manual style without rules.
  MemoryProfileMyStyle(std::string text, Date updatedAt);
  // An automatic style: the rules' texts joined by LF.
  MemoryProfileMyStyle(std::vector<MemoryStyleRule> automaticRules, Date updatedAt);

  std::string text;
  Date updatedAt;

  Source source() const { return source_; }
  const std::vector<MemoryStyleRule>& automaticRules() const { return automaticRules_; }

  std::string promptText() const;  // the text trimmed
  // The style directives for one scenario; nothing for an invalid style, for an
  // automatic style without a rule of that scenario.
  std::optional<std::string> promptText(Scenario scenario) const;
  bool isValid() const;
  bool operator==(const MemoryProfileMyStyle& other) const;

 private:
  friend void from_json(const nlohmann::json& j, MemoryProfileMyStyle& s);
  Source source_ = Source::manual;
  std::vector<MemoryStyleRule> automaticRules_;
};

inline constexpr EnumTable<MemoryProfileMyStyle::Source, 2> kMemoryProfileMyStyleSourceTable{{{
    {MemoryProfileMyStyle::Source::manual, "manual"},
    {MemoryProfileMyStyle::Source::automatic, "automatic"},
}}};

// A value; any thread.
struct MemoryProfileDraft {
  bool idleAutoDraft = true;
  std::string lastEvidenceFingerprint;  // empty, or 64 hexadecimal digits

  // The fingerprint is empty or exactly 64 hexadecimal digits (full-width ones count).
  bool isValid() const;
  bool operator==(const MemoryProfileDraft&) const = default;
};

// Exactly 64 characters, each a hexadecimal digit (0-9, a-f, A-F, or their full-width forms).
bool isEvidenceFingerprint(std::string_view text);

// All three keys written and required.
void to_json(nlohmann::json& j, const MemoryProfileAboutMe& a);
void from_json(const nlohmann::json& j, MemoryProfileAboutMe& a);
// "text" and "updatedAt" always; "source" and "automaticRules" only for an automatic
// style. Reading: a missing "source" is manual, missing rules are none.
void to_json(nlohmann::json& j, const MemoryProfileMyStyle& s);
void from_json(const nlohmann::json& j, MemoryProfileMyStyle& s);
// Both keys written and required.
void to_json(nlohmann::json& j, const MemoryProfileDraft& d);
void from_json(const nlohmann::json& j, MemoryProfileDraft& d);

}  // namespace parlix
