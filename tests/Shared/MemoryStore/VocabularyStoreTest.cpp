// Learned vocabulary in the store: term verdicts and their index, the term controls,
// the pending-term cache and the maintenance sweeps.
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include "Shared/MemoryStore/EntryRows.h"
#include "Shared/MemoryStore/MemoryTermMaintenance.h"
#include "Shared/MemoryStore/PendingTermCache.h"
#include "Shared/MemoryStore/TermVerdictStore.h"
#include "tests/Shared/MemoryStore/StoreTestSupport.h"

namespace parlix {
namespace {

using test::at;
using test::entry;

constexpr double kDay = 86'400;

TermVerdictRecord verdict(std::string key, TermVerdict v, double judged, std::string prompt = "v4") {
  return TermVerdictRecord{std::move(key), v, "model", std::move(prompt), 2, std::nullopt, at(judged)};
}

PersonalContextEntry vetted(std::string text, double created, EntryState state = EntryState::candidate,
                            EntrySource source = EntrySource::document) {
  auto e = entry(std::move(text), created, EntryKind::term, state, source);
  e.stateChangedAt = e.createdAt;
  return e;
}

struct VocabularyStoreTest : ::testing::Test {
  std::filesystem::path path = test::freshStorePath();
  std::shared_ptr<PersonalContextStore> store = test::openStore(path);
  platform::SqliteDatabase db = test::raw(path);
  TermVerdictStore verdicts{store};
  MemoryTermMaintenance maintenance{store};

