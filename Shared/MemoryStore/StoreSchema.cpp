// Creation, upgrade and version gate of the memory database.
#include "Shared/MemoryStore/StoreSchema.h"

#include <algorithm>
#include <charconv>
#include <chrono>

#include <nlohmann/json.hpp>

#include "Shared/Memory/MemoryProfile.h"
#include "Shared/MemoryStore/PendingTermCache.h"
#include "Shared/MemoryStore/PersonalContextStoreError.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

bool isDecimalInteger(std::string_view text) {
  std::size_t i = 0;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) i = 1;
  if (i == text.size()) return false;
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

bool contains(const std::vector<std::string>& columns, std::string_view name) {
  return std::find(columns.begin(), columns.end(), name) != columns.end();
}

constexpr std::string_view kCreateMeta =
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)";

constexpr std::string_view kCreateEntries = R"(CREATE TABLE IF NOT EXISTS entries (
    id TEXT PRIMARY KEY,
    kind TEXT NOT NULL,
    state TEXT NOT NULL,
    primary_text TEXT NOT NULL,
    aliases_json TEXT,
    wrong_forms_json TEXT,
    description TEXT,
    user_note TEXT,
    scope_json TEXT NOT NULL,
    source TEXT NOT NULL,
    entity_id TEXT,
    confidence REAL NOT NULL,
    use_count INTEGER NOT NULL DEFAULT 0,
    rejects INTEGER NOT NULL DEFAULT 0,
    manual_priority INTEGER NOT NULL DEFAULT 5,
    last_used_at REAL,
    created_at REAL NOT NULL,
    updated_at REAL NOT NULL,
    state_changed_at REAL,
    source_session_id TEXT,
    deprecated_by TEXT,
    schema_version INTEGER NOT NULL DEFAULT 1,
    source_document TEXT,
    import_batch_id TEXT
))";

constexpr std::string_view kEntryIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_entries_state_kind ON entries(state, kind)",
    "CREATE INDEX IF NOT EXISTS idx_entries_updated_at ON entries(updated_at)",
    "CREATE INDEX IF NOT EXISTS idx_entries_source ON entries(source)",
    "CREATE INDEX IF NOT EXISTS idx_entries_entity_id ON entries(entity_id)",
};

constexpr std::string_view kCreateEntities = R"(CREATE TABLE IF NOT EXISTS entities (
    id TEXT PRIMARY KEY,
    kind TEXT NOT NULL,
    scenario TEXT NOT NULL,
    display_name TEXT NOT NULL,
    aliases_json TEXT NOT NULL DEFAULT '[]',
    card_json TEXT NOT NULL DEFAULT '{}',
    session_count INTEGER NOT NULL DEFAULT 0,
    last_seen_at REAL,
    created_at REAL NOT NULL,
    updated_at REAL NOT NULL,
    schema_version INTEGER NOT NULL
))";

constexpr std::string_view kCreateEpisodes = R"(CREATE TABLE IF NOT EXISTS episodes (
    id TEXT PRIMARY KEY,
    entity_id TEXT NOT NULL,
    thread_key TEXT,
    started_at REAL,
    ended_at REAL,
    summary TEXT NOT NULL,
    generator TEXT NOT NULL,
    salient_terms_json TEXT NOT NULL DEFAULT '[]',
    source_session_ids_json TEXT NOT NULL DEFAULT '[]',
    created_at REAL NOT NULL,
    schema_version INTEGER NOT NULL,
    FOREIGN KEY(entity_id) REFERENCES entities(id) ON DELETE CASCADE
))";

constexpr std::string_view kCreateUtterances = R"(CREATE TABLE IF NOT EXISTS utterances (
    id TEXT PRIMARY KEY,
    session_id TEXT NOT NULL UNIQUE,
    subject_kind TEXT NOT NULL,
    subject_key TEXT NOT NULL,
    project_remote_key TEXT,
    thread_key TEXT,
    display_name TEXT,
    text TEXT NOT NULL,
    text_provenance TEXT,
    recorded_at REAL NOT NULL,
    updated_at REAL NOT NULL,
    schema_version INTEGER NOT NULL
))";

