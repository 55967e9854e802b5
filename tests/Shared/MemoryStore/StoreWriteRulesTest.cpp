// Meta values, the erase and write-token rule of background writes, the vetting slot,
// and the upkeep of the store file.
#include <sys/stat.h>
#include <utime.h>

#include <fstream>

#include <gtest/gtest.h>

#include "Shared/Foundation/Asio.h"
#include "tests/Shared/MemoryStore/StoreTestSupport.h"

namespace parlix {
namespace {

bool isCancelled(const std::function<void()>& action) {
  try {
    action();
  } catch (...) {
    return isCancellation(std::current_exception());
  }
  return false;
}

TEST(StoreWriteRulesTest, MetaValuesAreSetReadAndDeleted) {
  PersonalContextStore store(test::freshStorePath());
  EXPECT_NO_THROW(store.setMetaValue(std::nullopt, "never.set"));
  store.setMetaValue("2024-05-01T08:30:00Z", "backfill.entityMention.v1");
  EXPECT_EQ(store.metaValue("backfill.entityMention.v1"), "2024-05-01T08:30:00Z");
  store.setMetaValue(std::nullopt, "backfill.entityMention.v1");
  EXPECT_EQ(store.metaValue("backfill.entityMention.v1"), std::nullopt);
  store.setMetaValue("m", "termVettingModel");
  EXPECT_EQ(store.metaValue("termVettingModel"), "m");
}

TEST(StoreWriteRulesTest, AModelKeyWriteThatTouchesAnotherRowIsRolledBack) {
  const auto path = test::freshStorePath();
  PersonalContextStore store(path);
  store.setMetaValue("old", "memoryModel");
  {
    auto db = test::raw(path);
    db.execute(R"(CREATE TRIGGER spill AFTER UPDATE ON meta WHEN NEW.key = 'memoryModel'
                  BEGIN INSERT OR REPLACE INTO meta VALUES('spilled', 'x'); END)");
  }
  try {
    store.setMetaValue("new", "memoryModel");
    ADD_FAILURE() << "the write went through";
  } catch (const EntryControlError& e) {
    EXPECT_EQ(e.errorCase(), EntryControlError::Case::corrupt);
  }
  EXPECT_EQ(store.metaValue("memoryModel"), "old");
  EXPECT_EQ(store.metaValue("spilled"), std::nullopt);
}

TEST(StoreWriteRulesTest, AnEraseRefusesBackgroundWritesAndItsEndOutdatesEarlierJobs) {
  PersonalContextStore store(test::freshStorePath());
  store.upsertEntries({test::entry("kubectl", 10)});
  const std::set<Uuid> ids{store.fetchAllEntries().front().id};
  const std::string before = store.captureAutomaticWriteToken();

  store.markMemoryClearInProgress(true, test::at(1000));
  bool ran = false;
  EXPECT_TRUE(isCancelled([&] { store.withAutomaticWrites([&] { ran = true; }); }));
  EXPECT_FALSE(ran);
  EXPECT_TRUE(isCancelled([&] { store.deleteEntries(ids, true); }));
  EXPECT_TRUE(isCancelled([&] { store.replaceEntries(store.fetchAllEntries(), true, false); }));
  store.markMemoryClearInProgress(false, test::at(2000));
  EXPECT_EQ(store.automaticLearningResetAt(), test::at(2000));

  // A job bound before the erase stays refused; a job begun afterwards writes.
  {
    AutomaticWriteScope stale(before);
    EXPECT_TRUE(isCancelled([&] { store.deleteEntries(ids, true); }));
  }
  EXPECT_EQ(store.withAutomaticWrites([&] { return store.deleteEntries(ids, true); }), 1);
}

TEST(StoreWriteRulesTest, UserWritesAreNeverRefusedAndNestedJobsKeepTheOuterToken) {
  PersonalContextStore store(test::freshStorePath());
  store.upsertEntries({test::entry("helm", 10)});
  const std::set<Uuid> ids{store.fetchAllEntries().front().id};
  store.markMemoryClearInProgress(true, test::at(1000));
  EXPECT_EQ(store.deleteEntries(ids, false), 1);
  store.markMemoryClearInProgress(false, test::at(1001));

  store.withAutomaticWrites([&] {
    const std::string outer = *AutomaticWriteScope::current();
    // The user edits entries while the job runs: the stored token changes.
    store.replaceEntries({test::entry("kubectl", 20)}, false, true);
    store.withAutomaticWrites([&] { EXPECT_EQ(AutomaticWriteScope::current(), outer); });
    EXPECT_TRUE(isCancelled([&] { store.upsertEntities({test::entity("p")}, true, true); }));
  });
  EXPECT_EQ(store.withAutomaticWrites([&] { return store.upsertEntities({test::entity("p")}, true, true); }), 1);
}

TEST(StoreWriteRulesTest, TheVettingSlotIsTakenOnce) {
  PersonalContextStore store(std::nullopt);
  EXPECT_TRUE(store.beginTermVetting());
  EXPECT_FALSE(store.beginTermVetting());
  store.endTermVetting();
  EXPECT_TRUE(store.beginTermVetting());
}

TEST(StoreWriteRulesTest, ABodyThatCallsBackIntoTheStoreIsABug) {
  PersonalContextStore store(std::nullopt);
  EXPECT_THROW(store.write(false, [&](StoreDb&) { return store.fetchAllEntries(); }), std::logic_error);
  EXPECT_NO_THROW(store.fetchAllEntries());
}

void touch(const std::filesystem::path& path, Date modified) {
  { std::ofstream(path) << "x"; }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(modified.time_since_epoch()).count();
  struct utimbuf times {
    seconds, seconds
  };
  ::utime(path.c_str(), &times);
}

TEST(StoreWriteRulesTest, MigrationBackupsKeepTheTwoNewestWithinThirtyDays) {
  const auto path = test::freshStorePath();
  PersonalContextStore store(path);
  const auto dir = path.parent_path();
  const Date now = test::now();
  const auto day = std::chrono::hours(24);
  touch(dir / "store.db.pre-a-1.bak", now - day);
  touch(dir / "store.db.pre-b-2.bak", now - 2 * day);
  touch(dir / "store.db.pre-c-3.bak", now - 3 * day);
  touch(dir / "store.db.pre-d-4.txt", now - 40 * day);        // another extension
  touch(dir / "other.db.pre-e-5.bak", now - 40 * day);        // another store's backup
  std::filesystem::create_directory(dir / "store.db.pre-f-6.bak");  // a folder
  EXPECT_EQ(store.pruneMigrationBackups(now), std::vector<std::filesystem::path>{dir / "store.db.pre-c-3.bak"});
  EXPECT_TRUE(std::filesystem::exists(dir / "store.db.pre-d-4.txt"));
  EXPECT_TRUE(std::filesystem::exists(dir / "other.db.pre-e-5.bak"));
  EXPECT_TRUE(std::filesystem::exists(dir / "store.db.pre-f-6.bak"));

  // Even the newest goes once it is older than 30 days.
  const auto later = now + 31 * day;
  EXPECT_EQ(store.pruneMigrationBackups(later).size(), 2u);
}

TEST(StoreWriteRulesTest, VacuumRunsOnlyWhenAQuarterAndFourMiBAreFree) {
  const auto path = test::freshStorePath();
  PersonalContextStore store(path);
  EXPECT_EQ(store.vacuumIfFragmented(), std::nullopt);
  {
    auto db = test::raw(path);
    db.execute("CREATE TABLE filler (data BLOB)");
    db.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
               "INSERT INTO filler SELECT randomblob(3000) FROM n");
    db.execute("DELETE FROM filler");
  }
  const auto result = store.vacuumIfFragmented();
  ASSERT_TRUE(result.has_value());
  EXPECT_GT(result->before, result->after + 4'000'000);
  EXPECT_EQ(store.vacuumIfFragmented(), std::nullopt);
}

}  // namespace
}  // namespace parlix
