// Fixtures of the memory-store tests: fresh store files in the test's private data
// folder, raw access to them, and small record builders.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Paths/Paths.h"
#include "Platform/SQLite/SqliteDatabase.h"
#include "Shared/Memory/ContextEdge.h"
#include "Shared/Memory/MemoryEntity.h"
#include "Shared/Memory/MemoryEpisode.h"
#include "Shared/Memory/PersonalContextEntry.h"
#include "Shared/Memory/Utterance.h"
#include "Shared/MemoryStore/PersonalContextStore.h"

namespace parlix::test {

// A path in a folder of its own under the test's private data home.
inline std::filesystem::path freshStorePath() {
  static std::atomic<int> counter{0};
  const auto dir = platform::Paths::dataHome() / "stores" / std::to_string(++counter);
  std::filesystem::create_directories(dir);
  return dir / "store.db";
}

inline std::shared_ptr<PersonalContextStore> openStore(const std::filesystem::path& path) {
  return std::make_shared<PersonalContextStore>(path);
}

// A second connection to the file, for looking behind the store's back.
inline platform::SqliteDatabase raw(const std::filesystem::path& path) {
  return platform::SqliteDatabase(path, platform::SqliteDatabase::Mode::readWriteCreate);
}

inline std::optional<std::string> scalarText(platform::SqliteDatabase& db, const std::string& sql) {
  auto stmt = db.prepare(sql);
  if (!stmt.step() || stmt.columnType(0) == platform::SqliteStatement::ColumnType::null) return std::nullopt;
  return std::string(stmt.textAt(0));
}

inline int64_t scalarInt(platform::SqliteDatabase& db, const std::string& sql) {
  auto stmt = db.prepare(sql);
  return stmt.step() ? stmt.int64At(0) : 0;
}

// The text of what `action` throws, or "" when it throws nothing.
inline std::string messageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

inline Date at(double secondsSince1970) { return dateFromSecondsSince1970(secondsSince1970); }
inline Date now() { return dateFromSecondsSince1970(secondsSince1970(std::chrono::system_clock::now())); }

inline PersonalContextEntry entry(std::string text, double created, EntryKind kind = EntryKind::term,
                                  EntryState state = EntryState::active, EntrySource source = EntrySource::manual) {
  PersonalContextEntry e;
  e.id = Uuid::random();
  e.kind = kind;
  e.state = state;
  e.primaryText = std::move(text);
  e.source = source;
  e.createdAt = at(created);
  e.updatedAt = at(created);
  return e;
}

inline MemoryEntity entity(std::string id, MemoryEntityKind kind = MemoryEntityKind::personIM, double created = 1000) {
  MemoryEntity e;
  e.id = std::move(id);
  e.kind = kind;
  e.scenario = Scenario::instantMessaging;
  e.displayName = "Someone";
  e.createdAt = at(created);
  e.updatedAt = at(created);
  return e;
}

inline MemoryEpisode episode(std::string id, std::string entityId, double created,
                             std::vector<std::string> salientTerms = {}) {
  MemoryEpisode e;
  e.id = std::move(id);
  e.entityId = std::move(entityId);
  e.summary = "A summary";
  e.generator = "test";
  e.salientTerms = std::move(salientTerms);
  e.createdAt = at(created);
  return e;
}

inline ContextEdge edge(const Uuid& from, const Uuid& to, double weight, double created = 1000,
                        EdgeKind kind = EdgeKind::mentionedWith) {
  return ContextEdge::make(Uuid::random(), from, to, kind, weight, EdgeSource::dreamExtracted, at(created));
}

inline Utterance utterance(std::string subject, double recorded, std::string text = "some dictated text") {
  Utterance u;
  u.id = Uuid::random().uuidString();
  u.sessionId = Uuid::random();
  u.subjectKind = UtteranceSubjectKind::im;
  u.subjectKey = std::move(subject);
  u.text = std::move(text);
  u.recordedAt = at(recorded);
  u.updatedAt = at(recorded);
  return u;
}

}  // namespace parlix::test