  PendingTermCache::Records cache() {
    return store->write(false, [](StoreDb& db) { return PendingTermCache::load(db); });
  }
  void storeCache(const PendingTermCache::Records& records) {
    store->write(false, [&](StoreDb& db) { PendingTermCache::save(records, db); });
  }
  void write(const std::vector<PersonalContextEntry>& entries) {
    db.execute("BEGIN");
    EntryRows::upsert(db, entries);
    db.execute("COMMIT");
  }
  bool exists(const PersonalContextEntry& e) { return !store->fetchEntries(std::set<Uuid>{e.id}).empty(); }
};

TEST_F(VocabularyStoreTest, TheIndexDecidesWhichTermsMayBeUsed) {
  const auto confirmed = vetted("trusted", 1, EntryState::active);
  write({confirmed});
  db.execute(R"(INSERT INTO meta VALUES('parlix.memory.localTermControls.v1', '{"confirmedEntryIDs":[")" +
             confirmed.id.uuidString() + R"("],"version":1}'))");
  verdicts.upsert({verdict("verified", TermVerdict::verified, 1), verdict("shady", TermVerdict::suspect, 1),
                   verdict("trusted", TermVerdict::suspect, 1), verdict("123", TermVerdict::verified, 1)},
                  false, at(2));
  db.execute("INSERT INTO term_verdicts(folded_key, verdict, model_id, judged_at) VALUES('old', 'usage_verified', 'm', 1)");
  const auto index = verdicts.fetchIndex();
  const struct {
    const char* text;
    std::optional<EntrySource> source;
    bool allowed;
  } kCases[] = {
      {"anything", EntrySource::manual, true},
      {"anything", EntrySource::confirmedCorrection, true},
      {"anything", EntrySource::document, false},
      {"anything", std::nullopt, false},
      {" VERIFIED ", EntrySource::document, true},
      {"ｖｅｒｉｆｉｅｄ", EntrySource::extractedFromSession, true},
      {"shady", EntrySource::document, false},
      {"trusted", EntrySource::document, true},
      {"123", EntrySource::document, false},  // verified, but the sanitiser refuses a bare number
      {"old", EntrySource::document, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(index.allows(c.text, c.source), c.allowed);
  }
  EXPECT_TRUE(index.isSuspect("Shady"));
  EXPECT_FALSE(index.isSuspect("trusted"));
  EXPECT_FALSE(TermVerdictIndex().allows("x", EntrySource::document));
  EXPECT_FALSE(TermVerdictIndex({"s"}, {}, {}).isEmpty());
  EXPECT_EQ(verdicts.fetchAll().size(), 4u);
  EXPECT_EQ(verdicts.deleteUsageVerifiedRows(), 1);
}

TEST_F(VocabularyStoreTest, UncertainJudgementsLiveInTheCacheAndRowsReplaceThem) {
  storeCache({{"kubectl", {std::string("run kubectl apply"), at(100), std::nullopt}}});
  write({vetted("kubectl", 1)});
  verdicts.upsert({verdict("kubectl", TermVerdict::verified, 100)}, false, test::now());
  EXPECT_EQ(verdicts.upsert({verdict("kubectl", TermVerdict::uncertain, 200, "v5")}, false, test::now()), 1);
  EXPECT_TRUE(verdicts.fetchAll().empty());
  // The excerpt went with the earlier row; only the attempt is left.
  EXPECT_EQ(cache().at("kubectl").attempt->promptVersion, "v5");
  EXPECT_EQ(verdicts.fetchPromptVersions(), std::set<std::string>{"v5"});
  EXPECT_EQ(verdicts.fetchJudged(test::now()).at("kubectl").verdict, TermVerdict::uncertain);

  verdicts.upsert({verdict("kubectl", TermVerdict::suspect, 300), verdict("kubectl", TermVerdict::verified, 50)}, false,
                  test::now());
  EXPECT_EQ(verdicts.fetchAll().at(0).verdict, TermVerdict::verified);  // the later record decides
  EXPECT_FALSE(cache().contains("kubectl"));

  storeCache({{"helm", {std::string("helm install"), test::now(), verdict("helm", TermVerdict::uncertain, 1)}}});
  EXPECT_EQ(verdicts.deleteForRevet(false), 2);
  EXPECT_TRUE(cache().at("helm").excerpt);
  EXPECT_FALSE(cache().at("helm").attempt);
  EXPECT_EQ(verdicts.deleteAll(), 0);
  EXPECT_TRUE(cache().empty());
}

TEST_F(VocabularyStoreTest, AnAutomaticVerdictPromotesTheCandidatesItAllows) {
  const double recent = secondsSince1970(test::now()) - 100;  // young enough to survive the sweep
  const auto fromDocument = vetted("kubectl", recent);
  const auto fromSession = vetted("kubectl", recent + 1, EntryState::candidate, EntrySource::extractedFromSession);
  auto tagged = fromSession;
  tagged.scope.projectTag = "other";  // keeps the two apart in the de-duplication pass
  write({fromDocument, tagged});
  const Date now = test::now();
  EXPECT_EQ(verdicts.upsert({}, true, now), 0);
  verdicts.upsert({verdict("kubectl", TermVerdict::verified, 10)}, false, now);
  EXPECT_EQ(store->fetchEntries(std::set<Uuid>{fromDocument.id}).at(0).state, EntryState::candidate);
  verdicts.upsert({verdict("kubectl", TermVerdict::verified, 10)}, true, now);
  const auto promoted = store->fetchEntries(std::set<Uuid>{fromDocument.id}).at(0);
  EXPECT_EQ(promoted.state, EntryState::active);
  EXPECT_EQ(promoted.stateChangedAt, now);
  EXPECT_EQ(store->fetchEntries(std::set<Uuid>{tagged.id}).at(0).state, EntryState::candidate);

  const auto stale = store->captureAutomaticWriteToken();
  store->replaceEntries({vetted("helm", 3)}, false, true);
  AutomaticWriteScope scope(stale);
  EXPECT_THROW(verdicts.upsert({verdict("helm", TermVerdict::verified, 10)}, true, now), boost::system::system_error);
  EXPECT_EQ(verdicts.fetchAll().size(), 1u);
}

TEST_F(VocabularyStoreTest, TermControlsLoadDefaultsAndRefuseUnknownVersions) {
  const auto loaded = store->write(false, [](StoreDb& db) { return LocalTermControls::load(db); });
  EXPECT_EQ(loaded, LocalTermControls{});
  EXPECT_EQ(test::scalarInt(db, "SELECT COUNT(*) FROM meta WHERE key = 'parlix.memory.localTermControls.v1'"), 0);
  store->write(false, [](StoreDb& db) {
    LocalTermControls controls;
    controls.confirmedEntryIDs = {"B", "A", "B"};
    controls.save(db);
  });
  EXPECT_EQ(test::scalarText(db, "SELECT value FROM meta WHERE key = 'parlix.memory.localTermControls.v1'"),
            R"({"confirmedEntryIDs":["A","B"],"isErasing":false,"version":1,"writeToken":"initial"})");
  db.execute(R"(UPDATE meta SET value = '{"confirmedEntryIDs":[],"version":2}' WHERE key = 'parlix.memory.localTermControls.v1')");
  try {
    verdicts.fetchIndex();
    ADD_FAILURE() << "loaded";
  } catch (const PersonalContextStoreError& e) {
    EXPECT_EQ(e, PersonalContextStoreError::integrityCheckFailed("unsupported local term controls"));
  }
}

TEST_F(VocabularyStoreTest, ThePendingCacheKeepsEvidenceOnlyForTermsThatWait) {
  const Date now = test::now();
  const double nowSeconds = secondsSince1970(now);
  write({vetted("waiting", 1), vetted("judged", 2), vetted("closed", 3, EntryState::suppressed),
         vetted("usermade", 4, EntryState::active, EntrySource::manual), vetted("fresh", 5)});
  db.execute("INSERT INTO term_verdicts(folded_key, verdict, model_id, judged_at) VALUES('judged', 'verified', 'm', 1)");
  store->upsertEntities({test::entity("p")}, true, false);
  store->upsertEpisodes({test::episode("e", "p", 1, {"Salient"})}, true, false);
  const auto old = at(nowSeconds - 31 * kDay);
  PendingTermCache::Records records{
      {"waiting", {std::string("a waiting sentence"), now, std::nullopt}},
      {"judged", {std::string("x"), now, std::nullopt}},
      {"closed", {std::string("x"), now, std::nullopt}},
      {"usermade", {std::string("x"), now, verdict("usermade", TermVerdict::uncertain, nowSeconds)}},
      {"fresh", {std::string("x"), at(nowSeconds - 30 * kDay), std::nullopt}},
      {"salient", {std::nullopt, std::nullopt, TermVerdictRecord{"salient", TermVerdict::uncertain, "m", "v", 0, {}, old}}},
      {"gone", {std::nullopt, std::nullopt, TermVerdictRecord{"gone", TermVerdict::uncertain, "m", "v", 0, {}, old}}},
  };
  storeCache(records);
  store->write(false, [&](StoreDb& db) { PendingTermCache::reconcile(db, now, {}); });
  const auto pruned = cache();
  EXPECT_EQ(pruned.at("waiting").excerpt, "a waiting sentence");
  EXPECT_FALSE(pruned.contains("judged"));
  EXPECT_FALSE(pruned.contains("closed"));
  EXPECT_FALSE(pruned.at("usermade").excerpt);  // not pending: the excerpt goes, the young attempt stays
  EXPECT_TRUE(pruned.at("usermade").attempt);
  EXPECT_FALSE(pruned.contains("fresh"));         // captured exactly 30 days ago
  EXPECT_TRUE(pruned.at("salient").attempt);      // an episode still carries the term
  EXPECT_FALSE(pruned.contains("gone"));

  storeCache({});
  EXPECT_EQ(test::scalarInt(db, "SELECT COUNT(*) FROM meta WHERE key = 'parlix.memory.pendingTermEvidence.v1'"), 0);
}

TEST_F(VocabularyStoreTest, ThePendingCacheCapsExcerptsAndRecords) {
  const Date now = test::now();
  const double nowSeconds = secondsSince1970(now);
  std::vector<PersonalContextEntry> waiting;
  PendingTermCache::Records records;
  for (int i = 0; i < 600; ++i) {
    const auto key = "term" + std::to_string(1000 + i);
    waiting.push_back(vetted(key, i));
    records[key] = {std::string("x"), at(nowSeconds - i), std::nullopt};
    records["old" + std::to_string(1000 + i)] = {std::nullopt, std::nullopt,
                                                 verdict("x", TermVerdict::uncertain, nowSeconds - i)};
  }
  write(waiting);
  storeCache(records);
  store->write(false, [&](StoreDb& db) { PendingTermCache::reconcile(db, now, {}); });
  const auto pruned = cache();
  int excerpts = 0;
  int stale = 0;
  for (const auto& [key, record] : pruned) {
    if (record.excerpt) ++excerpts;
    if (key.starts_with("old")) ++stale;
  }
  EXPECT_EQ(excerpts, 500);
  EXPECT_FALSE(pruned.contains("term1599"));  // the oldest excerpts went, and with no attempt their records
  EXPECT_EQ(stale, 500);
  EXPECT_TRUE(pruned.contains("old1000"));
  EXPECT_FALSE(pruned.contains("old1599"));
}

TEST_F(VocabularyStoreTest, CaptureTakesTheSmallestKeysAndKeepsEqualExcerpts) {
  PendingTermCache::Records records{{"kubectl", {std::string("run kubectl now"), at(5), std::nullopt}}};
  PendingTermCache::capture({{"kubectl", "run kubectl now"}, {"helm", "first helm chart. second"}}, at(10), records);
  EXPECT_EQ(records.at("kubectl").capturedAt, at(5));
  EXPECT_EQ(records.at("helm").excerpt, "first helm chart. second");
  std::map<std::string, std::string> many;
  for (int i = 0; i < 600; ++i) many["k" + std::to_string(1000 + i)] = "k" + std::to_string(1000 + i) + " here";
  PendingTermCache::Records captured;
  PendingTermCache::capture(many, at(10), captured);
  EXPECT_EQ(captured.size(), 500u);
  EXPECT_TRUE(captured.contains("k1499"));
  EXPECT_FALSE(captured.contains("k1500"));
}

TEST_F(VocabularyStoreTest, TheCandidateSweepAgesOutCapsAndDropsSuspects) {
  const Date now = test::now();
  const double t = secondsSince1970(now);
  const auto oldCorrection = entry("fix", 0, EntryKind::correction, EntryState::candidate);
  auto edgeCorrection = oldCorrection;
  edgeCorrection.id = Uuid::random();
  edgeCorrection.primaryText = "fix2";
  edgeCorrection.stateChangedAt = at(t - 30 * kDay);
  auto tooOld = oldCorrection;
  tooOld.id = Uuid::random();
  tooOld.primaryText = "fix3";
  tooOld.stateChangedAt = at(t - 30 * kDay - 1);
  const auto suspect = vetted("shady", t - 10);
  const auto manual = entry("mine", t - 100 * kDay, EntryKind::term, EntryState::candidate, EntrySource::manual);
  const auto note = entry("note", t - 100 * kDay, EntryKind::note, EntryState::candidate, EntrySource::document);
  write({edgeCorrection, tooOld, suspect, manual, note});
  db.execute(R"(INSERT INTO term_verdicts VALUES('shady', 'suspect', 'm', 0, '', 0, NULL))");

  EXPECT_EQ(maintenance.maintain(now), 2);
  EXPECT_TRUE(exists(edgeCorrection));
  EXPECT_FALSE(exists(tooOld));
  EXPECT_FALSE(exists(suspect));
  EXPECT_TRUE(exists(manual));
  EXPECT_TRUE(exists(note));
}

TEST_F(VocabularyStoreTest, AwaitedVerdictsExtendTheGraceAndYoungCandidatesAreCapped) {
  const Date now = test::now();
  const double t = secondsSince1970(now);
  const auto waiting = vetted("waiting", t - 60 * kDay);
  write({waiting});
  db.prepare("INSERT INTO term_verdicts VALUES('other', 'verified', 'm', ?, '', 0, NULL)").bindAll({t - kDay}).execute();
  EXPECT_EQ(maintenance.maintain(now), 0);  // a verdict is recent, so the term may wait 90 days
  db.execute("UPDATE term_verdicts SET judged_at = 0");
  // The verdict is stale now; also an orphan, deleted as older than 30 days.
  EXPECT_EQ(maintenance.maintain(now), 1);
  EXPECT_EQ(test::scalarInt(db, "SELECT COUNT(*) FROM term_verdicts"), 0);

  std::vector<PersonalContextEntry> young;
  for (int i = 0; i < 600; ++i) young.push_back(vetted("young" + std::to_string(i), t - 1000 + i));
  write(young);
  EXPECT_EQ(maintenance.maintain(now), 100);
  EXPECT_TRUE(exists(young.back()));
  EXPECT_FALSE(exists(young.front()));
}

TEST_F(VocabularyStoreTest, OrphanVerdictsAreCappedWhileVerdictsOfKnownTermsStay) {
  const double t = secondsSince1970(test::now());
  write({vetted("kept", 1, EntryState::deleted)});
  db.prepare("INSERT INTO term_verdicts VALUES('kept', 'verified', 'm', 0, '', 0, NULL)").execute();
  db.execute("BEGIN");
  for (int i = 0; i < 501; ++i) {
    db.prepare("INSERT INTO term_verdicts VALUES(?, 'verified', 'm', ?, '', 0, NULL)")
        .bindAll({"orphan" + std::to_string(i), t - i})
        .execute();
  }
  db.execute("COMMIT");
  maintenance.maintain(test::now());
  EXPECT_EQ(test::scalarInt(db, "SELECT COUNT(*) FROM term_verdicts"), 501);
  EXPECT_EQ(test::scalarInt(db, "SELECT COUNT(*) FROM term_verdicts WHERE folded_key = 'orphan500'"), 0);
}

}  // namespace
}  // namespace parlix
