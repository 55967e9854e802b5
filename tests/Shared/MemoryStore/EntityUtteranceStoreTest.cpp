// Entities, episodes and utterances in the store: checks, upserts, pruning, caps,
// subject queries, corrections and retrieval terms.
#include <gtest/gtest.h>

#include "tests/Shared/MemoryStore/StoreTestSupport.h"

namespace parlix {
namespace {

using test::at;
using test::entity;
using test::episode;
using test::raw;
using test::scalarInt;
using test::scalarText;
using test::utterance;

struct EntityUtteranceStoreTest : ::testing::Test {
  std::filesystem::path path = test::freshStorePath();
  std::shared_ptr<PersonalContextStore> store = test::openStore(path);
  platform::SqliteDatabase db = raw(path);
};

TEST_F(EntityUtteranceStoreTest, InvalidEntitiesAndEpisodesWriteNothing) {
  auto padded = entity("p ");
  auto blankName = entity("q");
  blankName.displayName = " \n";
  auto negative = entity("r");
  negative.sessionCount = -1;
  for (const auto& bad : {padded, blankName, negative}) {
    EXPECT_NE(test::messageOf([&] { store->upsertEntities({entity("fine"), bad}, true, false); }).find("invalid memory entity"),
              std::string::npos);
  }
  EXPECT_EQ(store->entityCount(), 0);
  store->upsertEntities({entity("p")}, true, false);
  auto longSummary = episode("e1", "p", 1);
  longSummary.summary = std::string(201, 'x');
  EXPECT_NE(test::messageOf([&] { store->upsertEpisodes({longSummary}, true, false); }).find("invalid memory episode"),
            std::string::npos);
  longSummary.summary = std::string(200, 'x');
  EXPECT_EQ(store->upsertEpisodes({longSummary}, true, false), 1);
}

TEST_F(EntityUtteranceStoreTest, UpsertsKeepOrReplaceExistingRows) {
  auto p = entity("p", MemoryEntityKind::personIM, 100);
  store->upsertEntities({p}, true, false);
  auto changed = p;
  changed.displayName = "Renamed";
  changed.createdAt = at(999);
  EXPECT_EQ(store->upsertEntities({changed}, false, false), 0);
  EXPECT_EQ(store->fetchEntity("p")->displayName, "Someone");
  EXPECT_EQ(store->upsertEntities({changed}, true, false), 1);
  EXPECT_EQ(store->fetchEntity("p")->displayName, "Renamed");
  EXPECT_EQ(store->fetchEntity("p")->createdAt, at(100));
  EXPECT_EQ(store->upsertEntities({changed}, true, false), 1);  // equal values still count
  EXPECT_EQ(store->fetchEntity("nobody"), std::nullopt);

  auto ep = episode("e", "p", 100);
  store->upsertEpisodes({ep}, true, false);
  ep.createdAt = at(500);
  store->upsertEpisodes({ep}, true, false);
  EXPECT_EQ(store->fetchAllEpisodes().at(0).createdAt, at(500));
  EXPECT_THROW(store->upsertEpisodes({episode("orphan", "nobody", 1)}, true, false), platform::SqliteError);
}

TEST_F(EntityUtteranceStoreTest, RowsAreRepairedWhenRead) {
  db.execute(R"(INSERT INTO entities(id, kind, scenario, display_name, aliases_json, card_json, session_count,
                created_at, updated_at, schema_version) VALUES('p', 'person_im', 'mail', 'P', 'oops', '{"activeTopics":[]}',
                -3, 0, 0, 4))");
  db.execute(R"(INSERT INTO episodes(id, entity_id, summary, generator, source_session_ids_json, created_at,
                schema_version) VALUES('e', 'p', 's', 'g', '["nope", "9A6D7F6E-2B37-4F0B-9D0A-1B2C3D4E5F60"]', 0, 4))");
  const auto entityRead = store->fetchEntity("p");
  EXPECT_EQ(entityRead->sessionCount, 0);
  EXPECT_TRUE(entityRead->aliases.empty());
  const auto ep = store->fetchAllEpisodes().at(0);
  EXPECT_EQ(ep.sourceSessionIds.size(), 1u);
  db.execute("UPDATE entities SET card_json = 'not json'");
  EXPECT_NE(test::messageOf([&] { store->fetchAllEntities(); }).find("MemoryEntityCard: "), std::string::npos);
  db.execute("UPDATE entities SET kind = 'Person'");
  EXPECT_NE(test::messageOf([&] { store->fetchAllEntities(); }).find("invalid entities row"), std::string::npos);
}

