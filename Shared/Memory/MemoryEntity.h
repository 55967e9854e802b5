// Something memory items attach to: a person or group the user writes to, a project, a
// document or a mail recipient, with a small card of its active topics.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Shared/Foundation/EnumTable.h"
#include "Shared/Perception/Scenario.h"
#include "Shared/Records/RecordCoding.h"

namespace parlix {

enum class MemoryEntityKind { personIM, groupIM, project, document, mailRecipient };

inline constexpr EnumTable<MemoryEntityKind, 5> kMemoryEntityKindTable{{{
    {MemoryEntityKind::personIM, "person_im"},
    {MemoryEntityKind::groupIM, "group_im"},
    {MemoryEntityKind::project, "project"},
    {MemoryEntityKind::document, "document"},
    {MemoryEntityKind::mailRecipient, "mail_recipient"},
}}};

// A value; any thread.
struct MemoryEntityCard {
  std::vector<std::string> activeTopics;

  bool operator==(const MemoryEntityCard& other) const;
};

// A value identified by `id` (any text the maker chooses); any thread. Fields hold what
// they were given; only make() brings them into range.
struct MemoryEntity {
  std::string id;
  MemoryEntityKind kind = MemoryEntityKind::personIM;
  Scenario scenario = Scenario::general;
  std::string displayName;
  std::vector<std::string> aliases;
  MemoryEntityCard card;
  int64_t sessionCount = 0;
  std::optional<Date> lastSeenAt;
  Date createdAt;
  Date updatedAt;
  int64_t schemaVersion = 4;

  // A negative session count becomes 0; `updatedAt` absent takes createdAt.
  static MemoryEntity make(MemoryEntity fields, std::optional<Date> updatedAt = std::nullopt);

  bool operator==(const MemoryEntity& other) const;
};

// Keys equal the field names; "lastSeenAt" only when present; dates in the current
// DateCodingScope; stored values read back unchanged.
void to_json(nlohmann::json& j, const MemoryEntityCard& c);
void from_json(const nlohmann::json& j, MemoryEntityCard& c);
void to_json(nlohmann::json& j, const MemoryEntity& e);
void from_json(const nlohmann::json& j, MemoryEntity& e);
void to_json(nlohmann::json& j, MemoryEntityKind kind);
void from_json(const nlohmann::json& j, MemoryEntityKind& kind);

}  // namespace parlix
