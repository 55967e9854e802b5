// The session database: schema and file modes, what is stored per record, exact dates
// within a run, staleness rules, queries, caches, statistics and clearing.
#include <sqlite3.h>

#include <fstream>

#include "tests/Parlix/SessionStorage/StorageTestSupport.h"

namespace parlix {
namespace {

namespace fs = std::filesystem;
using test::makeRecord;
using test::RecordSpec;
using Status = SessionRecord::InjectionStatus;

class SessionDatabaseTest : public test::StorageFixture {
 protected:
  // One column of the stored row, as text (NULL as "NULL").
  std::string column(const Uuid& id, const char* name) {
    sqlite3* db = nullptr;
    sqlite3_open_v2((dir_ / "records.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, (std::string("SELECT ") + name + " FROM session_records WHERE id = ?").c_str(), -1, &stmt,
                       nullptr);
    const std::string key = id.uuidString();
    sqlite3_bind_text(stmt, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    std::string value = "missing";
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(stmt, 0);
      value = text ? reinterpret_cast<const char*>(text) : "NULL";
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
  }
};

TEST_F(SessionDatabaseTest, FirstOperationCreatesThePrivateDatabaseOnly) {
  EXPECT_TRUE(run(storage().query(SessionRecordQuery::recent(10))).empty());
  EXPECT_EQ(test::modeOf(dir_), 0700u);
  EXPECT_EQ(test::modeOf(dir_ / "records.sqlite"), 0600u);
  run(storage().save(makeRecord(Uuid::random())));
  for (const char* companion : {"records.sqlite-wal", "records.sqlite-shm"}) {
    if (fs::exists(dir_ / companion)) {
      EXPECT_EQ(test::modeOf(dir_ / companion), 0600u) << companion;
    }
  }
  EXPECT_FALSE(fs::exists(dir_ / "audio"));
  EXPECT_FALSE(fs::exists(dir_ / "inflight"));
  sqlite3* db = nullptr;
  sqlite3_open((dir_ / "records.sqlite").c_str(), &db);
  for (const char* object : {"session_records", "storage_meta", "session_records_start_time"}) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master WHERE name = ?", -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, object, -1, SQLITE_STATIC);
    sqlite3_step(stmt);
    EXPECT_EQ(sqlite3_column_int(stmt, 0), 1) << object;
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
}

TEST_F(SessionDatabaseTest, DerivedColumnsFollowTheRecord) {
  const Uuid open = Uuid::random();
  const Uuid backwards = Uuid::random();
  const Uuid emoji = Uuid::random();
  run(storage().save(makeRecord(open)));
  run(storage().save(makeRecord(backwards, {.start = 1000, .end = 990})));
  run(storage().save(makeRecord(emoji, {.status = Status::failed, .transcription = "好👍🏽🇨🇳", .confidence = 0.5})));
  EXPECT_EQ(column(open, "duration"), "NULL");
  EXPECT_EQ(column(backwards, "duration"), "-10.0");
  EXPECT_EQ(column(emoji, "characters"), "3");
  EXPECT_EQ(column(emoji, "needs_recovery"), "1");
  EXPECT_EQ(column(emoji, "injection_status"), "failed");
  EXPECT_EQ(column(open, "start_time"), "1700000000.25");
}

TEST_F(SessionDatabaseTest, DatesReadBackExactlyInTheRunAndAsWholeSecondsAfterARestart) {
  const Uuid id = Uuid::random();
  const Date start = test::epochSeconds(1'700'000'000) + std::chrono::nanoseconds(123'456'789);
  SessionRecord::Fields f = makeRecord(id).fields();
  f.startTime = start;
  f.endTime = start + std::chrono::milliseconds(1500);
  run(storage().save(SessionRecord(f)));
  const auto sameRun = run(storage().get(id));
  ASSERT_TRUE(sameRun);
  EXPECT_EQ(sameRun->startTime(), start);
  EXPECT_EQ(sameRun->endTime(), f.endTime);

  reopen();
  const auto nextRun = run(storage().get(id));
  ASSERT_TRUE(nextRun);
  EXPECT_EQ(nextRun->startTime(), test::epochSeconds(1'700'000'000));
  EXPECT_EQ(nextRun->endTime(), test::epochSeconds(1'700'000'001));
  EXPECT_EQ(column(id, "start_time"), "1700000000.12346");
}

TEST_F(SessionDatabaseTest, StalenessRulesDecideWhichWriteWins) {
  const struct {
    const char* name;
    RecordSpec stored, incoming;
    bool replaces;     // rule A (save and update)
    bool newerLive;    // rule B (incoming as a live snapshot)
  } kCases[] = {
      {"finished beats unfinished", {.status = Status::succeeded}, {.revision = 9}, false, false},
      {"finished replaces unfinished", {.revision = 9}, {.status = Status::failed, .revision = 1}, true, false},
      {"equal revisions", {.revision = 5, .liveAt = "10"}, {.revision = 5, .liveAt = "10"}, true, false},
      {"equal revisions, later live time", {.revision = 5, .liveAt = "10"}, {.revision = 5, .liveAt = "11"}, true, true},
      {"lower revision", {.revision = 5}, {.revision = 4, .liveAt = "99"}, false, false},
      {"revision on one side only, older live time", {.revision = 5, .liveAt = "10"}, {.liveAt = "9"}, false, false},
      {"no live time on the incoming side", {.liveAt = "10"}, {}, true, false},
      {"stored without live time", {}, {.liveAt = "1"}, true, true},
      {"same live time, no revisions", {.liveAt = "10"}, {.liveAt = "10"}, true, false},
  };
  const Uuid id = Uuid::random();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shouldReplaceStoredRecord(makeRecord(id, c.stored), makeRecord(id, c.incoming)), c.replaces);
    EXPECT_EQ(isNewerLiveSnapshot(makeRecord(id, c.incoming), makeRecord(id, c.stored)), c.newerLive);
  }
  const struct {
    const char* text;
    std::optional<uint64_t> revision;
  } kRevisions[] = {{"+7", 7}, {"18446744073709551615", UINT64_MAX}, {"7a", std::nullopt}, {"-1", std::nullopt},
                    {"", std::nullopt}};
  for (const auto& c : kRevisions) {
    SessionRecord::Fields f = makeRecord(id).fields();
    f.metadata = SessionRecord::TextMap{{std::string(kStorageRevisionKey), c.text}};
    EXPECT_EQ(storageRevision(SessionRecord(f)), c.revision) << c.text;
  }
  EXPECT_FALSE(liveSnapshotTimestamp(makeRecord(id, {.liveAt = " 10"})));
  EXPECT_EQ(liveSnapshotTimestamp(makeRecord(id, {.liveAt = "1700000000.5"})), 1700000000.5);
}

TEST_F(SessionDatabaseTest, SaveAndUpdateKeepTheNewerRecord) {
  const Uuid id = Uuid::random();
  run(storage().save(makeRecord(id, {.status = Status::succeeded, .transcription = "final"})));
  run(storage().save(makeRecord(id, {.transcription = "late partial"})));
  EXPECT_EQ(run(storage().get(id))->transcription(), "final");
  EXPECT_THROW(run(storage().update(makeRecord(Uuid::random()))), SessionStorageError);
}

TEST_F(SessionDatabaseTest, QueriesFilterOrderLimitAndMergeLiveSnapshots) {
  std::vector<Uuid> ids;
  for (int i = 0; i < 5; ++i) {
    ids.push_back(Uuid::random());
    run(storage().save(makeRecord(ids.back(), {.start = 1000.0 + i, .status = i % 2 ? Status::failed : Status::succeeded,
                                                .transcription = "t"})));
  }
  const Uuid live = Uuid::random();
  run(storage().save(makeRecord(live, {.start = 1002.5})));
  run(storage().updateLiveSnapshot(makeRecord(live, {.start = 1002.5, .transcription = "speaking", .liveAt = "5"})));

  auto recent = run(storage().query(SessionRecordQuery::recent(3)));
  ASSERT_EQ(recent.size(), 3u);
  EXPECT_EQ(recent[0].id(), ids[4]);
  EXPECT_EQ(recent[1].id(), ids[3]);
  EXPECT_EQ(recent[2].id(), live);
  EXPECT_EQ(recent[2].transcription(), "speaking");

  EXPECT_EQ(run(storage().query(SessionRecordQuery::recent(0))).size(), 6u);
  EXPECT_EQ(run(storage().query(SessionRecordQuery::recent(-2))).size(), 6u);
  EXPECT_EQ(run(storage().query(SessionRecordQuery::failedRecords())).size(), 2u);
  const SessionRecordQuery window(Status::succeeded, test::epochSeconds(1001), test::epochSeconds(1004), false,
                                  std::nullopt, false, false, false);
  auto inWindow = run(storage().query(window));
  ASSERT_EQ(inWindow.size(), 2u);
  EXPECT_EQ(inWindow[0].id(), ids[4]);
  EXPECT_EQ(inWindow[1].id(), ids[2]);
}

TEST_F(SessionDatabaseTest, StatisticsCountOnlyPlainFailures) {
  run(storage().save(makeRecord(Uuid::random(), {.status = Status::failed, .end = 1'700'000'010.25})));
  run(storage().save(makeRecord(Uuid::random(), {.status = Status::recognitionFailed})));
  run(storage().save(makeRecord(Uuid::random(), {.start = 10, .status = Status::succeeded, .transcription = "ab"})));
  const auto stats = run(storage().getStatistics());
  EXPECT_EQ(stats.totalSessions, 3);
  EXPECT_EQ(stats.failedSessions, 1);
  EXPECT_EQ(stats.successfulSessions, 1);
  EXPECT_EQ(stats.totalCharacters, 2);
  EXPECT_FALSE(stats.averageConfidence);
  EXPECT_EQ(stats.averageDuration, 10.0);
  ASSERT_TRUE(stats.dateRange);
  EXPECT_EQ(stats.dateRange->start, test::epochSeconds(10));
}

TEST_F(SessionDatabaseTest, ExpiryRemovesOldRecordsAndTheirAudio) {
  const Uuid old = Uuid::random();
  const Uuid fresh = Uuid::random();
  const std::string path = run(storage().saveAudio({1, 2, 3}, old, "m4a"));
  run(storage().save(makeRecord(old, {.start = 100, .audioFilePath = path})));
  run(storage().save(makeRecord(fresh, {.start = 200})));
  EXPECT_EQ(run(storage().deleteExpired(test::epochSeconds(50))), 0);
  EXPECT_EQ(log_->count("Deleted 0 expired records"), 1u);
  EXPECT_EQ(run(storage().deleteExpired(test::epochSeconds(150))), 1);
  EXPECT_FALSE(run(storage().get(old)));
  EXPECT_FALSE(run(storage().audioExists(path)));
  EXPECT_TRUE(run(storage().get(fresh)));
}

TEST_F(SessionDatabaseTest, ProjectionReadsFillTheHotCacheUpToItsLimit) {
  std::vector<Uuid> ids;
  for (int i = 0; i < 201; ++i) {
    ids.push_back(Uuid::random());
    run(storage().save(makeRecord(ids.back(), {.start = 1000.0 + i})));
  }
  reopen();  // empty caches
  auto page = run(storage().query(SessionRecordQuery::recent(0)));
  ASSERT_EQ(page.size(), 201u);
  // The oldest was evicted: once the stored JSON stops decoding, only the cached 200
  // still answer (from memory), and the list leaves the other one out instead of failing.
  sqlite3* db = nullptr;
  sqlite3_open((dir_ / "records.sqlite").c_str(), &db);
  sqlite3_exec(db, "UPDATE session_records SET record_json = '{}'", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(run(storage().query(SessionRecordQuery::recent(200))).size(), 200u);
  EXPECT_EQ(run(storage().query(SessionRecordQuery::recent(0))).size(), 200u);
  EXPECT_EQ(log_->count("Skipped undecodable session record: id=" + ids.front().uuidString()), 1u);
}

TEST_F(SessionDatabaseTest, AnUndecodableRecordIsLeftOutOfListsAndReplacedByTheNextWrite) {
  const Uuid broken = Uuid::random();
  const Uuid fine = Uuid::random();
  run(storage().save(makeRecord(broken, {.start = 1})));
  run(storage().save(makeRecord(fine, {.start = 2})));
  reopen();
  sqlite3* db = nullptr;
  sqlite3_open((dir_ / "records.sqlite").c_str(), &db);
  sqlite3_exec(db, ("UPDATE session_records SET record_json = '{\"id\":5}' WHERE id = '" + broken.uuidString() + "'").c_str(),
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
  const auto listed = run(storage().query(SessionRecordQuery::recent(0)));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id(), fine);
  EXPECT_EQ(column(broken, "start_time"), "1.0");  // still in the database
  EXPECT_EQ(run(storage().getStatistics()).totalSessions, 2);
  run(storage().update(makeRecord(broken, {.start = 1, .status = Status::succeeded, .transcription = "again"})));
  EXPECT_EQ(run(storage().get(broken))->transcription(), "again");
}

TEST_F(SessionDatabaseTest, ClearRemovesEverythingButTheImportMarks) {
  run(storage().save(makeRecord(Uuid::random())));
  std::ofstream(dir_ / "records.sqlite.corrupt-2020-01-01T000000Z") << "x";
  std::ofstream(dir_ / "records.json.migrated-2099-01-01T000000Z") << "[]";
  run(storage().clear());
  EXPECT_TRUE(run(storage().query(SessionRecordQuery::recent(0))).empty());
  EXPECT_FALSE(fs::exists(dir_ / "records.sqlite.corrupt-2020-01-01T000000Z"));
  EXPECT_FALSE(fs::exists(dir_ / "records.json.migrated-2099-01-01T000000Z"));
  EXPECT_EQ(log_->count("All session records cleared"), 1u);
}

TEST_F(SessionDatabaseTest, ChangeTokenMovesWithEveryWrite) {
  const Uuid id = Uuid::random();
  const auto first = run(storage().sessionChangeToken());
  ASSERT_TRUE(first);
  run(storage().save(makeRecord(id)));
  const auto afterSave = run(storage().sessionChangeToken());
  EXPECT_NE(afterSave, first);
  run(storage().updateLiveSnapshot(makeRecord(id, {.liveAt = "12.5"})));
  const auto afterSnapshot = run(storage().sessionChangeToken());
  EXPECT_NE(afterSnapshot, afterSave);
  EXPECT_NE(afterSnapshot->find(id.uuidString() + ":0:12.5"), std::string::npos);

  // A folder that cannot hold a database gives no token.
  asio::io_context io;
  const fs::path blocked = dir_ / "not-a-folder";
  std::ofstream(blocked) << "x";
  FileSessionStorage broken(io.get_executor(), blocked, 7);
  EXPECT_EQ(test::runSync(io, broken.sessionChangeToken()), std::nullopt);
}

TEST(SessionStorageGuardTest, ATestHostMayNotOpenTheRealSessionFolder) {
  ::unsetenv("PARLIX_P2_REAL_DREAM_RECORDS");
  EXPECT_FALSE(FileSessionStorage::isAllowedStorageDirectory(FileSessionStorage::defaultStorageDirectory()));
  EXPECT_TRUE(FileSessionStorage::isAllowedStorageDirectory(FileSessionStorage::defaultStorageDirectory() / "other"));
  ::setenv("PARLIX_P2_REAL_DREAM_RECORDS", (FileSessionStorage::defaultStorageDirectory() / "records.sqlite").c_str(), 1);
  EXPECT_TRUE(FileSessionStorage::isAllowedStorageDirectory(FileSessionStorage::defaultStorageDirectory()));
  ::unsetenv("PARLIX_P2_REAL_DREAM_RECORDS");
  asio::io_context io;
  EXPECT_DEATH(FileSessionStorage(io.get_executor(), std::nullopt, 7), "");
}

}  // namespace
}  // namespace parlix
