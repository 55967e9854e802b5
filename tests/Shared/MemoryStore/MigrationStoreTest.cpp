// One-time migrations with their backups, correction observations and feedback.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Shared/MemoryStore/ContextEdgeStore.h"
#include "tests/Shared/MemoryStore/StoreTestSupport.h"

namespace parlix {
namespace {

using test::at;
using test::entry;

struct MigrationStoreTest : ::testing::Test {
  std::filesystem::path path = test::freshStorePath();
  std::shared_ptr<PersonalContextStore> store = test::openStore(path);
  platform::SqliteDatabase db = test::raw(path);

  std::vector<std::filesystem::path> backups() {
    std::vector<std::filesystem::path> found;
    for (const auto& item : std::filesystem::directory_iterator(path.parent_path())) {
      if (item.path().extension() == ".bak") found.push_back(item.path());
    }
    return found;
  }
};

TEST_F(MigrationStoreTest, AnEntryMigrationRunsOnceBehindAPrivateBackupWithoutEvidence) {
  const auto keep = entry("kubectl", 1);
  const auto drop = entry("helm", 2);
  const auto merged = entry("kubernetes", 3);
  store->upsertEntries({keep, drop, merged});
  ContextEdgeStore(store).upsertEdges({test::edge(merged.id, drop.id, 0.5)}, false);
  db.execute(R"(INSERT INTO meta VALUES('parlix.memory.pendingTermEvidence.v1', '{"records":{}}'), ('existing', 'old'))");

  int calls = 0;
  const auto changes = [&](const std::vector<PersonalContextEntry>& entries) {
    ++calls;
    EXPECT_EQ(entries.size(), 3u);
    PersonalContextStore::EntryChanges c;
    auto renamed = entries.front();
    renamed.aliases = {"kc"};
    c.replacements = {renamed};
    c.deletionIds = {drop.id};
    c.edgeRedirects = {{merged.id, keep.id}};
    return c;
  };
  const auto result = store->applyOneTimeEntryMigration("merge/aliases v3", "done", {{"existing", "new"}, {"added", "x"}},
                                                        changes);
  EXPECT_TRUE(result.applied);
  EXPECT_EQ(result.replaced, 1);
  EXPECT_EQ(result.deleted, 1);
  EXPECT_EQ(result.rewired, 1);
  EXPECT_EQ(store->metaValue("existing"), "old");
  EXPECT_EQ(store->metaValue("added"), "x");
  EXPECT_EQ(store->entryCount(), 2);
  EXPECT_TRUE(ContextEdgeStore(store).fetchAllEdges().empty());  // the moved edge ended at the deleted entry

  const auto files = backups();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].filename().string().starts_with("store.db.pre-merge_aliases_v3-"));
  struct stat st {};
  ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto copy = test::raw(files[0]);
  EXPECT_EQ(test::scalarInt(copy, "SELECT COUNT(*) FROM entries"), 3);  // as last committed
  EXPECT_EQ(test::scalarInt(copy, "SELECT COUNT(*) FROM meta WHERE key = 'parlix.memory.pendingTermEvidence.v1'"), 0);
  EXPECT_EQ(test::scalarInt(db, "SELECT COUNT(*) FROM meta WHERE key = 'parlix.memory.pendingTermEvidence.v1'"), 1);

  const auto again = store->applyOneTimeEntryMigration("merge/aliases v3", "other", {}, changes);
  EXPECT_FALSE(again.applied);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(backups().size(), 1u);
}

TEST_F(MigrationStoreTest, AFailingMigrationLeavesNoMarkerAndChangesNothing) {
  store->upsertEntries({entry("kubectl", 1)});
  EXPECT_THROW(store->applyOneTimeEntryMigration("m", "v", {}, [](const auto&) -> PersonalContextStore::EntryChanges {
    throw std::runtime_error("no");
  }),
               std::runtime_error);
  EXPECT_EQ(store->metaValue("m"), std::nullopt);
  EXPECT_EQ(store->entryCount(), 1);

  PersonalContextStore memory(std::nullopt);
  memory.upsertEntries({entry("a", 1), entry("A", 2)});
  EXPECT_EQ(memory.dedupeLiveEntriesOnce("dedupe", "1")->mergedCount, 0);  // the upsert merged them already
  EXPECT_EQ(memory.dedupeLiveEntriesOnce("dedupe", "1"), std::nullopt);
}

