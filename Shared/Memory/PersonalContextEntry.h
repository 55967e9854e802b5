// One item of the user's personal memory: a term, a correction, a note or a command,
// with where it applies, where it came from, where it stands in its life, and how far it
// is trusted and used.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Shared/Foundation/EnumTable.h"
#include "Shared/Foundation/Uuid.h"
#include "Shared/Memory/EntryScope.h"
#include "Shared/ASR/EntrySource.h"
#include "Shared/Records/RecordCoding.h"

namespace parlix {

enum class EntryKind { term, correction, note, command };

inline constexpr EnumTable<EntryKind, 4> kEntryKindTable{{{
    {EntryKind::term, "term"},
    {EntryKind::correction, "correction"},
    {EntryKind::note, "note"},
    {EntryKind::command, "command"},
}}};

// Declared order is the merge rank of the memory store (candidate lowest, deleted highest).
enum class EntryState { candidate, active, disabled, suppressed, deprecated, deleted };

inline constexpr EnumTable<EntryState, 6> kEntryStateTable{{{
    {EntryState::candidate, "candidate"},
    {EntryState::active, "active"},
    {EntryState::disabled, "disabled"},
    {EntryState::suppressed, "suppressed"},
    {EntryState::deprecated, "deprecated"},
    {EntryState::deleted, "deleted"},
}}};

// A value identified by `id`; any thread. Fields hold what they were given: only make()
// brings numbers into range, and the JSON reader keeps stored values as they were.
struct PersonalContextEntry {
  static constexpr int64_t defaultManualPriority = 5;
  static constexpr int64_t currentSchemaVersion = 4;

  Uuid id;
  EntryKind kind = EntryKind::term;
  EntryState state = EntryState::active;
  std::string primaryText;                 // the right form, or the note's or command's text
  std::vector<std::string> aliases;        // other accepted forms
  std::vector<std::string> wrongForms;     // misrecognised forms that stand for primaryText
  std::optional<std::string> description;
  std::optional<std::string> userNote;
  EntryScope scope = EntryScope::global();
  EntrySource source = EntrySource::manual;
  std::optional<std::string> sourceDocument;
  std::optional<Uuid> importBatchId;
  std::optional<std::string> entityId;     // the MemoryEntity the entry belongs to
  double confidence = 1.0;                 // 0 to 1
  int64_t useCount = 0;
  int64_t rejects = 0;
  int64_t manualPriority = defaultManualPriority;  // 0 to 10
  std::optional<Date> lastUsedAt;
  Date createdAt;
  Date updatedAt;
  std::optional<Date> stateChangedAt;
  std::optional<Uuid> sourceSessionId;
  std::optional<Uuid> deprecatedBy;        // the entry that replaced this one
  int64_t schemaVersion = currentSchemaVersion;

  // The constructor's rules: confidence into 0…1 (not a number → 1), counts not below 0,
  // priority into 0…10; `updatedAt` absent takes createdAt (the field in `fields` is
  // replaced either way). Nothing else is touched.
  static PersonalContextEntry make(PersonalContextEntry fields, std::optional<Date> updatedAt = std::nullopt);

  // Every field: texts under canonical equivalence, dates as exact instants.
  bool operator==(const PersonalContextEntry& other) const;
};

// Keys equal the field names; absent optionals are left out; dates in the current
// DateCodingScope. Reading requires the 15 always-written keys and takes values as stored.
void to_json(nlohmann::json& j, const PersonalContextEntry& e);
void from_json(const nlohmann::json& j, PersonalContextEntry& e);
void to_json(nlohmann::json& j, EntryKind kind);
void from_json(const nlohmann::json& j, EntryKind& kind);
void to_json(nlohmann::json& j, EntryState state);
void from_json(const nlohmann::json& j, EntryState& state);
void to_json(nlohmann::json& j, EntrySource source);
void from_json(const nlohmann::json& j, EntrySource& source);

}  // namespace parlix