constexpr std::string_view kUtteranceIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_utterances_subject_recorded ON utterances(subject_key, recorded_at DESC)",
    "CREATE INDEX IF NOT EXISTS idx_utterances_remote_recorded ON utterances(project_remote_key, recorded_at DESC)",
    "CREATE INDEX IF NOT EXISTS idx_utterances_recorded_at ON utterances(recorded_at)",
};

constexpr std::string_view kCreateGalaxyPins = R"(CREATE TABLE IF NOT EXISTS galaxy_pins (
    star_id TEXT PRIMARY KEY,
    x REAL,
    y REAL,
    z REAL,
    updated_at REAL NOT NULL,
    CHECK ((x IS NULL AND y IS NULL AND z IS NULL) OR (x IS NOT NULL AND y IS NOT NULL AND z IS NOT NULL))
))";

constexpr std::string_view kCreateTermVerdicts = R"(CREATE TABLE IF NOT EXISTS term_verdicts (
    folded_key TEXT PRIMARY KEY,
    verdict TEXT NOT NULL,
    model_id TEXT NOT NULL,
    judged_at REAL NOT NULL,
    prompt_version TEXT NOT NULL DEFAULT '',
    evidence_hits INTEGER NOT NULL DEFAULT 0
))";

std::string edgesTable(std::string_view name) {
  return "CREATE TABLE IF NOT EXISTS " + std::string(name) + R"( (
    id TEXT PRIMARY KEY,
    from_id TEXT NOT NULL,
    to_id TEXT NOT NULL,
    kind TEXT NOT NULL,
    weight REAL NOT NULL,
    source TEXT NOT NULL,
    created_at REAL NOT NULL,
    UNIQUE(from_id, to_id, kind)
))";
}

constexpr std::string_view kEdgeIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_edges_from ON edges(from_id)",
    "CREATE INDEX IF NOT EXISTS idx_edges_to ON edges(to_id)",
    "CREATE INDEX IF NOT EXISTS idx_edges_kind ON edges(kind)",
};

std::string profileDraftSeed() {
  const nlohmann::json draft = MemoryProfileDraft{.idleAutoDraft = true, .lastEvidenceFingerprint = ""};
  std::string text = draft.dump();
  return UnicodeText::isValidUtf8(text) ? text : "{}";
}

bool hasControlRows(StoreDb& db) {
  auto& stmt = db.cached("SELECT EXISTS(SELECT 1 FROM main.meta WHERE key GLOB 'memory.control.*')");
  const bool found = !stmt.step() || stmt.columnType(0) == SqliteStatement::ColumnType::null || stmt.int64At(0) != 0;
  stmt.reset();
  return found;
}

