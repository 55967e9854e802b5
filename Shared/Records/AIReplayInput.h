// The language-model half of a session's replay data: the captured prompt template, the
// memory corrections the prompt carried, the request settings, and the report of a
// replay run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Shared/AIEnhancement/AIEnhancementPromptRecords.h"
#include "Shared/Foundation/EnumTable.h"
#include "Shared/Records/RecordCoding.h"
#include "Shared/Records/SessionProfileUsageSnapshot.h"

namespace parlix {

// Where a replay input came from.
enum class ReplayCaptureSource {
  original,      // captured while the session ran
  legacyReplay,  // rebuilt at replay time from the stored record
};

inline constexpr EnumTable<ReplayCaptureSource, 2> kReplayCaptureSourceTable{{{
    {ReplayCaptureSource::original, "original"},
    {ReplayCaptureSource::legacyReplay, "legacy_replay"},
}}};

void to_json(nlohmann::json& j, ReplayCaptureSource source);
void from_json(const nlohmann::json& j, ReplayCaptureSource& source);

// A rewrite prompt kept so that it can be rendered again around another input text:
// the system text and the user text before and after the input tag pair. Made only by
// capture or by decoding. A value; any thread.
class AIReplayPromptTemplate {
 public:
  // nullopt when the envelope's user text does not hold exactly one input tag pair and
  // its task tag pair (same suffix), outside of other pairs.
  static std::optional<AIReplayPromptTemplate> capture(const AIEnhancementPromptEnvelope& envelope);
  static AIReplayPromptTemplate decoded(std::string system, std::string userPrefix, std::string userSuffix,
                                        std::string inputTag, std::string taskTag, AIEnhancementPromptMode mode);

  // The envelope with `input` (sanitised and escaped) between prefix and suffix, empty
  // cache prefixes and empty context metadata.
  AIEnhancementPromptEnvelope render(std::string_view input) const;
  // render(), with the text-only boundary added to the system text of a transform prompt
  // that lacks it.
  AIEnhancementPromptEnvelope renderForEnhancement(std::string_view input) const;

  const std::string& system() const { return system_; }
  const std::string& userPrefix() const { return userPrefix_; }
  const std::string& userSuffix() const { return userSuffix_; }
  const std::string& inputTag() const { return inputTag_; }
  const std::string& taskTag() const { return taskTag_; }
  AIEnhancementPromptMode mode() const { return mode_; }

  bool operator==(const AIReplayPromptTemplate& other) const;

 private:
  AIReplayPromptTemplate() = default;
  std::string system_;
  std::string userPrefix_;
  std::string userSuffix_;
  std::string inputTag_;
  std::string taskTag_;
  AIEnhancementPromptMode mode_ = AIEnhancementPromptMode::transform;
};

// One memory correction as it reached the prompt. A value; any thread.
struct AIReplayCorrection {
  std::vector<std::string> wrongForms;
  std::string primary;
  std::optional<std::vector<std::string>> shields;  // never an empty list unless decoded so

  // An empty list of shields is stored as absent.
  static AIReplayCorrection make(std::vector<std::string> wrongForms, std::string primary,
                                 std::vector<std::string> shields);
  static AIReplayCorrection from(const AIEnhancementMemoryCorrection& correction);
  AIEnhancementMemoryCorrection memoryCorrection() const;

  bool operator==(const AIReplayCorrection& other) const;
};

// The language-model request of one session. A value; any thread.
struct AIReplayInput {
  std::optional<SessionProfileUsageSnapshot> profileUsageSnapshot;  // assigned after creation
  ReplayCaptureSource capturedFrom = ReplayCaptureSource::original;
  std::string originalProvider;
  std::string originalModel;
  AIReplayPromptTemplate textPrompt;
  std::optional<AIReplayPromptTemplate> audioPrompt;
  AIEnhancementPromptMode promptMode = AIEnhancementPromptMode::transform;
  std::optional<int64_t> phaseBudgetMs;
  int64_t timeoutMs = 0;
  std::optional<std::string> reasoningEffort;
  std::optional<std::string> serviceTier;
  bool audioSecondPassUsed = false;
  std::optional<std::string> userInstructionsHint;
  std::vector<std::string> recentCodingInputs;
  std::vector<AIReplayCorrection> confirmedCorrections;

  // SHA-256 of the canonical JSON (sorted keys) of this input without its profile usage;
  // the empty text when it cannot be encoded.
  std::string requestFingerprint() const;

  bool operator==(const AIReplayInput& other) const;
};

// The result of one replay run. A value; any thread.
struct ReplayExecutionReport {
  std::string mode;  // "equivalent" or "degraded"
  std::string source;
  bool applied = false;
  std::string executor;
  Date timestamp;
  std::vector<std::string> reasons;  // distinct and ascending when made by make()
  std::string requestFingerprint;

  static ReplayExecutionReport make(std::string mode, std::string source, bool applied, std::string executor,
                                    Date timestamp, std::vector<std::string> reasons, std::string requestFingerprint);

  bool operator==(const ReplayExecutionReport& other) const;
};

// Keys equal the field names; absent optionals are omitted.
void to_json(nlohmann::json& j, const AIReplayPromptTemplate& t);
void to_json(nlohmann::json& j, const AIReplayCorrection& c);
void from_json(const nlohmann::json& j, AIReplayCorrection& c);
void to_json(nlohmann::json& j, const AIReplayInput& input);
void to_json(nlohmann::json& j, const ReplayExecutionReport& r);
void from_json(const nlohmann::json& j, ReplayExecutionReport& r);

}  // namespace parlix

namespace nlohmann {
template <>
struct adl_serializer<parlix::AIReplayPromptTemplate> {
  static parlix::AIReplayPromptTemplate from_json(const json& j);
  static void to_json(json& j, const parlix::AIReplayPromptTemplate& t) { parlix::to_json(j, t); }
};
template <>
struct adl_serializer<parlix::AIReplayInput> {
  static parlix::AIReplayInput from_json(const json& j);
  static void to_json(json& j, const parlix::AIReplayInput& input) { parlix::to_json(j, input); }
};
}  // namespace nlohmann
