// Entity and episode rows: checks, writers and readers.
#include "Shared/MemoryStore/EntityRows.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "Shared/Foundation/SharedError.h"
#include "Shared/MemoryStore/EntryRows.h"
#include "Shared/MemoryStore/PersonalContextStoreError.h"
#include "Shared/Perception/MemoryEntityNormalizer.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

bool isTrimmedAndFilled(const std::string& text) {
  return !text.empty() && UnicodeText::trimmingWhitespaceAndNewlines(text).size() == text.size();
}

bool isBlank(const std::string& text) { return UnicodeText::trimmingWhitespaceAndNewlines(text).empty(); }

std::optional<std::string> textOf(const SqliteStatement& row, std::string_view column) {
  const auto text = row.text(column);
  if (!text) return std::nullopt;
  return std::string(*text);
}

std::optional<Date> dateOf(const SqliteStatement& row, std::string_view column) {
  const auto seconds = row.real(column);
  if (!seconds) return std::nullopt;
  return dateFromSecondsSince1970(*seconds);
}

SqlValue dateValue(const std::optional<Date>& date) {
  return date ? SqlValue(secondsSince1970(*date)) : SqlValue(platform::SqlNull{});
}

std::string encodeCard(const MemoryEntityCard& card) {
  try {
    return nlohmann::json(card).dump();
  } catch (const std::exception& e) {
    throw SharedError::encodingFailed(std::string("MemoryEntityCard: ") + e.what());
  }
}

MemoryEntityCard decodeCard(std::optional<std::string_view> text) {
  if (!text) return MemoryEntityCard{};
  try {
    return nlohmann::json::parse(*text).get<MemoryEntityCard>();
  } catch (const SharedError& e) {
    throw SharedError::decodingFailed("MemoryEntityCard: " + e.message());
  } catch (const std::exception& e) {
    throw SharedError::decodingFailed(std::string("MemoryEntityCard: ") + e.what());
  }
}

std::string encodeUuidList(const std::vector<Uuid>& ids) {
  std::vector<std::string> texts;
  for (const auto& id : ids) texts.push_back(id.uuidString());
  return EntryRows::encodeStringList(texts);
}

}  // namespace

void EntityRows::validateEntities(const std::vector<MemoryEntity>& entities) {
  for (const auto& e : entities) {
    if (!isTrimmedAndFilled(e.id) || isBlank(e.displayName) || e.sessionCount < 0) {
      throw PersonalContextStoreError::integrityCheckFailed("invalid memory entity");
    }
  }
}

void EntityRows::validateEpisodes(const std::vector<MemoryEpisode>& episodes) {
  for (const auto& e : episodes) {
    if (!isTrimmedAndFilled(e.id) || !isTrimmedAndFilled(e.entityId) || isBlank(e.summary) ||
        UnicodeText::characterCount(e.summary) > MemoryEpisode::maxSummaryCharacters || isBlank(e.generator)) {
      throw PersonalContextStoreError::integrityCheckFailed("invalid memory episode");
    }
  }
}

MemoryEntity EntityRows::decodeEntity(const SqliteStatement& row) {
  MemoryEntity e;
  const auto id = textOf(row, "id");
  const auto kind = row.text("kind");
  const auto scenario = row.text("scenario");
  const auto kindValue = kind ? kMemoryEntityKindTable.parse(*kind) : std::nullopt;
  const auto scenarioValue = scenario ? kScenarioTable.parse(*scenario) : std::nullopt;
  if (!id || id->empty() || !kindValue || !scenarioValue) {
    throw PersonalContextStoreError::integrityCheckFailed("invalid entities row");
  }
  e.id = *id;
  e.kind = *kindValue;
  e.scenario = *scenarioValue;
  e.displayName = textOf(row, "display_name").value_or("");
  e.aliases = EntryRows::decodeStringList(row.text("aliases_json"));
  e.card = decodeCard(row.text("card_json"));
  e.sessionCount = std::max<int64_t>(0, row.int64("session_count").value_or(0));
  e.lastSeenAt = dateOf(row, "last_seen_at");
  e.createdAt = dateOf(row, "created_at").value_or(Date{});
  e.updatedAt = dateOf(row, "updated_at").value_or(Date{});
  e.schemaVersion = row.int64("schema_version").value_or(4);
  return e;
}

MemoryEpisode EntityRows::decodeEpisode(const SqliteStatement& row) {
  MemoryEpisode e;
  const auto id = textOf(row, "id");
  const auto entityId = textOf(row, "entity_id");
  if (!id || id->empty() || !entityId || entityId->empty()) {
    throw PersonalContextStoreError::integrityCheckFailed("invalid episodes row");
  }
  e.id = *id;
  e.entityId = *entityId;
  e.threadKey = textOf(row, "thread_key");
  e.startedAt = dateOf(row, "started_at");
  e.endedAt = dateOf(row, "ended_at");
  e.summary = std::string(UnicodeText::prefix(row.text("summary").value_or(""), MemoryEpisode::maxSummaryCharacters));
  e.generator = textOf(row, "generator").value_or("deterministic-v1");
  e.salientTerms = EntryRows::decodeStringList(row.text("salient_terms_json"));
  for (const auto& text : EntryRows::decodeStringList(row.text("source_session_ids_json"))) {
    if (const auto id = Uuid::parse(text)) e.sourceSessionIds.push_back(*id);
  }
  e.createdAt = dateOf(row, "created_at").value_or(Date{});
  e.schemaVersion = row.int64("schema_version").value_or(4);
  return e;
}