void createPlainSchema(StoreDb& db) {
  if (hasControlRows(db) || StoreSchema::hasDecisionBinding(db)) {
    throw PersonalContextStoreError::integrityCheckFailed("control data or binding without a controlled schema");
  }
  db.execute(kCreateEntries);
  const auto entryColumns = StoreSchema::columnNames(db, "entries");
  if (!contains(entryColumns, "entity_id")) db.execute("ALTER TABLE entries ADD COLUMN entity_id TEXT");
  if (!contains(entryColumns, "source_document")) {
    db.execute("ALTER TABLE entries ADD COLUMN source_document TEXT");
    db.execute("ALTER TABLE entries ADD COLUMN import_batch_id TEXT");
  }
  if (!contains(entryColumns, "state_changed_at")) db.execute("ALTER TABLE entries ADD COLUMN state_changed_at REAL");
  db.execute("UPDATE entries SET state_changed_at = created_at WHERE state_changed_at IS NULL");
  for (const auto sql : kEntryIndexes) db.execute(sql);

  db.execute(kCreateEntities);
  db.execute("CREATE INDEX IF NOT EXISTS idx_entities_last_seen_at ON entities(last_seen_at)");
  db.execute(kCreateEpisodes);
  db.execute("CREATE INDEX IF NOT EXISTS idx_episodes_entity_created ON episodes(entity_id, created_at DESC)");
  db.execute(kCreateUtterances);
  for (const auto sql : kUtteranceIndexes) db.execute(sql);

  // Retired features leave nothing behind.
  db.execute("DROP TABLE IF EXISTS observations");
  db.execute(
      "DELETE FROM meta WHERE key IN ('identityProfile', 'identityProfileOverride', 'observationsSummary', "
      "'observationsUpdatedAt')");
  db.cached("INSERT OR IGNORE INTO meta(key, value) VALUES(?, ?)").bindAll({"profileDraft", profileDraftSeed()}).execute();
  db.execute("DELETE FROM meta WHERE key = 'manualProfile'");

  db.execute(kCreateGalaxyPins);
  db.execute(kCreateTermVerdicts);
  if (!contains(StoreSchema::columnNames(db, "term_verdicts"), "prompt_version")) {
    db.execute("ALTER TABLE term_verdicts ADD COLUMN prompt_version TEXT NOT NULL DEFAULT ''");
    db.execute("ALTER TABLE term_verdicts ADD COLUMN evidence_hits INTEGER NOT NULL DEFAULT 0");
  }

  db.execute(
      "UPDATE entries SET entity_id = NULL WHERE entity_id IS NOT NULL "
      "AND NOT EXISTS (SELECT 1 FROM entities WHERE entities.id = entries.entity_id)");
  const auto& triggers = StoreSchema::triggerStatements();
  for (std::size_t i = 0; i < 3; ++i) db.execute(triggers[i]);

  db.execute(edgesTable("edges"));
  auto foreignKeys = db.prepare("PRAGMA foreign_key_list(edges)");
  const bool olderEdgeLayout = foreignKeys.step();
  foreignKeys.reset();
  if (olderEdgeLayout) {
    // An older edges table declared foreign keys; rebuild it without them, keeping its rows.
    db.execute(edgesTable("edges_v3"));
    db.execute(
        "INSERT INTO edges_v3(id, from_id, to_id, kind, weight, source, created_at) "
        "SELECT id, from_id, to_id, kind, weight, source, created_at FROM edges");
    db.execute("DROP TABLE edges");
    // The legacy rename leaves other tables' triggers alone while the name is missing.
    db.execute("PRAGMA legacy_alter_table = ON");
    db.execute("ALTER TABLE edges_v3 RENAME TO edges");
    db.execute("PRAGMA legacy_alter_table = OFF");
  }
  for (const auto sql : kEdgeIndexes) db.execute(sql);
  for (std::size_t i = 3; i < triggers.size(); ++i) db.execute(triggers[i]);
  db.execute("DELETE FROM edges WHERE kind NOT IN ('mentionedWith', 'entityMention')");

  db.cached(
        "INSERT INTO meta(key, value) VALUES('schemaVersion', ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value "
        "WHERE CAST(meta.value AS INTEGER) < CAST(excluded.value AS INTEGER)")
      .bindAll({std::string(StoreSchema::plainSchemaVersion)})
      .execute();
}

}  // namespace

const std::vector<std::string>& StoreSchema::triggerStatements() {
  static const std::vector<std::string> statements{
      "CREATE TRIGGER IF NOT EXISTS entries_entity_insert_guard\n"
      "BEFORE INSERT ON entries\n"
      "WHEN NEW.entity_id IS NOT NULL\n"
      "  AND NOT EXISTS (SELECT 1 FROM entities WHERE id = NEW.entity_id)\n"
      "BEGIN\n"
      "    SELECT RAISE(ABORT, 'entries.entity_id references missing entity');\n"
      "END",
      "CREATE TRIGGER IF NOT EXISTS entries_entity_update_guard\n"
      "BEFORE UPDATE OF entity_id ON entries\n"
      "WHEN NEW.entity_id IS NOT NULL\n"
      "  AND NOT EXISTS (SELECT 1 FROM entities WHERE id = NEW.entity_id)\n"
      "BEGIN\n"
      "    SELECT RAISE(ABORT, 'entries.entity_id references missing entity');\n"
      "END",
      "CREATE TRIGGER IF NOT EXISTS entities_entry_reference_cleanup\n"
      "AFTER DELETE ON entities\n"
      "BEGIN\n"
      "    UPDATE entries SET entity_id = NULL WHERE entity_id = OLD.id;\n"
      "END",
      "CREATE TRIGGER IF NOT EXISTS edges_mentioned_endpoint_insert_guard\n"
      "BEFORE INSERT ON edges\n"
      "WHEN NEW.kind = 'mentionedWith'\n"
      "  AND (NOT EXISTS (SELECT 1 FROM entries WHERE id = NEW.from_id)\n"
      "    OR NOT EXISTS (SELECT 1 FROM entries WHERE id = NEW.to_id))\n"
      "BEGIN\n"
      "    SELECT RAISE(ABORT, 'edges endpoint references missing entry');\n"
      "END",
      "CREATE TRIGGER IF NOT EXISTS edges_mentioned_endpoint_update_guard\n"
      "BEFORE UPDATE OF from_id, to_id, kind ON edges\n"
      "WHEN NEW.kind = 'mentionedWith'\n"
      "  AND (NOT EXISTS (SELECT 1 FROM entries WHERE id = NEW.from_id)\n"
      "    OR NOT EXISTS (SELECT 1 FROM entries WHERE id = NEW.to_id))\n"
      "BEGIN\n"
      "    SELECT RAISE(ABORT, 'edges endpoint references missing entry');\n"
      "END",
      "CREATE TRIGGER IF NOT EXISTS entries_edge_reference_cleanup\n"
      "AFTER DELETE ON entries\n"
      "BEGIN\n"
      "    DELETE FROM edges WHERE from_id = OLD.id OR to_id = OLD.id;\n"
      "END",
  };
  return statements;
}

