// Entries in the store: the row codec, admission of automatic terms, upserts with
// redirects, the de-duplication pass, queries and deletions.
#include <gtest/gtest.h>

#include "Shared/Foundation/Asio.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/MemoryStore/ContextEdgeStore.h"
#include "Shared/MemoryStore/EntryRows.h"
#include "Shared/MemoryStore/PendingTermCache.h"
#include "tests/Shared/MemoryStore/StoreTestSupport.h"

namespace parlix {
namespace {

using test::at;
using test::entry;
using test::raw;
using test::scalarInt;
using test::scalarText;

struct EntryStoreTest : ::testing::Test {
  std::filesystem::path path = test::freshStorePath();
  std::shared_ptr<PersonalContextStore> store = test::openStore(path);
  platform::SqliteDatabase db = raw(path);

  void insertRow(const std::string& columns, const std::string& values) {
    db.execute("INSERT INTO entries(id, kind, state, primary_text, scope_json, source, confidence, created_at, "
               "updated_at" + columns + ") VALUES(" + values + ")");
  }
  void judge(const std::string& key, const std::string& verdict) {
    db.prepare("INSERT OR REPLACE INTO term_verdicts(folded_key, verdict, model_id, judged_at) VALUES(?, ?, 'm', ?)")
        .bindAll({key, verdict, secondsSince1970(test::now())})
        .execute();
  }
  void confirm(const PersonalContextEntry& e) {
    db.prepare("INSERT OR REPLACE INTO meta VALUES(?, ?)")
        .bindAll({std::string(LocalTermControls::metaKey),
                  R"({"confirmedEntryIDs":[")" + e.id.uuidString() + R"("],"version":1})"})
        .execute();
  }
  PersonalContextEntry stored(const Uuid& id) { return store->fetchEntries(std::set<Uuid>{id}).at(0); }
};

TEST_F(EntryStoreTest, RowsAreWrittenAndRepairedAsStored) {
  auto plain = entry("kubectl", 100);
  plain.stateChangedAt.reset();
  store->upsertEntries({plain});
  EXPECT_EQ(scalarInt(db, "SELECT COUNT(*) FROM entries WHERE aliases_json IS NULL AND wrong_forms_json IS NULL"), 1);
  EXPECT_EQ(scalarInt(db, "SELECT COUNT(*) FROM entries WHERE state_changed_at = created_at"), 1);
  EXPECT_EQ(stored(plain.id).stateChangedAt, plain.createdAt);

  const std::string common = "'term', 'active', 'x', '{\"kinds\":[\"global\"]}', 'manual'";
  const struct {
    const char* name;
    std::string columns;
    std::string values;
    std::function<void(const PersonalContextEntry&)> check;
  } kCases[] = {
      {"high confidence", "", "'A', " + common + ", 1.7, 0, 0", [](auto& e) { EXPECT_EQ(e.confidence, 1.0); }},
      {"negative confidence", "", "'A', " + common + ", -0.2, 0, 0", [](auto& e) { EXPECT_EQ(e.confidence, 0.0); }},
      {"priority 42", ", manual_priority", "'A', " + common + ", 1, 0, 0, 42", [](auto& e) { EXPECT_EQ(e.manualPriority, 10); }},
      {"priority -3", ", manual_priority", "'A', " + common + ", 1, 0, 0, -3", [](auto& e) { EXPECT_EQ(e.manualPriority, 0); }},
      {"negative uses", ", use_count", "'A', " + common + ", 1, 0, 0, -1", [](auto& e) { EXPECT_EQ(e.useCount, 0); }},
      {"malformed lists", ", aliases_json, wrong_forms_json", "'A', " + common + ", 1, 0, 0, '[', '[]'",
       [](auto& e) { EXPECT_TRUE(e.aliases.empty() && e.wrongForms.empty()); }},
      {"session id not a uuid", ", source_session_id", "'A', " + common + ", 1, 0, 0, 'nope'",
       [](auto& e) { EXPECT_FALSE(e.sourceSessionId); }},
      {"vibe coding", "", "'A', 'term', 'active', 'x', '{\"kinds\":[\"global\"]}', 'vibe_coding', 1, 0, 0",
       [](auto& e) { EXPECT_EQ(e.source, EntrySource::vibeCoding); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    db.execute("DELETE FROM entries");
    const auto id = Uuid::random().uuidString();
    auto values = c.values;
    values.replace(0, 3, "'" + id + "'");
    insertRow(c.columns, values);
    c.check(stored(*Uuid::parse(id)));
  }
}

TEST_F(EntryStoreTest, DamagedRowsFailTheWholeRead) {
  const auto id = Uuid::random().uuidString();
  const struct {
    std::string values;
    std::string message;
  } kCases[] = {
      {"NULL, 'nonsense', 'active', 'x', '{\"kinds\":[]}', 'manual', 1, 0, 0", "invalid id in entries row"},
      {"'" + id + "', 'term', 'Active', 'x', '{\"kinds\":[]}', 'manual', 1, 0, 0", "invalid state in entries row"},
      {"'" + id + "', 'term', 'active', 'x', '{\"kinds\":[]}', 'vibeCoding', 1, 0, 0", "invalid source in entries row"},
      {"'" + id + "', 'Term', 'active', 'x', '{\"kinds\":[]}', 'manual', 1, 0, 0", "invalid kind in entries row"},
      {"'" + id + "', 'term', 'active', 'x', 'not json', 'manual', 1, 0, 0", "EntryScope: "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.message);
    db.execute("DELETE FROM entries");
    store->upsertEntries({entry("fine", 1)});
    insertRow("", c.values);
    const auto text = test::messageOf([&] { store->fetchAllEntries(); });
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
  }
}

TEST_F(EntryStoreTest, TheUpsertMovesTheStateChangeTimeOnlyWithTheState) {
  auto e = entry("kubectl", 100);
  e.stateChangedAt = at(100);
  EntryRows::upsert(db, {e});
  e.stateChangedAt = at(500);
  e.updatedAt = at(600);
  EntryRows::upsert(db, {e});
  EXPECT_EQ(scalarInt(db, "SELECT state_changed_at FROM entries"), 100);
  e.state = EntryState::disabled;
  EntryRows::upsert(db, {e});
  EXPECT_EQ(scalarInt(db, "SELECT state_changed_at FROM entries"), 600);
  e.stateChangedAt = at(700);
  EXPECT_EQ(EntryRows::upsert(db, {e, entry("helm", 5)}, true), 2);
  EXPECT_EQ(scalarInt(db, "SELECT state_changed_at FROM entries WHERE primary_text = 'kubectl'"), 700);
}

TEST_F(EntryStoreTest, DedupeKeysFoldTextAndKeepKindAndProject) {
  auto a = entry("  Kubectl ", 1);
  auto b = entry("ｋｕｂｅｃｔｌ", 1);
  auto note = entry("kubectl", 1, EntryKind::note);
  auto tagged = entry("kubectl", 1);
  tagged.scope.projectTag = "parlix";
  EXPECT_EQ(PersonalContextStore::dedupeKey(a), PersonalContextStore::dedupeKey(b));
  EXPECT_NE(PersonalContextStore::dedupeKey(a), PersonalContextStore::dedupeKey(note));
  EXPECT_NE(PersonalContextStore::dedupeKey(a), PersonalContextStore::dedupeKey(tagged));
}

TEST_F(EntryStoreTest, AdmissionFiltersTermsAndRationsWaitingPlaces) {
  std::vector<PersonalContextEntry> waiting;
  for (int i = 0; i < 498; ++i) {
    waiting.push_back(entry("waiting" + std::to_string(i), i, EntryKind::term, EntryState::candidate,
                            EntrySource::extractedFromSession));
  }
  store->upsertEntries(waiting);
  std::vector<PersonalContextEntry> fresh;
  for (const auto* text : {"alpha", "bravo", "charlie", "delta", "echo"}) {
    fresh.push_back(entry(text, 1000, EntryKind::term, EntryState::candidate, EntrySource::extractedFromSession));
  }
  const auto result = store->admitAutomaticTerms(fresh, {}, 500);
  EXPECT_EQ(result.inserted, 2);
  ASSERT_EQ(result.entries.size(), 2u);
  EXPECT_EQ(result.entries[0].primaryText, "alpha");
  EXPECT_EQ(result.entries[1].primaryText, "bravo");
  EXPECT_EQ(store->entryCount(), 500);
}

TEST_F(EntryStoreTest, AdmissionFollowsVerdictsBlocksAndConfirmations) {
  const auto suppressed = entry("Rejected", 1, EntryKind::note, EntryState::suppressed);
  const auto deprecated = entry("oldterm", 2, EntryKind::note, EntryState::deprecated);
  const auto deleted = entry("gone", 3, EntryKind::term, EntryState::deleted, EntrySource::document);
  const auto confirmed = entry("trusted", 4, EntryKind::note);
  store->replaceEntries({suppressed, deprecated, deleted, confirmed}, false, false);
  judge("verified", "verified");
  judge("shady", "suspect");
  judge("trusted", "suspect");
  confirm(confirmed);

  const auto term = [](const char* text, EntrySource source, EntryKind kind = EntryKind::term,
                       EntryState state = EntryState::candidate) { return entry(text, 100, kind, state, source); };
  const struct {
    const char* name;
    PersonalContextEntry incoming;
    std::optional<EntryState> admittedAs;
  } kCases[] = {
      {"verified from a document goes live", term("verified", EntrySource::document), EntryState::active},
      {"verified from a session still waits", term("Verified", EntrySource::extractedFromSession), std::nullopt},
      {"unjudged waits", term("fresh", EntrySource::document), EntryState::candidate},
      {"suppressed text of any kind blocks", term("rejected", EntrySource::document), std::nullopt},
      {"deprecated text of another kind does not", term("oldterm", EntrySource::document), EntryState::candidate},
      {"suspect is dropped", term("shady", EntrySource::document), std::nullopt},
      {"suspect but confirmed passes", term("trusted", EntrySource::document), EntryState::active},
      {"same key as a deleted entry", term("gone", EntrySource::document), std::nullopt},
      {"a note", term("notable", EntrySource::document, EntryKind::note), std::nullopt},
      {"a manual term", term("manualterm", EntrySource::manual), std::nullopt},
      {"a disabled term", term("off", EntrySource::document, EntryKind::term, EntryState::disabled), std::nullopt},
      {"rejected by the sanitiser", term(std::string(201, 'a').c_str(), EntrySource::document), std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto result = store->admitAutomaticTerms({c.incoming}, {}, 500);
    if (!c.admittedAs) {
      EXPECT_TRUE(result.entries.empty());
      continue;
    }
    ASSERT_EQ(result.entries.size(), 1u);
    EXPECT_EQ(result.entries[0].state, *c.admittedAs);
  }
  // The second "verified" above came from a session: it waits as the first one's twin
  // would, but the key is known by then and it is dropped.
  const auto twins = store->admitAutomaticTerms(
      {term("twin", EntrySource::document), term(" TWIN ", EntrySource::document)}, {}, 500);
  EXPECT_EQ(twins.inserted, 1);
  EXPECT_EQ(twins.entries.size(), 1u);
}

TEST_F(EntryStoreTest, AdmissionKeepsEvidenceOfTermsThatWait) {
  const auto result = store->admitAutomaticTerms(
      {entry("kubectl", 1, EntryKind::term, EntryState::candidate, EntrySource::extractedFromSession)},
      {{"kubectl", "We deploy it. Then run kubectl apply on the cluster. Done"}, {"unrelated", "unrelated words here"}},
      500);
  ASSERT_EQ(result.inserted, 1);
  const auto cache = scalarText(db, "SELECT value FROM meta WHERE key = 'parlix.memory.pendingTermEvidence.v1'");
  ASSERT_TRUE(cache);
  EXPECT_NE(cache->find("We deploy it. Then run kubectl apply on the cluster. Done"), std::string::npos) << *cache;
  EXPECT_EQ(cache->find("unrelated"), std::string::npos);
}

TEST_F(EntryStoreTest, AdmissionIsRefusedDuringAnErase) {
  store->markMemoryClearInProgress(true, at(1));
  try {
    store->admitAutomaticTerms({entry("x1", 1, EntryKind::term, EntryState::candidate, EntrySource::document)}, {}, 500);
    ADD_FAILURE() << "admitted";
  } catch (...) {
    EXPECT_TRUE(isCancellation(std::current_exception()));
  }
  EXPECT_EQ(scalarInt(db, "SELECT COUNT(*) FROM entries"), 0);
}

TEST_F(EntryStoreTest, AnIncomingDuplicateMergesIntoTheLiveEntry) {
  auto live = entry("kubectl", 100);
  live.useCount = 3;
  live.aliases = {"kube"};
  store->upsertEntries({live});
  auto twin = entry("KUBECTL", 200);
  twin.useCount = 2;
  twin.aliases = {"Kube", "k8s ctl"};
  const auto result = store->upsertEntriesReturningRedirects({twin});
  EXPECT_EQ(result.inserted, 0);
  EXPECT_EQ(result.redirects, (RedirectMap{{twin.id, live.id}}));
  const auto merged = stored(live.id);
  EXPECT_EQ(merged.useCount, 5);
  EXPECT_EQ(merged.aliases, (std::vector<std::string>{"kube", "k8s ctl"}));

  // Same id, new text: the insert ignores it.
  auto renamed = live;
  renamed.primaryText = "something else";
  EXPECT_EQ(store->upsertEntries({renamed}), 0);
  EXPECT_EQ(stored(live.id).primaryText, "kubectl");
}

TEST_F(EntryStoreTest, ThePassMergesGroupsIntoTheirOldestAndMovesTheirEdges) {
  auto first = entry("kubectl", 100);
  auto second = entry("Kubectl", 200);
  auto third = entry(" KUBECTL ", 300);
  const auto other = entry("helm", 50);
  for (auto* e : {&first, &second, &third}) e->scope.projectTag = "parlix";
  // Written as they are, so the duplicates are live together until the pass.
  EntryRows::upsert(db, {first, second, third, other});
  ContextEdgeStore edges(store);
  edges.upsertEdges({test::edge(second.id, third.id, 0.9), test::edge(second.id, other.id, 0.4, 500),
                     test::edge(third.id, other.id, 0.7, 400)},
                    false);
  db.execute(R"(INSERT INTO meta VALUES('asr_hub_terms_v1', '[")" + third.id.uuidString() + R"(", ")" +
             other.id.uuidString() + R"(", ")" + first.id.uuidString() + R"("]'))");

  const auto outcome = store->dedupeLiveEntries();
  EXPECT_EQ(outcome.mergedCount, 2);
  EXPECT_EQ(outcome.redirects, (RedirectMap{{second.id, first.id}, {third.id, first.id}}));
  EXPECT_EQ(stored(second.id).state, EntryState::deleted);
  EXPECT_EQ(stored(third.id).state, EntryState::deleted);
  const auto all = edges.fetchAllEdges();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].fromId, first.id);
  EXPECT_EQ(all[0].toId, other.id);
  EXPECT_DOUBLE_EQ(all[0].weight, 0.7);
  EXPECT_EQ(all[0].createdAt, at(400));
  EXPECT_EQ(scalarText(db, "SELECT value FROM meta WHERE key = 'asr_hub_terms_v1'"),
            R"([")" + first.id.uuidString() + R"(",")" + other.id.uuidString() + R"("])");

  EXPECT_EQ(store->dedupeLiveEntries(), EntryMergeOutcome{});
}

TEST_F(EntryStoreTest, AnUpsertAlsoMergesDuplicatesThatWereThereBefore) {
  const auto older = entry("kilo", 100);
  const auto newer = entry("KILO", 200);
  EntryRows::upsert(db, {older, newer});
  const auto incoming = entry("Kilo", 50);
  const auto result = store->upsertEntriesReturningRedirects({incoming, entry("lima", 300)});
  EXPECT_EQ(result.inserted, 1);
  EXPECT_EQ(result.redirects, (RedirectMap{{incoming.id, older.id}, {newer.id, older.id}}));
  EXPECT_EQ(stored(older.id).createdAt, at(50));
  EXPECT_EQ(stored(newer.id).state, EntryState::deleted);
  EXPECT_EQ(store->dedupeLiveEntries(), EntryMergeOutcome{});
}

TEST_F(EntryStoreTest, MergesTakeTheHigherStateAndBlankTagsAreDropped) {
  const auto candidate = entry("alpha", 1, EntryKind::term, EntryState::candidate);
  const auto suppressed = entry("ALPHA", 2, EntryKind::term, EntryState::suppressed);
  const auto active = entry("bravo", 3, EntryKind::term, EntryState::active);
  const auto disabled = entry("Bravo", 4, EntryKind::term, EntryState::disabled);
  auto blank = entry("charlie", 5);
  blank.scope.projectTag = "   ";
  EntryRows::upsert(db, {candidate, suppressed, active, disabled, blank});
  const double changedBefore = std::stod(*scalarText(db, "SELECT state_changed_at FROM entries WHERE primary_text = 'charlie'"));
  const auto outcome = store->dedupeLiveEntries();
  EXPECT_EQ(outcome.retaggedCount, 1);
  EXPECT_EQ(stored(candidate.id).state, EntryState::suppressed);
  EXPECT_EQ(stored(active.id).state, EntryState::disabled);
  EXPECT_EQ(stored(blank.id).scope.projectTag, std::nullopt);
  EXPECT_EQ(std::stod(*scalarText(db, "SELECT state_changed_at FROM entries WHERE primary_text = 'charlie'")),
            changedBefore);
}

TEST_F(EntryStoreTest, AHubListThatIsNoArrayIsLeftAlone) {
  db.execute(R"(INSERT INTO meta VALUES('asr_hub_terms_v1', '{"not":"a list"}'))");
  EntryRows::upsert(db, {entry("delta", 1), entry("Delta", 2)});
  EXPECT_EQ(store->dedupeLiveEntries().mergedCount, 1);
  EXPECT_EQ(scalarText(db, "SELECT value FROM meta WHERE key = 'asr_hub_terms_v1'"), R"({"not":"a list"})");
}

TEST_F(EntryStoreTest, QueriesAndDeletionsCoverEveryState) {
  const auto a = entry("alpha", 100, EntryKind::term, EntryState::active, EntrySource::document);
  const auto b = entry("bravo", 101, EntryKind::correction, EntryState::deleted, EntrySource::document);
  const auto c = entry("charlie", 102, EntryKind::note, EntryState::candidate, EntrySource::manual);
  store->replaceEntries({a, b, c}, false, false);
  EXPECT_EQ(store->entryCount(), 3);
  EXPECT_EQ(store->entryCount(EntrySource::document), 2);
  EXPECT_EQ(store->fetchAllEntries().size(), 3u);
  EXPECT_EQ(store->fetchEntries(EntryState::deleted).size(), 1u);
  EXPECT_EQ(store->fetchEntries(EntryKind::note).at(0).id, c.id);
  EXPECT_EQ(store->fetchEntries(std::set<Uuid>{a.id, Uuid::random()}).size(), 1u);
  EXPECT_TRUE(store->fetchEntries(std::set<Uuid>{}).empty());

  EXPECT_EQ(store->deleteEntries(std::set<EntrySource>{EntrySource::document}, at(100)), 1);
  EXPECT_EQ(store->entryCount(), 2);

  EXPECT_EQ(store->updateEntryAttributions({entry("nobody", 1)}, false), 0);
  auto withEntity = stored(c.id);
  withEntity.entityId = "missing";
  auto first = stored(b.id);
  first.entityId = std::nullopt;
  first.updatedAt = at(999);
  EXPECT_NE(test::messageOf([&] { store->updateEntryEntityIds({first, withEntity}, false); })
                .find("entries.entity_id references missing entity"),
            std::string::npos);
  EXPECT_EQ(stored(b.id).updatedAt, b.updatedAt);
}

TEST_F(EntryStoreTest, DeletingAllEntriesForgetsConfirmationsAndEvidenceButKeepsTheToken) {
  const auto e = entry("kubectl", 1, EntryKind::term, EntryState::candidate, EntrySource::document);
  store->replaceEntries({e}, false, false);
  confirm(e);
  db.execute(R"(INSERT OR REPLACE INTO meta VALUES('parlix.memory.pendingTermEvidence.v1', '{"records":{}}'))");
  const auto token = store->captureAutomaticWriteToken();
  EXPECT_EQ(store->deleteAllEntries(), 1);
  EXPECT_EQ(scalarInt(db, "SELECT COUNT(*) FROM meta WHERE key = 'parlix.memory.pendingTermEvidence.v1'"), 0);
  EXPECT_EQ(store->captureAutomaticWriteToken(), token);
  EXPECT_NE(scalarText(db, "SELECT value FROM meta WHERE key = 'parlix.memory.localTermControls.v1'")->find(
                R"("confirmedEntryIDs":[])"),
            std::string::npos);
}

}  // namespace
}  // namespace parlix
