// Where the text that memory learned from a session came from.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "Shared/Foundation/EnumTable.h"

namespace parlix {

// A value; any thread. Stored with learned utterances.
struct LearningTextProvenance {
  enum class Source {
    unknown,  // never chosen; what an unrecognised stored value reads as
    transcription,
    rawTranscription,
    enhancedTranscription,
    postInjectionEdit,
  };

  Source source = Source::unknown;
  bool aiEnhancementRecorded = false;  // the session has a recorded language-model rewrite

  bool operator==(const LearningTextProvenance&) const = default;
};

inline constexpr EnumTable<LearningTextProvenance::Source, 5> kLearningTextSourceTable{{{
    {LearningTextProvenance::Source::unknown, "unknown"},
    {LearningTextProvenance::Source::transcription, "transcription"},
    {LearningTextProvenance::Source::rawTranscription, "rawTranscription"},
    {LearningTextProvenance::Source::enhancedTranscription, "enhancedTranscription"},
    {LearningTextProvenance::Source::postInjectionEdit, "postInjectionEdit"},
}}};

// The text memory learns from a session, with its provenance.
struct LearningTextSelection {
  std::string text;
  LearningTextProvenance provenance;

  bool operator==(const LearningTextSelection& other) const;
};

// A source text that is none of the raw values reads as `unknown`; a non-text fails.
void to_json(nlohmann::json& j, LearningTextProvenance::Source source);
void from_json(const nlohmann::json& j, LearningTextProvenance::Source& source);
// {"source", "aiEnhancementRecorded"}, both written and required.
void to_json(nlohmann::json& j, const LearningTextProvenance& p);
void from_json(const nlohmann::json& j, LearningTextProvenance& p);

}  // namespace parlix
