// A damaged database moved aside with its readable rows recovered, audio files under
// their checked paths, and the housekeeping of the storage folder.
#include <sqlite3.h>
#include <sys/stat.h>
#include <utime.h>

#include <fstream>

#include "tests/Parlix/SessionStorage/StorageTestSupport.h"

namespace parlix {
namespace {

namespace fs = std::filesystem;
using test::makeRecord;

class DamagedDatabaseTest : public test::StorageFixture {
 protected:
  void SetUp() override {
    storage().setNoticeHandler([this](const FileSessionStorage::Notice& n) { notices_.push_back(n); });
  }
  std::vector<std::string> backupFiles() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const auto name = e.path().filename().string();
      if (name.rfind("records.sqlite.corrupt-", 0) == 0) out.push_back(name);
    }
    return out;
  }
  // Overwrites one page of the database file with garbage.
  void damagePage(int64_t page) {
    sqlite3* db = nullptr;
    sqlite3_open((dir_ / "records.sqlite").c_str(), &db);
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    std::fstream file(dir_ / "records.sqlite", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(page * 4096);
    const std::string garbage(4096, '\x5a');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }

  std::vector<FileSessionStorage::Notice> notices_;
};

TEST_F(DamagedDatabaseTest, BytesThatAreNoDatabaseAreMovedAsideAndKept) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / "records.sqlite") << "this is not a database, just text long enough to be read as one";
  std::ofstream(dir_ / "records.sqlite-wal") << "junk";
  run(storage().save(makeRecord(Uuid::random())));
  ASSERT_FALSE(backupFiles().empty());
  EXPECT_EQ(log_->count("Session database unreadable, moved aside as records.sqlite.corrupt-"), 1u);
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_EQ(notices_[0].recovered, 0);
  EXPECT_EQ(run(storage().query(SessionRecordQuery::recent(0))).size(), 1u);

  // The retention never removes it; the user's own decision does.
  EXPECT_EQ(run(storage().deleteExpired(Date::max())), 1);
  EXPECT_FALSE(backupFiles().empty());
  EXPECT_EQ(run(storage().corruptDatabaseBackups()).size(), 1u);
  run(storage().removeCorruptDatabaseBackups());
  EXPECT_TRUE(backupFiles().empty());
}

TEST_F(DamagedDatabaseTest, ReadableRowsOfADamagedDatabaseAreRecovered) {
  // Enough records with long texts to spread the table over many pages.
  std::vector<Uuid> ids;
  for (int i = 0; i < 300; ++i) {
    ids.push_back(Uuid::random());
    run(storage().save(makeRecord(ids.back(), {.start = 1000.0 + i, .transcription = std::string(400, 'a' + i % 26)})));
  }
  reopen();
  damagePage(20);
  const auto rows = run(storage().query(SessionRecordQuery::recent(0)));
  ASSERT_EQ(notices_.size(), 0u);  // the reopened instance has no handler yet: look at the log
  EXPECT_EQ(log_->count("Session database unreadable, moved aside as"), 1u);
  EXPECT_GT(rows.size(), 250u);
  EXPECT_LT(rows.size(), 300u);
  EXPECT_EQ(run(storage().corruptDatabaseBackups()).size(), 1u);
  EXPECT_EQ(log_->count("Recovered " + std::to_string(rows.size()) + " session record(s) from records.sqlite.corrupt-"), 1u);
  // The new database works and survives a restart.
  run(storage().save(makeRecord(Uuid::random())));
  reopen();
  EXPECT_EQ(run(storage().query(SessionRecordQuery::recent(0))).size(), rows.size() + 1);
}

// ---- audio ----

class SessionAudioTest : public test::StorageFixture {};

TEST_F(SessionAudioTest, SavesWholePrivateFilesAndReadsThemBack) {
  const Uuid id = Uuid::random();
  const std::string path = run(storage().saveAudio({1, 2, 3}, id, "m4a"));
  EXPECT_EQ(path, "audio/" + id.uuidString() + ".m4a");
  EXPECT_EQ(run(storage().saveAudio({4, 5}, id, "m4a")), path);
  EXPECT_EQ(run(storage().loadAudio(path)), (AudioData{4, 5}));
  EXPECT_EQ(run(storage().audioFileSize(path)), 2);
  EXPECT_EQ(test::modeOf(dir_ / path), 0600u);
  EXPECT_EQ(test::modeOf(dir_ / "audio"), 0700u);
  EXPECT_EQ(run(storage().existingAudioPaths({path, path, "audio/" + Uuid::random().uuidString() + ".m4a"})),
            std::set<std::string>{path});

  const std::string missing = "audio/" + Uuid::random().uuidString() + ".wav";
  try {
    run(storage().loadAudio(missing));
    FAIL() << "expected an error";
  } catch (const SessionStorageError& e) {
    EXPECT_EQ(e.errorCase(), SessionStorageError::Case::audioFileNotFound);
    EXPECT_EQ(std::string(e.what()), "Audio file not found: " + missing);
  }
  EXPECT_FALSE(run(storage().audioExists(missing)));
  EXPECT_FALSE(run(storage().audioFileSize(missing)));
  EXPECT_THROW(run(storage().saveAudio({1}, id, "sh")), SessionStorageError);
}