TEST_F(EntityUtteranceStoreTest, DeletionsPruningAndLimits) {
  auto seen = entity("seen");
  seen.lastSeenAt = at(100);
  store->upsertEntities({seen, entity("never")}, true, false);
  store->upsertEpisodes({episode("a", "seen", 5), episode("b", "seen", 5), episode("c", "seen", 5),
                         episode("d", "never", 1)},
                        true, false);
  EXPECT_EQ(store->fetchEpisodes("seen").size(), 3u);
  EXPECT_TRUE(store->fetchEpisodes("seen", -5).empty());
  EXPECT_EQ(store->fetchEpisodes("seen", 1).at(0).id, "c");
  EXPECT_EQ(store->pruneEpisodes(0, false), 0);
  EXPECT_EQ(store->pruneEpisodes(2, false), 1);
  EXPECT_EQ(store->episodeCount(), 3);
  EXPECT_EQ(store->fetchEpisodes("seen").back().id, "b");  // equal times: the smallest id went

  EXPECT_EQ(store->deleteEntities(at(1000), false), 1);
  EXPECT_EQ(store->entityCount(), 1);
  EXPECT_EQ(store->episodeCount(), 1);  // the deleted entity's episodes went with it
  EXPECT_EQ(store->deleteEntities(std::set<std::string>{"never"}), 1);
  EXPECT_EQ(store->episodeCount(), 0);
}

TEST_F(EntityUtteranceStoreTest, UtteranceInsertionKeepsCaps) {
  EXPECT_NE(test::messageOf([&] { store->insertUtterances({utterance(" padded", 1)}); }).find("invalid utterance"),
            std::string::npos);
  auto first = utterance("alice", 1);
  auto sameSession = utterance("alice", 2);
  sameSession.sessionId = first.sessionId;
  EXPECT_EQ(store->insertUtterances({first, sameSession}), 1);

  std::vector<Utterance> many;
  for (int i = 2; i <= 200; ++i) many.push_back(utterance("alice", i));
  EXPECT_EQ(store->insertUtterances(many), 199);
  EXPECT_EQ(scalarInt(db, "SELECT COUNT(*) FROM utterances"), 200);
  EXPECT_EQ(store->insertUtterances({utterance("alice", 201)}), 1);
  EXPECT_EQ(scalarInt(db, "SELECT COUNT(*) FROM utterances WHERE subject_key = 'alice'"), 200);
  EXPECT_EQ(scalarInt(db, "SELECT MIN(recorded_at) FROM utterances"), 2);

  // A repeat of stored ids deletes nothing; a full table loses its oldest to any new row.
  EXPECT_EQ(store->insertUtterances({many.back()}), 0);
  std::vector<Utterance> crowd;
  for (int i = 0; i < 4800; ++i) crowd.push_back(utterance("subject" + std::to_string(i % 100), 1000 + i));
  store->insertUtterances(crowd);
  EXPECT_EQ(scalarInt(db, "SELECT COUNT(*) FROM utterances"), 5000);
  store->insertUtterances({utterance("bob", 10)});
  EXPECT_EQ(scalarInt(db, "SELECT COUNT(*) FROM utterances"), 5000);
  EXPECT_EQ(scalarInt(db, "SELECT COUNT(*) FROM utterances WHERE subject_key = 'bob'"), 1);
  EXPECT_EQ(scalarInt(db, "SELECT MIN(recorded_at) FROM utterances"), 3);
}

TEST_F(EntityUtteranceStoreTest, SubjectQueriesPreferTheThreadAndReturnOldestFirst) {
  auto a = utterance("proj:x", 10);
  a.subjectKind = UtteranceSubjectKind::project;
  auto b = utterance("proj:x", 20);
  b.subjectKind = UtteranceSubjectKind::project;
  b.threadKey = "t";
  auto c = utterance("proj:y", 30);
  c.subjectKind = UtteranceSubjectKind::project;
  c.projectRemoteKey = "github.com/x";
  store->insertUtterances({a, b, c});
  EXPECT_TRUE(store->fetchUtterances("proj:x", std::nullopt, std::nullopt, 0).empty());
  const auto byThread = store->fetchUtterances("proj:x", std::nullopt, "t", 1);
  ASSERT_EQ(byThread.size(), 1u);
  EXPECT_EQ(byThread[0].id, b.id);
  const auto withRemote = store->fetchUtterances("proj:x", "github.com/x", std::nullopt, 10);
  ASSERT_EQ(withRemote.size(), 3u);
  EXPECT_EQ(withRemote.front().id, a.id);

  SubjectHistorySubject im{UtteranceSubjectKind::im, "proj:x", "github.com/x", std::nullopt, std::nullopt};
  EXPECT_TRUE(store->fetchUtteranceCandidates(im, at(100), 10, 1000, 1000).utterances.empty());
  SubjectHistorySubject project{UtteranceSubjectKind::project, "proj:x", "github.com/x", std::nullopt, std::nullopt};
  EXPECT_EQ(store->fetchUtteranceCandidates(project, at(100), 10, 1000, 1000).utterances.size(), 3u);
}

