// Live snapshots of unfinished sessions and their closing after a crash, and the
// one-time import of the legacy records file.
#include <fstream>

#include <nlohmann/json.hpp>

#include "Parlix/SessionStorage/LegacyRecordsFile.h"
#include "tests/Parlix/SessionStorage/StorageTestSupport.h"

namespace parlix {
namespace {

namespace fs = std::filesystem;
using test::makeRecord;
using Status = SessionRecord::InjectionStatus;

class LiveSnapshotTest : public test::StorageFixture {
 protected:
  fs::path snapshotFile(const Uuid& id) { return dir_ / "inflight" / (id.uuidString() + ".json"); }
};

TEST_F(LiveSnapshotTest, JournalsOnlyNewerSnapshotsOfUnfinishedSessions) {
  const Uuid id = Uuid::random();
  EXPECT_THROW(run(storage().updateLiveSnapshot(makeRecord(id, {.liveAt = "1"}))), SessionStorageError);

  run(storage().save(makeRecord(id)));
  run(storage().updateLiveSnapshot(makeRecord(id, {.transcription = "hel", .liveAt = "1"})));
  EXPECT_TRUE(fs::exists(snapshotFile(id)));
  EXPECT_EQ(test::modeOf(snapshotFile(id)), 0600u);
  EXPECT_EQ(test::modeOf(dir_ / "inflight"), 0700u);
  run(storage().updateLiveSnapshot(makeRecord(id, {.transcription = "same time", .liveAt = "1"})));
  EXPECT_EQ(run(storage().get(id))->transcription(), "hel");

  // A finished snapshot is a canonical update; later snapshots are ignored.
  run(storage().updateLiveSnapshot(makeRecord(id, {.status = Status::succeeded, .transcription = "hello"})));
  EXPECT_FALSE(fs::exists(snapshotFile(id)));
  run(storage().updateLiveSnapshot(makeRecord(id, {.transcription = "late", .liveAt = "9"})));
  EXPECT_FALSE(fs::exists(snapshotFile(id)));
  EXPECT_EQ(run(storage().get(id))->transcription(), "hello");
}

TEST_F(LiveSnapshotTest, AnUpdateOfASnapshotOnlySessionInsertsItsRow) {
  const Uuid id = Uuid::random();
  run(storage().save(makeRecord(id)));
  run(storage().updateLiveSnapshot(makeRecord(id, {.transcription = "partial", .liveAt = "3"})));
  run(storage().update(makeRecord(id, {.status = Status::succeeded, .transcription = "done"})));
  EXPECT_FALSE(fs::exists(snapshotFile(id)));
  reopen();
  EXPECT_EQ(run(storage().get(id))->transcription(), "done");
}

TEST_F(LiveSnapshotTest, TheNextRunClosesUnfinishedSessionsAsInterrupted) {
  const Uuid speaking = Uuid::random();
  const Uuid silent = Uuid::random();
  const Uuid corrupt = Uuid::random();
  run(storage().save(makeRecord(speaking, {.start = 1000})));
  run(storage().updateLiveSnapshot(
      makeRecord(speaking, {.start = 1000, .transcription = "kept text", .liveAt = "1010.5", .recordingStoppedAt = 1008})));
  run(storage().save(makeRecord(silent, {.start = 2000})));
  fs::create_directories(dir_ / "inflight");
  std::ofstream(snapshotFile(corrupt)) << "{not json";

  reopen();  // the previous run ended without closing anything
  const auto closed = run(storage().get(speaking));
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->injectionStatus(), Status::cancelled);
  EXPECT_EQ(closed->transcription(), "kept text");
  EXPECT_EQ(closed->endTime(), test::epochSeconds(1010.5));
  EXPECT_FALSE(fs::exists(snapshotFile(speaking)));
  const auto silentClosed = run(storage().get(silent));
  EXPECT_EQ(silentClosed->injectionStatus(), Status::cancelled);
  EXPECT_EQ(silentClosed->endTime(), test::epochSeconds(2000));
  EXPECT_FALSE(fs::exists(snapshotFile(corrupt)));
  EXPECT_EQ(log_->count("Inflight session snapshot corrupted, deleting: file=" + corrupt.uuidString() + ".json"), 1u);
  EXPECT_EQ(log_->count("Marked 2 unfinished session(s) from previous run as interrupted"), 1u);
}

TEST_F(LiveSnapshotTest, AStaleSnapshotOfAFinishedSessionIsDroppedAtOpen) {
  const Uuid id = Uuid::random();
  run(storage().save(makeRecord(id, {.status = Status::succeeded, .transcription = "final"})));
  fs::create_directories(dir_ / "inflight");
  std::ofstream(snapshotFile(id)) << nlohmann::json(makeRecord(id, {.transcription = "old", .liveAt = "5"})).dump();
  reopen();
  EXPECT_EQ(run(storage().get(id))->transcription(), "final");
  EXPECT_FALSE(fs::exists(snapshotFile(id)));
  EXPECT_EQ(log_->count("Recovered "), 0u);
}

// ---- legacy import ----

class LegacyImportTest : public test::StorageFixture {
 protected:
  void writeLegacy(const std::string& bytes) {
    fs::create_directories(dir_);
    std::ofstream(dir_ / "records.json", std::ios::binary) << bytes;
  }
  std::string recordJSON(const Uuid& id, double start) {
    DateCodingScope scope(DateCoding::iso8601);
    return nlohmann::json(makeRecord(id, {.start = start, .transcription = "{\"quoted\" } braces \\\" ]"})).dump();
  }
  std::vector<fs::path> backups() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      if (e.path().filename().string().rfind("records.json.migrated-", 0) == 0) out.push_back(e.path());
    }
    return out;
  }
};

