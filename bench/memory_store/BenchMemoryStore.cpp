// bench_memory_store: a generated memory of 100,000 entries with entities, episodes,
// utterances and edges. Measures the upsert of one entry with its duplicate check and a
// subject-history query of the kind context packs make, each beside the same work done
// with plain prepared SQL on the same file in the same run (in alternating rounds, so
// load falls on both alike).
//
// Run without arguments; the store lives in a private temporary folder removed at the end.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench/lm/BenchSupport.h"
#include "Shared/Memory/MemoryEntityEndpoint.h"
#include "Shared/MemoryStore/ContextEdgeStore.h"
#include "Shared/MemoryStore/EntityRows.h"
#include "Shared/MemoryStore/EntryRows.h"
#include "Shared/MemoryStore/PersonalContextStore.h"
#include "Shared/MemoryStore/UtteranceRows.h"
#include "Shared/Perception/MemoryEntityNormalizer.h"
#include "Shared/Perception/ProjectTagDeriver.h"

namespace parlix {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kEntries = 100'000;
constexpr int kEntities = 2'000;
constexpr int kEpisodes = 6'000;
constexpr int kSubjects = 50;
constexpr int kUtterances = 5'000;
constexpr int kEdges = 150'000;
constexpr int kUpsertRounds = 25;
constexpr int kQueryRounds = 400;
constexpr double kNow = 1'760'000'000;

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// Runs both, each going first in every other round: the second of a pair finds the pages
// warm, and load falls on both alike.
template <class A, class B>
void inAlternatingOrder(int round, A&& a, B&& b) {
  if (round % 2 == 0) {
    a();
    b();
  } else {
    b();
    a();
  }
}

template <class F>
double timedMicros(F&& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

Date at(double seconds) { return dateFromSecondsSince1970(seconds); }

PersonalContextEntry makeEntry(int i, std::mt19937& random) {
  PersonalContextEntry e;
  e.id = Uuid::random();
  e.kind = i % 10 == 0 ? EntryKind::correction : EntryKind::term;
  e.state = i % 7 == 0 ? EntryState::candidate : EntryState::active;
  e.primaryText = (i % 5 == 0 ? "术语" : "term-") + std::to_string(i);
  if (i % 4 == 0) e.aliases = {"alias-" + std::to_string(i)};
  if (e.kind == EntryKind::correction) e.wrongForms = {"wrong-" + std::to_string(i)};
  if (i % 10 == 3) e.scope.projectTag = "project" + std::to_string(i % 40);
  e.source = i % 3 == 0 ? EntrySource::extractedFromSession : EntrySource::manual;
  if (i % 9 == 0) e.entityId = "entity" + std::to_string(i % kEntities);
  e.confidence = static_cast<double>(random() % 100) / 100.0;
  e.useCount = random() % 20;
  e.createdAt = at(kNow - kEntries + i);
  e.updatedAt = e.createdAt;
  e.stateChangedAt = e.createdAt;
  return e;
}

int64_t fileBytes(platform::SqliteDatabase& db) {
  auto& count = db.cached("PRAGMA page_count");
  count.step();
  const int64_t pages = count.int64At(0);
  count.reset();
  auto& size = db.cached("PRAGMA page_size");
  size.step();
  const int64_t bytes = pages * size.int64At(0);
  size.reset();
  return bytes;
}

// Generated rows go in through the store's own row writers, in one transaction per table.
std::vector<PersonalContextEntry> generate(const fs::path& path, int64_t& entryBytes) {
  std::mt19937 random(7);
  { PersonalContextStore create(path); }
  platform::SqliteDatabase db(path, platform::SqliteDatabase::Mode::readWriteCreate);
  db.execute("PRAGMA foreign_keys = ON");
  db.execute("BEGIN");
  std::vector<MemoryEntity> entities;
  for (int i = 0; i < kEntities; ++i) {
    MemoryEntity e;
    e.id = "entity" + std::to_string(i);
    e.kind = i % 2 ? MemoryEntityKind::personIM : MemoryEntityKind::project;
    e.scenario = Scenario::instantMessaging;
    e.displayName = "Entity " + std::to_string(i);
    e.card.activeTopics = {"topic"};
    e.createdAt = e.updatedAt = at(kNow - 1000);
    entities.push_back(e);
  }
  EntityRows::upsertEntities(db, entities, true);
  std::vector<MemoryEpisode> episodes;
  for (int i = 0; i < kEpisodes; ++i) {
    MemoryEpisode e;
    e.id = "episode" + std::to_string(i);
    e.entityId = entities[static_cast<std::size_t>(i % kEntities)].id;
    e.summary = "Talked about release " + std::to_string(i);
    e.generator = "bench";
    e.salientTerms = {"term-" + std::to_string(i)};
    e.createdAt = at(kNow - 500 + i);
    episodes.push_back(e);
  }
  EntityRows::upsertEpisodes(db, episodes, true);
  db.execute("COMMIT");
  const int64_t before = fileBytes(db);

  std::vector<PersonalContextEntry> entries;
  db.execute("BEGIN");
  for (int i = 0; i < kEntries; ++i) entries.push_back(makeEntry(i, random));
  EntryRows::upsert(db, entries);
  db.execute("COMMIT");
  entryBytes = fileBytes(db) - before;

  db.execute("BEGIN");
  std::vector<Utterance> utterances;
  for (int i = 0; i < kUtterances; ++i) {
    Utterance u;
    u.id = Uuid::random().uuidString();
    u.sessionId = Uuid::random();
    u.subjectKind = UtteranceSubjectKind::im;
    u.subjectKey = "im:person" + std::to_string(i % kSubjects);
    u.threadKey = "thread" + std::to_string(i % 3);
    u.text = "Let us ship the release notes on Friday, " + std::to_string(i) + " items left to review.";
    u.provenance = LearningTextProvenance{LearningTextProvenance::Source::transcription, false};
    if (i % 2 == 0) u.retrievalTerms = std::vector<std::string>{"发布说明", "周五"};
    u.recordedAt = u.updatedAt = at(kNow - kUtterances + i);
    utterances.push_back(std::move(u));
  }
  UtteranceRows::insert(db, utterances);
  std::vector<ContextEdge> edges;
  for (int i = 0; i < kEdges; ++i) {
    const auto& from = entries[random() % entries.size()];
    const auto& to = entries[random() % entries.size()];
    edges.push_back(ContextEdge::make(Uuid::random(), from.id, to.id, EdgeKind::mentionedWith, 0.5,
                                      EdgeSource::dreamExtracted, at(kNow)));
  }
  ContextEdgeStore::upsertEdgeRows(db, edges);
  db.execute("COMMIT");
  return entries;
}

// The plain-SQL duplicate check and insert: read the live keys, fold them, look the new
// entry up, insert it.
void plainUpsert(platform::SqliteDatabase& db, const PersonalContextEntry& entry) {
  db.execute("BEGIN IMMEDIATE");
  std::unordered_set<std::string> keys;
  auto& live = db.cached(
      "SELECT kind, primary_text, json_extract(scope_json, '$.projectTag') FROM entries WHERE state <> 'deleted' "
      "ORDER BY created_at, id");
  while (live.step()) {
    std::string key = MemoryEntityNormalizer::foldedKey(live.textAt(1));
    key += '\x1F';
    if (live.columnType(2) != platform::SqliteStatement::ColumnType::null) {
      key += ProjectTagDeriver::canonicalTag(std::string(live.textAt(2))).value_or("");
    }
    key += '\x1F';
    key += live.textAt(0);
    keys.insert(std::move(key));
  }
  if (!keys.contains(PersonalContextStore::dedupeKey(entry))) {
    db.cached(EntryRows::insertOrIgnoreStatement()).bindAll(EntryRows::arguments(entry)).execute();
  }
  db.execute("COMMIT");
}

struct PlainUtterance {
  std::string id, subjectKey, text, threadKey;
  double recordedAt = 0;
};

// The candidate query itself, rows read into plain strings.
std::size_t plainQuery(platform::SqliteDatabase& db, std::string_view sql, const std::string& subject) {
  auto& stmt = db.cached(sql);
  stmt.bind(":kind", std::string("im"));
  stmt.bind(":key", subject);
  stmt.bind(":remote", platform::SqlNull{});
  stmt.bind(":now", kNow + 10);
  stmt.bind(":maxBytes", static_cast<int64_t>(2000));
  stmt.bind(":limit", static_cast<int64_t>(20));
  stmt.bind(":thread", std::string("thread1"));
  stmt.bind(":totalBytes", static_cast<int64_t>(8000));
  std::vector<PlainUtterance> rows;
  while (stmt.step()) {
    if (stmt.columnType(0) == platform::SqliteStatement::ColumnType::null) continue;
    rows.push_back({std::string(stmt.textAt(0)), std::string(stmt.textAt(3)), std::string(stmt.textAt(7)),
                    std::string(stmt.textAt(5)), stmt.doubleAt(9)});
  }
  stmt.reset();
  return rows.size();
}

int run() {
  const inference::bench::ScratchFolder dir("bench_memory_store");
  if (dir.path().empty()) return 1;
  const fs::path path = dir.path() / "store.db";
  std::printf("generating %d entries, %d entities, %d episodes, %d utterances, %d edges...\n", kEntries, kEntities,
              kEpisodes, kUtterances, kEdges);
  int64_t entryBytes = 0;
  const auto entries = generate(path, entryBytes);

  PersonalContextStore store(path);
  platform::SqliteDatabase plain(path, platform::SqliteDatabase::Mode::readWriteCreate);
  plain.setBusyTimeout(std::chrono::seconds(5));
  std::mt19937 random(11);
  std::vector<double> upsertStore, upsertPlain, queryStore, queryPlain;
  for (int round = 0; round < kUpsertRounds; ++round) {
    std::mt19937 copy(random());
    auto viaStore = makeEntry(kEntries + 2 * round, copy);
    auto viaSql = makeEntry(kEntries + 2 * round + 1, copy);
    const auto timeStore = [&] { upsertStore.push_back(timedMicros([&] { store.upsertEntries({viaStore}); })); };
    const auto timeSql = [&] { upsertPlain.push_back(timedMicros([&] { plainUpsert(plain, viaSql); })); };
    inAlternatingOrder(round, timeStore, timeSql);
  }
  std::size_t rows = 0;
  for (int round = 0; round < kQueryRounds; ++round) {
    const SubjectHistorySubject subject{UtteranceSubjectKind::im, "im:person" + std::to_string(round % kSubjects),
                                        std::nullopt, "thread1", std::nullopt};
    const auto viaStore = [&] {
      queryStore.push_back(timedMicros([&] {
        rows += store.fetchUtteranceCandidates(subject, at(kNow + 10), 20, 2000, 8000).utterances.size();
      }));
    };
    const auto viaSql = [&] {
      queryPlain.push_back(timedMicros([&] { rows += plainQuery(plain, UtteranceRows::kCandidatesQuery, subject.subjectKey); }));
    };
    inAlternatingOrder(round, viaStore, viaSql);
  }
  if (rows == 0) std::printf("warning: the queries found nothing\n");

  std::printf("load average: %s\n", inference::bench::loadAverage().c_str());
  std::printf("upsert via the store: p50 %.0f us, p95 %.0f us\n", percentile(upsertStore, 0.5), percentile(upsertStore, 0.95));
  std::printf("upsert via plain SQL: p50 %.0f us, p95 %.0f us\n", percentile(upsertPlain, 0.5), percentile(upsertPlain, 0.95));
  std::printf("subject query via the store: p50 %.3f ms, p95 %.3f ms\n", percentile(queryStore, 0.5) / 1000,
              percentile(queryStore, 0.95) / 1000);
  std::printf("subject query via plain SQL: p50 %.3f ms, p95 %.3f ms\n", percentile(queryPlain, 0.5) / 1000,
              percentile(queryPlain, 0.95) / 1000);
  std::printf("query_p50_ratio_vs_sql: %.2f x\n", percentile(queryStore, 0.5) / percentile(queryPlain, 0.5));
  std::printf("upsert_p50_us: %.0f us\n", percentile(upsertStore, 0.5));
  std::printf("upsert_p50_ratio_vs_sql: %.2f x\n", percentile(upsertStore, 0.5) / percentile(upsertPlain, 0.5));
  std::printf("query_p95_ms: %.3f ms\n", percentile(queryStore, 0.95) / 1000);
  std::printf("query_ratio_vs_sql: %.2f x\n", percentile(queryStore, 0.95) / percentile(queryPlain, 0.95));
  std::printf("bytes_per_entry: %.0f bytes\n", static_cast<double>(entryBytes) / kEntries);
  return 0;
}

}  // namespace
}  // namespace parlix

int main() { return parlix::run(); }