TEST_F(EntityUtteranceStoreTest, CandidatesRespectTheMomentAndTheBudgets) {
  const SubjectHistorySubject alice{UtteranceSubjectKind::im, "alice", std::nullopt, std::nullopt, std::nullopt};
  const auto empty = store->fetchUtteranceCandidates(alice, at(100), 10, 100, 1000);
  EXPECT_TRUE(empty.utterances.empty());
  EXPECT_EQ(empty.unreplayableCount, 0);
  EXPECT_EQ(empty.budgetDroppedCount, 0);

  auto corrected = utterance("alice", 10, "first text");
  const auto small = utterance("alice", 20, "0123456789");
  const auto large = utterance("alice", 30, std::string(11, 'x'));
  store->insertUtterances({corrected, small, large});
  ASSERT_TRUE(store->updateUtteranceText(corrected.sessionId, "second text", std::nullopt, at(50)));

  const auto before = store->fetchUtteranceCandidates(alice, at(40), 10, 10, 1000);
  ASSERT_EQ(before.utterances.size(), 1u);
  EXPECT_EQ(before.utterances[0].id, small.id);
  EXPECT_EQ(before.unreplayableCount, 1);
  EXPECT_EQ(before.budgetDroppedCount, 1);  // eleven bytes is one over the text budget

  const auto after = store->fetchUtteranceCandidates(alice, at(60), 10, 100, 21);
  ASSERT_EQ(after.utterances.size(), 2u);  // newest first until the total budget is spent
  EXPECT_EQ(after.utterances[0].id, small.id);
  EXPECT_EQ(after.utterances[1].id, large.id);
  EXPECT_EQ(after.budgetDroppedCount, 1);
}

TEST_F(EntityUtteranceStoreTest, CorrectionsAndRetrievalTerms) {
  auto u = utterance("alice", 10, "the release notes");
  u.retrievalTerms = std::vector<std::string>{"发布说明"};
  store->insertUtterances({u});
  auto stored = store->fetchAllUtterances().at(0);
  EXPECT_EQ(stored.retrievalTerms, u.retrievalTerms);

  EXPECT_TRUE(store->updateUtteranceText(u.sessionId, "the release notes", std::nullopt, at(20)));
  EXPECT_EQ(store->fetchAllUtterances().at(0).updatedAt, at(10));  // nothing changed
  EXPECT_FALSE(store->updateUtteranceText(Uuid::random(), "x", std::nullopt, at(20)));
  EXPECT_NE(test::messageOf([&] { store->updateUtteranceText(u.sessionId, "  ", std::nullopt, at(20)); })
                .find("invalid utterance text"),
            std::string::npos);
  ASSERT_TRUE(store->updateUtteranceText(u.sessionId, "the final notes", std::nullopt, at(30)));
  const auto corrected = store->fetchAllUtterances().at(0);
  EXPECT_EQ(corrected.retrievalTerms, std::nullopt);
  EXPECT_NE(corrected.retrievalRevision, stored.retrievalRevision);

  const auto allow = [](const PersonalContextStore::WriteStep& step) { return step(); };
  EXPECT_FALSE(store->attachUtteranceRetrievalTerms({"a1", "a2", "a3", "a4", "a5", "a6", "a7"}, corrected,
                                                    [] { return true; }, allow));
  EXPECT_FALSE(store->attachUtteranceRetrievalTerms({"终版"}, stored, [] { return true; }, allow));  // read before the correction
  EXPECT_FALSE(store->attachUtteranceRetrievalTerms({"终版"}, corrected, [] { return false; }, allow));
  ASSERT_TRUE(store->attachUtteranceRetrievalTerms({"终版"}, corrected, [] { return true; }, allow));
  EXPECT_EQ(store->fetchAllUtterances().at(0).retrievalTerms, std::vector<std::string>{"终版"});

  // A payload that no longer matches the row reads as no terms.
  db.execute("UPDATE utterances SET updated_at = updated_at + 0.001");
  EXPECT_EQ(store->fetchAllUtterances().at(0).retrievalTerms, std::nullopt);
}

TEST_F(EntityUtteranceStoreTest, SourceVerificationComparesStoredBytes) {
  const SubjectHistorySubject alice{UtteranceSubjectKind::im, "alice", std::nullopt, std::nullopt, std::nullopt};
  const auto u = utterance("alice", 10, "caf\u00e9");
  store->insertUtterances({u});
  const auto stored = store->fetchAllUtterances();
  EXPECT_TRUE(store->verifySourceUtterances(stored, alice));
  EXPECT_FALSE(store->verifySourceUtterances({}, alice));
  EXPECT_FALSE(store->verifySourceUtterances({stored[0], stored[0]}, alice));
  EXPECT_FALSE(store->verifySourceUtterances(std::vector<Utterance>(201, stored[0]), alice));
  auto decomposed = stored[0];
  decomposed.text = "cafe\u0301";  // canonically equal, other bytes
  EXPECT_FALSE(store->verifySourceUtterances({decomposed}, alice));
  const SubjectHistorySubject bob{UtteranceSubjectKind::im, "bob", std::nullopt, std::nullopt, std::nullopt};
  EXPECT_FALSE(store->verifySourceUtterances(stored, bob));
}

}  // namespace
}  // namespace parlix