TEST_F(MigrationStoreTest, AnEntityMigrationRewritesReferencesAndDropsOldIds) {
  store->upsertEntities({test::entity("im:Bob"), test::entity("im:Bob - (2)")}, true, false);
  auto e = entry("kubectl", 1);
  e.entityId = "im:Bob - (2)";
  store->upsertEntries({e});
  store->upsertEpisodes({test::episode("ep", "im:Bob - (2)", 1)}, true, false);
  const auto result = store->applyOneTimeEntityMigration("entities.v1", "done", [](const auto& entities) {
    EXPECT_EQ(entities.size(), 2u);
    PersonalContextStore::EntityChanges c;
    auto bob = test::entity("im:Bob");
    bob.sessionCount = 7;
    c.replacements = {bob};
    c.deletionIds = {"im:Bob - (2)"};
    c.idRedirects = {{"im:Bob - (2)", "im:Bob"}, {"im:Bob", "im:Bob"}};
    return c;
  });
  EXPECT_EQ(result.replaced, 1);
  EXPECT_EQ(result.rewired, 2);
  EXPECT_EQ(result.deleted, 1);
  EXPECT_EQ(store->fetchEntity("im:Bob")->sessionCount, 7);
  EXPECT_EQ(store->fetchAllEntries().at(0).entityId, "im:Bob");
  EXPECT_EQ(store->fetchEpisodes("im:Bob").size(), 1u);
}

TEST_F(MigrationStoreTest, CorrectionObservationsApplyOncePerSession) {
  const auto correction = entry("Parlix", 1, EntryKind::correction);
  store->upsertEntries({correction, entry("kubectl", 2)});
  const auto session = *Uuid::parse("9a6d7f6e-2b37-4f0b-9d0a-1b2c3d4e5f60");
  const auto addWrongForm = [](const std::vector<PersonalContextEntry>& corrections) {
    auto updated = corrections;
    for (auto& c : updated) c.wrongForms.push_back("parlicks");
    return updated;
  };
  EXPECT_EQ(store->applyCorrectionObservation(session, "2024-05-01", addWrongForm).written, 1);
  EXPECT_EQ(store->fetchEntries(EntryKind::correction).at(0).wrongForms, std::vector<std::string>{"parlicks"});
  EXPECT_EQ(PersonalContextStore::correctionObservationReceiptKey(session),
            "correctionObservationReceiptV1:9A6D7F6E-2B37-4F0B-9D0A-1B2C3D4E5F60");
  EXPECT_EQ(store->metaValue(PersonalContextStore::correctionObservationReceiptKey(session)), "2024-05-01");
  const auto repeat = store->applyCorrectionObservation(session, "later", addWrongForm);
  EXPECT_FALSE(repeat.applied);
  EXPECT_EQ(repeat.written, 0);
}

TEST_F(MigrationStoreTest, FeedbackMovesTheCountersOfLiveEntriesOnly) {
  auto accepted = entry("alpha", 1);
  accepted.confidence = 0.95;
  accepted.lastUsedAt = at(5000);
  auto disabled = entry("bravo", 2, EntryKind::term, EntryState::disabled);
  store->upsertEntries({accepted, disabled});

  MemoryFeedbackEvent event;
  event.id = Uuid::random();
  event.attribution.entryIds = {accepted.id, accepted.id, disabled.id, Uuid::random()};
  event.channel = MemoryFeedbackChannel::asr;
  event.outcome = MemoryFeedbackOutcome::accepted;
  event.occurredAt = at(1000);
  const auto result = store->applyMemoryFeedback(event);
  EXPECT_EQ(result.summary.appliedEvents, 1);
  EXPECT_EQ(result.summary.missingEntryAttributions, 2);
  const auto after = store->fetchEntries(std::set<Uuid>{accepted.id}).at(0);
  EXPECT_EQ(after.confidence, 1.0);
  EXPECT_EQ(after.useCount, 2);
  EXPECT_EQ(after.lastUsedAt, at(5000));  // a later last use stays
  EXPECT_EQ(store->fetchEntries(std::set<Uuid>{disabled.id}).at(0).useCount, 0);

  // Only the user's own review of memory writes while memory is being erased.
  store->markMemoryClearInProgress(true, at(1));
  event.outcome = MemoryFeedbackOutcome::dismissed;
  EXPECT_ANY_THROW(store->applyMemoryFeedback(event));
  event.channel = MemoryFeedbackChannel::memoryReview;
  EXPECT_EQ(store->applyMemoryFeedback(event).summary.appliedEvents, 1);
  EXPECT_EQ(store->fetchEntries(std::set<Uuid>{accepted.id}).at(0).rejects, 2);

  MemoryFeedbackEvent empty;
  empty.channel = MemoryFeedbackChannel::memoryReview;
  const auto none = store->applyMemoryFeedback(empty);
  EXPECT_TRUE(none.entriesById.empty());
  EXPECT_EQ(none.summary.unattributedEvents, 1);
  EXPECT_EQ(none.summary.countsByBucket.size(), 1u);
}

}  // namespace
}  // namespace parlix
