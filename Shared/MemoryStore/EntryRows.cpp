// Entry rows: decoding with repairs, statement arguments, the two writers and the
// duplicate-detection key.
#include "Shared/MemoryStore/EntryRows.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "Shared/Foundation/SharedError.h"
#include "Shared/MemoryStore/PendingTermCache.h"
#include "Shared/MemoryStore/PersonalContextStoreError.h"
#include "Shared/Perception/MemoryEntityNormalizer.h"
#include "Shared/Perception/ProjectTagDeriver.h"

namespace parlix {
namespace {

constexpr std::array<const char*, 24> kColumns{
    "id",         "kind",           "state",          "primary_text",    "aliases_json",      "wrong_forms_json",
    "description", "user_note",     "scope_json",     "source",          "entity_id",         "confidence",
    "use_count",  "rejects",        "manual_priority", "last_used_at",   "created_at",        "updated_at",
    "state_changed_at", "source_session_id", "deprecated_by", "schema_version", "source_document", "import_batch_id",
};

// What the writer stores for EntryScope::global(), read back without parsing.
constexpr std::string_view kGlobalScopeJson = R"({"kinds":["global"]})";

std::string joinedColumns() {
  std::string text;
  for (std::size_t i = 0; i < kColumns.size(); ++i) {
    if (i > 0) text += ", ";
    text += kColumns[i];
  }
  return text;
}

std::optional<std::string_view> textAt(const SqliteStatement& row, int index) {
  if (index < 0 || row.columnType(index) == SqliteStatement::ColumnType::null) return std::nullopt;
  return row.textAt(index);
}

std::optional<int64_t> intAt(const SqliteStatement& row, int index) {
  if (index < 0 || row.columnType(index) == SqliteStatement::ColumnType::null) return std::nullopt;
  return row.int64At(index);
}

std::optional<double> realAt(const SqliteStatement& row, int index) {
  if (index < 0 || row.columnType(index) == SqliteStatement::ColumnType::null) return std::nullopt;
  return row.doubleAt(index);
}

std::optional<std::string> ownedText(const SqliteStatement& row, int index) {
  const auto text = textAt(row, index);
  if (!text) return std::nullopt;
  return std::string(*text);
}

std::optional<Uuid> uuidAt(const SqliteStatement& row, int index) {
  const auto text = textAt(row, index);
  if (!text) return std::nullopt;
  return Uuid::parse(*text);
}

Date dateAt(const SqliteStatement& row, int index) { return dateFromSecondsSince1970(realAt(row, index).value_or(0)); }

std::optional<Date> optionalDateAt(const SqliteStatement& row, int index) {
  const auto seconds = realAt(row, index);
  if (!seconds) return std::nullopt;
  return dateFromSecondsSince1970(*seconds);
}

template <class E, std::size_t N>
E requiredEnum(const SqliteStatement& row, int index, const EnumTable<E, N>& table, const char* message) {
  const auto text = textAt(row, index);
  if (!text) throw PersonalContextStoreError::integrityCheckFailed(message);
  const auto value = table.parse(*text);
  if (!value) throw PersonalContextStoreError::integrityCheckFailed(message);
  return *value;
}

EntryScope decodeScope(std::optional<std::string_view> text) {
  if (!text) return EntryScope::global();
  if (*text == kGlobalScopeJson) return EntryScope::global();
  try {
    return nlohmann::json::parse(*text).get<EntryScope>();
  } catch (const SharedError& e) {
    throw SharedError::decodingFailed("EntryScope: " + e.message());
  } catch (const std::exception& e) {
    throw SharedError::decodingFailed(std::string("EntryScope: ") + e.what());
  }
}

std::string encodeScope(const EntryScope& scope) {
  try {
    return nlohmann::json(scope).dump();
  } catch (const std::exception& e) {
    throw SharedError::encodingFailed(std::string("EntryScope: ") + e.what());
  }
}

SqlValue uuidValue(const std::optional<Uuid>& id) { return id ? SqlValue(id->uuidString()) : SqlValue(platform::SqlNull{}); }

SqlValue optionalDateValue(const std::optional<Date>& date) {
  return date ? SqlValue(secondsSince1970(*date)) : SqlValue(platform::SqlNull{});
}

}  // namespace

EntryRows::Layout EntryRows::Layout::of(const SqliteStatement& stmt) {
  Layout l{};
  int* fields[] = {&l.id,         &l.kind,           &l.state,         &l.primaryText,    &l.aliases,
                   &l.wrongForms, &l.description,    &l.userNote,      &l.scope,          &l.source,
                   &l.entityId,   &l.confidence,     &l.useCount,      &l.rejects,        &l.manualPriority,
                   &l.lastUsedAt, &l.createdAt,      &l.updatedAt,     &l.stateChangedAt, &l.sourceSessionId,
                   &l.deprecatedBy, &l.schemaVersion, &l.sourceDocument, &l.importBatchId};
  for (std::size_t i = 0; i < kColumns.size(); ++i) *fields[i] = stmt.columnIndex(kColumns[i]);
  return l;
}

std::string EntryRows::encodeStringList(const std::vector<std::string>& list) {
  try {
    return nlohmann::json(list).dump();
  } catch (const std::exception& e) {
    throw SharedError::encodingFailed(std::string("Array<String>: ") + e.what());
  }
}

std::vector<std::string> EntryRows::decodeStringList(std::optional<std::string_view> text) {
  if (!text) return {};
  const auto parsed = nlohmann::json::parse(*text, nullptr, false);
  if (!parsed.is_array()) return {};
  std::vector<std::string> list;
  for (const auto& element : parsed) {
    if (!element.is_string()) return {};
    list.push_back(element.get<std::string>());
  }
  return list;
}

PersonalContextEntry EntryRows::decode(const SqliteStatement& row, const std::optional<DecodedColumns>& decoded) {
  const Layout layout = Layout::of(row);
  if (!decoded) return decode(row, layout);
  Layout withoutLists = layout;
  withoutLists.aliases = withoutLists.wrongForms = withoutLists.scope = -1;
  PersonalContextEntry entry = decode(row, withoutLists);
  entry.aliases = decoded->aliases;
  entry.wrongForms = decoded->wrongForms;
  entry.scope = decoded->scope;
  return entry;
}

PersonalContextEntry EntryRows::decode(const SqliteStatement& row, const Layout& l) {
  PersonalContextEntry e;
  const auto idText = textAt(row, l.id);
  const auto id = idText ? Uuid::parse(*idText) : std::nullopt;
  if (!id) throw PersonalContextStoreError::integrityCheckFailed("invalid id in entries row");
  e.id = *id;
  e.kind = requiredEnum(row, l.kind, kEntryKindTable, "invalid kind in entries row");
  e.state = requiredEnum(row, l.state, kEntryStateTable, "invalid state in entries row");
  e.source = requiredEnum(row, l.source, kEntrySourceTable, "invalid source in entries row");
  if (l.scope >= 0) {
    e.aliases = decodeStringList(textAt(row, l.aliases));
    e.wrongForms = decodeStringList(textAt(row, l.wrongForms));
    e.scope = decodeScope(textAt(row, l.scope));
  }
  e.primaryText = ownedText(row, l.primaryText).value_or("");
  e.description = ownedText(row, l.description);
  e.userNote = ownedText(row, l.userNote);
  e.entityId = ownedText(row, l.entityId);
  const double confidence = realAt(row, l.confidence).value_or(1.0);
  e.confidence = std::isnan(confidence) ? 1.0 : std::max(0.0, std::min(confidence, 1.0));
  e.useCount = std::max<int64_t>(0, intAt(row, l.useCount).value_or(0));
  e.rejects = std::max<int64_t>(0, intAt(row, l.rejects).value_or(0));
  e.manualPriority = std::clamp<int64_t>(intAt(row, l.manualPriority).value_or(5), 0, 10);
  e.lastUsedAt = optionalDateAt(row, l.lastUsedAt);
  e.createdAt = dateAt(row, l.createdAt);
  e.updatedAt = dateAt(row, l.updatedAt);
  e.stateChangedAt = optionalDateAt(row, l.stateChangedAt);
  e.sourceSessionId = uuidAt(row, l.sourceSessionId);
  e.deprecatedBy = uuidAt(row, l.deprecatedBy);
  e.schemaVersion = intAt(row, l.schemaVersion).value_or(4);
  e.sourceDocument = ownedText(row, l.sourceDocument);
  e.importBatchId = uuidAt(row, l.importBatchId);
  return e;
}

std::vector<SqlValue> EntryRows::arguments(const PersonalContextEntry& e) {
  using platform::SqlNull;
  return {
      e.id.uuidString(),
      std::string(kEntryKindTable.raw(e.kind)),
      std::string(kEntryStateTable.raw(e.state)),
      e.primaryText,
      e.aliases.empty() ? SqlValue(SqlNull{}) : SqlValue(encodeStringList(e.aliases)),
      e.wrongForms.empty() ? SqlValue(SqlNull{}) : SqlValue(encodeStringList(e.wrongForms)),
      platform::sqlValue(e.description),
      platform::sqlValue(e.userNote),
      encodeScope(e.scope),
      std::string(kEntrySourceTable.raw(e.source)),
      platform::sqlValue(e.entityId),
      e.confidence,
      e.useCount,
      e.rejects,
      e.manualPriority,
      optionalDateValue(e.lastUsedAt),
      secondsSince1970(e.createdAt),
      secondsSince1970(e.updatedAt),
      secondsSince1970(e.stateChangedAt.value_or(e.createdAt)),
      uuidValue(e.sourceSessionId),
      uuidValue(e.deprecatedBy),
      e.schemaVersion,
      platform::sqlValue(e.sourceDocument),
      uuidValue(e.importBatchId),
  };
}

const std::string& EntryRows::insertOrIgnoreStatement() {
  static const std::string sql =
      "INSERT OR IGNORE INTO entries(" + joinedColumns() + ") VALUES(" + StoreSql::placeholders(kColumns.size()) + ")";
  return sql;
}

const std::string& EntryRows::upsertStatement(bool keepIncomingStateChangedAt) {
  const auto build = [](std::string_view stateChangedClause) {
    std::string sql = "INSERT INTO main.entries(" + joinedColumns() + ") VALUES(" +
                      StoreSql::placeholders(kColumns.size()) + ")\nON CONFLICT(id) DO UPDATE SET\n";
    for (std::size_t i = 1; i < kColumns.size(); ++i) {
      const std::string column = kColumns[i];
      sql += "    " + column + "=" +
             (column == "state_changed_at" ? std::string(stateChangedClause) : "excluded." + column);
      sql += i + 1 < kColumns.size() ? ",\n" : "";
    }
    return sql;
  };
  static const std::string movesWithState = build(
      "CASE\n    WHEN excluded.state <> entries.state THEN excluded.updated_at\n    ELSE entries.state_changed_at\nEND");
  static const std::string keepsIncoming = build("excluded.state_changed_at");
  return keepIncomingStateChangedAt ? keepsIncoming : movesWithState;
}

bool EntryRows::insertOrIgnore(StoreDb& db, const PersonalContextEntry& entry) {
  return db.cached(insertOrIgnoreStatement()).bindAll(arguments(entry)).execute() > 0;
}

int64_t EntryRows::upsert(StoreDb& db, const std::vector<PersonalContextEntry>& entries,
                          bool keepIncomingStateChangedAt) {
  int64_t changed = 0;
  for (const auto& entry : entries) {
    if (db.cached(upsertStatement(keepIncomingStateChangedAt)).bindAll(arguments(entry)).execute() > 0) ++changed;
  }
  return changed;
}

std::vector<PersonalContextEntry> EntryRows::fetch(StoreDb& db, std::string_view sql,
                                                   const std::vector<SqlValue>& args) {
  auto stmt = db.prepare(sql);
  stmt.bindAll(args);
  std::vector<PersonalContextEntry> entries;
  std::optional<Layout> layout;
  while (stmt.step()) {
    if (!layout) layout = Layout::of(stmt);
    entries.push_back(decode(stmt, *layout));
  }
  return entries;
}

std::vector<SqlValue> EntryRows::idValues(const std::set<Uuid>& ids) {
  std::vector<SqlValue> values;
  for (const auto& id : ids) values.emplace_back(id.uuidString());
  return values;
}

int64_t EntryRows::deleteByIds(StoreDb& db, const std::set<Uuid>& ids) {
  if (ids.empty()) return 0;
  std::unordered_set<std::string> removedKeys;
  int64_t deleted = 0;
  StoreSql::inChunks(db, idValues(ids), 1, [&](const std::vector<SqlValue>& chunk) {
    const auto marks = StoreSql::placeholders(chunk.size());
    auto select = db.prepare("SELECT primary_text FROM entries WHERE id IN (" + marks + ")");
    select.bindAll(chunk);
    while (select.step()) removedKeys.insert(MemoryEntityNormalizer::foldedKey(select.text("primary_text").value_or("")));
    deleted += db.prepare("DELETE FROM entries WHERE id IN (" + marks + ")").bindAll(chunk).execute();
  });
  PendingTermCache::reconcile(db, std::chrono::system_clock::now(), removedKeys);
  return deleted;
}

std::string EntryRows::dedupeKey(const PersonalContextEntry& entry) {
  std::string key = MemoryEntityNormalizer::foldedKey(entry.primaryText);
  key += '\x1F';
  key += ProjectTagDeriver::canonicalTag(entry.scope.projectTag).value_or("");
  key += '\x1F';
  key += kEntryKindTable.raw(entry.kind);
  return key;
}

}  // namespace parlix