TEST_F(SessionAudioTest, PathsOutsideTheAppsOwnFormAreRefused) {
  const fs::path outside = platform::Paths::dataHome() / "secret.m4a";
  fs::create_directories(outside.parent_path());
  std::ofstream(outside) << "not yours";
  const std::string uuid = Uuid::random().uuidString();
  run(storage().saveAudio({1}, Uuid::random(), "m4a"));  // the folder exists
  fs::create_symlink(outside, dir_ / "audio" / (uuid + ".m4a"));
  const std::string kPaths[] = {
      "../secret.m4a", "audio/../../secret.m4a", outside.string(), "audio/" + uuid + ".m4a/../x.m4a",
      "audio/not-a-uuid.m4a", "audio/" + uuid + ".exe", "audio//" + uuid + ".m4a", "sounds/" + uuid + ".m4a",
      "audio/" + uuid + ".m4a",  // a link planted where a file belongs
  };
  for (const auto& path : kPaths) {
    SCOPED_TRACE(path);
    EXPECT_THROW(run(storage().loadAudio(path)), SessionStorageError);
    EXPECT_FALSE(run(storage().audioExists(path)));
    EXPECT_FALSE(run(storage().audioFileSize(path)));
  }
  // Deleting a record whose stored path escapes removes the record and nothing outside.
  const Uuid id = Uuid::random();
  run(storage().save(makeRecord(id, {.audioFilePath = "audio/../../secret.m4a"})));
  run(storage().deleteRecord(id));
  EXPECT_TRUE(fs::exists(outside));
}

TEST_F(SessionAudioTest, TheSweepRemovesOnlyOldUnreferencedFiles) {
  const Uuid kept = Uuid::random();
  const Uuid renamed = Uuid::random();
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  run(storage().save(makeRecord(kept, {.start = now, .audioFilePath = "audio/" + kept.uuidString() + ".m4a"})));
  run(storage().save(makeRecord(renamed, {.start = now, .audioFilePath = "elsewhere/" + renamed.uuidString() + ".m4a"})));
  const AudioData big(1536 * 1024, 7);  // 1.5 MiB
  std::vector<std::string> orphans;
  for (int i = 0; i < 3; ++i) orphans.push_back(run(storage().saveAudio(big, Uuid::random(), "m4a")));
  run(storage().saveAudio({1}, kept, "m4a"));
  run(storage().saveAudio({1}, renamed, "m4a"));
  const std::string young = run(storage().saveAudio({1}, Uuid::random(), "m4a"));
  // Everything but the young file is a day old.
  for (const auto& e : fs::directory_iterator(dir_ / "audio")) {
    if (e.path().filename() == fs::path(young).filename()) continue;
    const time_t dayAgo = std::time(nullptr) - 86400;
    utimbuf times{dayAgo, dayAgo};
    ::utime(e.path().c_str(), &times);
  }
  run(storage().deleteExpired(std::chrono::system_clock::now() - std::chrono::hours(1)));
  for (const auto& orphan : orphans) EXPECT_FALSE(run(storage().audioExists(orphan)));
  EXPECT_TRUE(run(storage().audioExists("audio/" + kept.uuidString() + ".m4a")));
  EXPECT_TRUE(run(storage().audioExists("audio/" + renamed.uuidString() + ".m4a")));
  EXPECT_TRUE(run(storage().audioExists(young)));
  EXPECT_EQ(log_->count("Swept 3 orphaned audio file(s), reclaimed 4 MB"), 1u);
}

TEST_F(SessionAudioTest, StaleTemporaryFilesGoAtTheNextOpen) {
  fs::create_directories(dir_ / "audio");
  std::ofstream(dir_ / ".records-1.tmp") << "x";
  std::ofstream(dir_ / "audio" / ".AB.m4a.tmp-a1b2c3") << "half a recording";
  run(storage().getStatistics());
  EXPECT_FALSE(fs::exists(dir_ / ".records-1.tmp"));
  EXPECT_FALSE(fs::exists(dir_ / "audio" / ".AB.m4a.tmp-a1b2c3"));
  EXPECT_EQ(log_->count("Removed stale legacy records temp file: .records-1.tmp"), 1u);
}

}  // namespace
}  // namespace parlix
