// Per session, what became of the about-me text and the style directives on the way
// into the language-model rewrite.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "Shared/AIEnhancement/AIEnhancementPromptRecords.h"
#include "Shared/Foundation/EnumTable.h"
#include "Shared/Perception/Scenario.h"

namespace parlix {

// A value; any thread. Filled by the memory services; moved by the enhancement pipeline
// through recordingRequest and finishing.
struct SessionProfileUsageSnapshot {
  enum class Status {
    available, provided, outputNotUsed, notRequested, missing, noMatchingScenario, profileDisabled,
    memoryDisabled, unavailable, omitted, notRecorded,
  };

  // The use of one profile text. Only the status changes after construction.
  class Field {
   public:
    // version: the SHA-256 fingerprint of `text` when one is given (an empty text too).
    Field(Status status, std::optional<std::string> source, std::optional<Scenario> scenario,
          const std::optional<std::string>& text, std::optional<int64_t> ruleCount);

    Status status;
    const std::optional<std::string>& source() const { return source_; }
    const std::optional<Scenario>& scenario() const { return scenario_; }
    const std::optional<std::string>& version() const { return version_; }
    const std::optional<int64_t>& ruleCount() const { return ruleCount_; }

    bool operator==(const Field& other) const;

    // Decoding takes the stored version unchanged.
    static Field decoded(Status status, std::optional<std::string> source, std::optional<Scenario> scenario,
                         std::optional<std::string> version, std::optional<int64_t> ruleCount);

   private:
    Field() = default;
    std::optional<std::string> source_;
    std::optional<Scenario> scenario_;
    std::optional<std::string> version_;
    std::optional<int64_t> ruleCount_;
  };

  Field aboutMe;
  Field myStyle;

  SessionProfileUsageSnapshot(Field aboutMe, Field myStyle) : aboutMe(std::move(aboutMe)), myStyle(std::move(myStyle)) {}
  // Both fields with this status and scenario, nothing else.
  SessionProfileUsageSnapshot(Status status, std::optional<Scenario> scenario);

  // A copy after a rewrite request with these messages was built: a field that is
  // available, provided or outputNotUsed becomes provided when the request's profile
  // block carries its tag, omitted otherwise.
  SessionProfileUsageSnapshot recordingRequest(const AIEnhancementPromptMessages& messages) const;
  // A copy when the rewrite ends: available becomes notRequested, and without the output
  // provided becomes outputNotUsed.
  SessionProfileUsageSnapshot finishing(bool outputUsed) const;

  bool operator==(const SessionProfileUsageSnapshot& other) const = default;
};

inline constexpr EnumTable<SessionProfileUsageSnapshot::Status, 11> kProfileUsageStatusTable{{{
    {SessionProfileUsageSnapshot::Status::available, "available"},
    {SessionProfileUsageSnapshot::Status::provided, "provided"},
    {SessionProfileUsageSnapshot::Status::outputNotUsed, "outputNotUsed"},
    {SessionProfileUsageSnapshot::Status::notRequested, "notRequested"},
    {SessionProfileUsageSnapshot::Status::missing, "missing"},
    {SessionProfileUsageSnapshot::Status::noMatchingScenario, "noMatchingScenario"},
    {SessionProfileUsageSnapshot::Status::profileDisabled, "profileDisabled"},
    {SessionProfileUsageSnapshot::Status::memoryDisabled, "memoryDisabled"},
    {SessionProfileUsageSnapshot::Status::unavailable, "unavailable"},
    {SessionProfileUsageSnapshot::Status::omitted, "omitted"},
    {SessionProfileUsageSnapshot::Status::notRecorded, "notRecorded"},
}}};

// {"aboutMe": field, "myStyle": field}, both required. A field: "status" required;
// "source", "scenario", "version", "ruleCount" when present.
void to_json(nlohmann::json& j, const SessionProfileUsageSnapshot& s);
void to_json(nlohmann::json& j, const SessionProfileUsageSnapshot::Field& f);

}  // namespace parlix

// Neither type has a default value, so nlohmann reads them through these.
namespace nlohmann {
template <>
struct adl_serializer<parlix::SessionProfileUsageSnapshot::Field> {
  static parlix::SessionProfileUsageSnapshot::Field from_json(const json& j);
  static void to_json(json& j, const parlix::SessionProfileUsageSnapshot::Field& f) { parlix::to_json(j, f); }
};
template <>
struct adl_serializer<parlix::SessionProfileUsageSnapshot> {
  static parlix::SessionProfileUsageSnapshot from_json(const json& j);
  static void to_json(json& j, const parlix::SessionProfileUsageSnapshot& s) { parlix::to_json(j, s); }
};
}  // namespace nlohmann