std::vector<std::string> StoreSchema::columnNames(StoreDb& db, std::string_view table) {
  auto stmt = db.prepare("PRAGMA main.table_info(" + std::string(table) + ")");
  std::vector<std::string> names;
  while (stmt.step()) names.emplace_back(stmt.text("name").value_or(""));
  return names;
}

bool StoreSchema::hasDecisionBinding(StoreDb& db) {
  auto& stmt = db.cached("PRAGMA main.table_xinfo(entries)");
  bool found = false;
  while (stmt.step()) {
    if (UnicodeText::lowercased(stmt.text("name").value_or("")) == "memory_decision_id") found = true;
  }
  return found;
}

void StoreSchema::createOrUpgrade(StoreDb& db) {
  db.execute(kCreateMeta);
  if (const auto version = StoreSql::readMeta(db, "schemaVersion")) {
    if (!isDecimalInteger(*version)) {
      throw PersonalContextStoreError::integrityCheckFailed("unsupported memory schema version");
    }
    int64_t number = 0;
    const char* first = version->data() + (version->front() == '+' ? 1 : 0);
    // A number too long for 64 bits is far beyond any version served here.
    if (std::from_chars(first, version->data() + version->size(), number).ec != std::errc{}) {
      throw PersonalContextStoreError::integrityCheckFailed("unsupported memory schema version");
    }
    if (number == 6) {
      if (contains(columnNames(db, "entries"), "memory_decision_id")) return;
      throw PersonalContextStoreError::integrityCheckFailed("missing memory decision binding");
    }
    if (number >= 5) throw PersonalContextStoreError::integrityCheckFailed("unsupported memory schema version");
  }
  createPlainSchema(db);
}

void StoreSchema::applyAdditiveMigrations(StoreDb& db) {
  const auto utteranceColumns = columnNames(db, "utterances");
  for (const auto column : {"text_provenance", "retrieval_terms", "retrieval_revision"}) {
    if (!contains(utteranceColumns, column)) db.execute(std::string("ALTER TABLE utterances ADD COLUMN ") + column + " TEXT");
  }
  if (!contains(columnNames(db, "term_verdicts"), "evidence_fingerprint")) {
    db.execute("ALTER TABLE term_verdicts ADD COLUMN evidence_fingerprint TEXT");
  }
  if (StoreSql::readMeta(db, "schemaVersion") == plainSchemaVersion) {
    PendingTermCache::reconcile(db, std::chrono::system_clock::now(), {});
  }
}

void StoreSchema::checkPlainMetaAccess(StoreDb& db, std::optional<std::string_view> key, bool forced) {
  if (key && (*key == "memoryModel" || *key == "termVettingModel")) return;
  if (key && *key == "schemaVersion" && !forced) return;
  if (StoreSql::readMeta(db, "schemaVersion") != plainSchemaVersion || hasControlRows(db) || hasDecisionBinding(db)) {
    throw EntryControlError(EntryControlError::Case::controlledAccessRequired);
  }
}

}  // namespace parlix