std::vector<SqlValue> EntityRows::entityArguments(const MemoryEntity& e) {
  return {e.id,
          std::string(kMemoryEntityKindTable.raw(e.kind)),
          std::string(kScenarioTable.raw(e.scenario)),
          e.displayName,
          EntryRows::encodeStringList(e.aliases),
          encodeCard(e.card),
          e.sessionCount,
          dateValue(e.lastSeenAt),
          secondsSince1970(e.createdAt),
          secondsSince1970(e.updatedAt),
          e.schemaVersion};
}

std::vector<SqlValue> EntityRows::episodeArguments(const MemoryEpisode& e) {
  return {e.id,
          e.entityId,
          platform::sqlValue(e.threadKey),
          dateValue(e.startedAt),
          dateValue(e.endedAt),
          e.summary,
          e.generator,
          EntryRows::encodeStringList(e.salientTerms),
          encodeUuidList(e.sourceSessionIds),
          secondsSince1970(e.createdAt),
          e.schemaVersion};
}

int64_t EntityRows::upsertEntities(StoreDb& db, const std::vector<MemoryEntity>& entities, bool overwrite) {
  static const std::string insert =
      "INSERT INTO main.entities(\n    id, kind, scenario, display_name, aliases_json, card_json,\n"
      "    session_count, last_seen_at, created_at, updated_at, schema_version\n) VALUES(?,?,?,?,?,?,?,?,?,?,?)\n";
  static const std::string overwriting =
      insert +
      "ON CONFLICT(id) DO UPDATE SET\n    kind=excluded.kind,\n    scenario=excluded.scenario,\n"
      "    display_name=excluded.display_name,\n    aliases_json=excluded.aliases_json,\n"
      "    card_json=excluded.card_json,\n    session_count=excluded.session_count,\n"
      "    last_seen_at=excluded.last_seen_at,\n    updated_at=excluded.updated_at,\n"
      "    schema_version=excluded.schema_version";
  static const std::string keeping = insert + "ON CONFLICT(id) DO NOTHING";
  int64_t changed = 0;
  for (const auto& entity : entities) {
    if (db.cached(overwrite ? overwriting : keeping).bindAll(entityArguments(entity)).execute() > 0) ++changed;
  }
  return changed;
}

int64_t EntityRows::upsertEpisodes(StoreDb& db, const std::vector<MemoryEpisode>& episodes, bool overwrite) {
  static const std::string insert =
      "INSERT INTO main.episodes(\n    id, entity_id, thread_key, started_at, ended_at, summary,\n"
      "    generator, salient_terms_json, source_session_ids_json,\n    created_at, schema_version\n"
      ") VALUES(?,?,?,?,?,?,?,?,?,?,?)\n";
  static const std::string overwriting =
      insert +
      "ON CONFLICT(id) DO UPDATE SET\n    entity_id=excluded.entity_id,\n    thread_key=excluded.thread_key,\n"
      "    started_at=excluded.started_at,\n    ended_at=excluded.ended_at,\n    summary=excluded.summary,\n"
      "    generator=excluded.generator,\n    salient_terms_json=excluded.salient_terms_json,\n"
      "    source_session_ids_json=excluded.source_session_ids_json,\n    created_at=excluded.created_at,\n"
      "    schema_version=excluded.schema_version";
  static const std::string keeping = insert + "ON CONFLICT(id) DO NOTHING";
  int64_t changed = 0;
  for (const auto& episode : episodes) {
    if (db.cached(overwrite ? overwriting : keeping).bindAll(episodeArguments(episode)).execute() > 0) ++changed;
  }
  return changed;
}

std::vector<MemoryEntity> EntityRows::fetchEntities(StoreDb& db, std::string_view sql,
                                                   const std::vector<SqlValue>& args) {
  return StoreSql::fetchRows(db, sql, args, &decodeEntity);
}

std::vector<MemoryEpisode> EntityRows::fetchEpisodes(StoreDb& db, std::string_view sql,
                                                    const std::vector<SqlValue>& args) {
  return StoreSql::fetchRows(db, sql, args, &decodeEpisode);
}

std::unordered_set<std::string> EntityRows::episodeKeySnapshot(StoreDb& db) {
  std::unordered_set<std::string> keys;
  for (const auto& episode : fetchEpisodes(db, "SELECT * FROM episodes")) {
    for (const auto& term : episode.salientTerms) keys.insert(MemoryEntityNormalizer::foldedKey(term));
  }
  return keys;
}

}  // namespace parlix