TEST_F(LegacyImportTest, ImportsOnceSkippingUndecodableRecordsAndKeepsABackup) {
  const Uuid a = Uuid::random(), b = Uuid::random(), c = Uuid::random();
  writeLegacy("[" + recordJSON(a, 1) + ",{\"id\":\"broken\"}," + recordJSON(b, 2) + "," + recordJSON(c, 3) + "]");
  EXPECT_EQ(run(storage().query(SessionRecordQuery::recent(0))).size(), 3u);
  EXPECT_EQ(run(storage().get(b))->transcription(), "{\"quoted\" } braces \\\" ]");
  EXPECT_FALSE(fs::exists(dir_ / "records.json"));
  EXPECT_EQ(backups().size(), 1u);
  EXPECT_EQ(log_->count("Imported legacy session records: imported=3, skipped=1"), 1u);

  // The same file back (a failed move, or an older version wrote it again): nothing changes.
  fs::rename(backups().front(), dir_ / "records.json");
  reopen();
  run(storage().update(makeRecord(a, {.start = 1, .status = Status::succeeded, .transcription = "newer"})));
  EXPECT_EQ(run(storage().get(a))->transcription(), "newer");
  EXPECT_FALSE(fs::exists(dir_ / "records.json"));
}

TEST_F(LegacyImportTest, ARewrittenFileIsSupplementedWithoutOverwriting) {
  const Uuid a = Uuid::random(), b = Uuid::random();
  writeLegacy("[" + recordJSON(a, 1) + "]");
  run(storage().update(makeRecord(a, {.start = 1, .status = Status::succeeded, .transcription = "edited"})));
  writeLegacy("[ " + recordJSON(a, 1) + " ,\n " + recordJSON(b, 2) + " ]\n");
  reopen();
  EXPECT_EQ(run(storage().query(SessionRecordQuery::recent(0))).size(), 2u);
  EXPECT_EQ(run(storage().get(a))->transcription(), "edited");
  EXPECT_EQ(log_->count("supplemented=1, skipped=1"), 1u);
}

TEST_F(LegacyImportTest, AnEmptyArrayAndAUtf16FileImport) {
  writeLegacy("[]");
  EXPECT_TRUE(run(storage().query(SessionRecordQuery::recent(0))).empty());
  EXPECT_EQ(backups().size(), 1u);
  EXPECT_EQ(log_->count("imported=0, skipped=0"), 1u);

  const Uuid id = Uuid::random();
  const std::string utf8 = "[" + recordJSON(id, 5) + "]";
  std::string utf16 = "\xFF\xFE";
  for (char32_t c : std::u32string(utf8.begin(), utf8.end())) {
    utf16 += static_cast<char>(c & 0xFF);
    utf16 += static_cast<char>(c >> 8);
  }
  EXPECT_EQ(LegacyRecordsFile::normalizedToUTF8(utf16), utf8);
}

TEST_F(LegacyImportTest, ABrokenArrayStaysForTheNextAttempt) {
  writeLegacy("[" + recordJSON(Uuid::random(), 1) + ",]");
  EXPECT_TRUE(run(storage().query(SessionRecordQuery::recent(0))).empty());
  EXPECT_TRUE(fs::exists(dir_ / "records.json"));
  EXPECT_EQ(log_->count("Legacy records.json import not finished, keeping it for retry: "), 1u);
}

TEST(LegacyRecordsFileTest, SplitsOnlyWellFormedArrays) {
  const struct {
    const char* text;
    std::size_t elements;  // SIZE_MAX: invalid
  } kCases[] = {
      {"[]", 0},
      {"\xEF\xBB\xBF [ ] \n", 0},
      {"[{\"a\":\"}\"},{\"b\":\"\\\\\"}]", 2},
      {"[{\"a\":{\"b\":{}}}]", 1},
      {"[{},]", SIZE_MAX},
      {"[{}] x", SIZE_MAX},
      {"", SIZE_MAX},
      {"[{\"open\":\"no end}]", SIZE_MAX},
      {"[1]", SIZE_MAX},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    if (c.elements == SIZE_MAX) {
      EXPECT_ANY_THROW(LegacyRecordsFile::splitSessionRecordsArray(c.text));
    } else {
      EXPECT_EQ(LegacyRecordsFile::splitSessionRecordsArray(c.text).size(), c.elements);
    }
  }
  const auto ranges = LegacyRecordsFile::splitSessionRecordsArray("[ {\"x\":1} ]");
  EXPECT_EQ(ranges[0], (std::pair<std::size_t, std::size_t>{2, 9}));
}

}  // namespace
}  // namespace parlix
