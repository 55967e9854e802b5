// Edges (upserts, admission, the graph write) and galaxy pins (newest-wins merge, the
// verified legacy import).
#include <cmath>

#include <gtest/gtest.h>

#include "Shared/Memory/MemoryEntityEndpoint.h"
#include "Shared/MemoryStore/ContextEdgeStore.h"
#include "Shared/MemoryStore/EntryRows.h"
#include "Shared/MemoryStore/GalaxyPinStore.h"
#include "tests/Shared/MemoryStore/StoreTestSupport.h"

namespace parlix {
namespace {

using test::at;
using test::edge;
using test::entry;

struct GraphStoreTest : ::testing::Test {
  std::filesystem::path path = test::freshStorePath();
  std::shared_ptr<PersonalContextStore> store = test::openStore(path);
  platform::SqliteDatabase db = test::raw(path);
  ContextEdgeStore edges{store};
  GalaxyPinStore pins{store};
};

TEST_F(GraphStoreTest, UpsertsSkipSelfLoopsAndUpdateOnlyOnChange) {
  const auto a = entry("alpha", 1);
  const auto b = entry("bravo", 2);
  store->upsertEntries({a, b});
  EXPECT_EQ(edges.upsertEdges({edge(a.id, a.id, 0.5)}, false), 0);
  EXPECT_EQ(edges.upsertEdges({}, false), 0);
  const auto first = edge(a.id, b.id, 0.5, 100);
  EXPECT_EQ(edges.upsertEdges({first}, false), 1);
  EXPECT_EQ(edges.upsertEdges({edge(a.id, b.id, 0.5, 200)}, false), 0);
  EXPECT_EQ(edges.fetchAllEdges().at(0).createdAt, at(100));
  EXPECT_EQ(edges.upsertEdges({edge(a.id, b.id, 0.6, 300)}, false), 1);
  const auto stored = edges.fetchAllEdges().at(0);
  EXPECT_EQ(stored.id, first.id);
  EXPECT_DOUBLE_EQ(stored.weight, 0.6);
  EXPECT_EQ(stored.createdAt, at(300));

  db.execute("UPDATE edges SET weight = 1.7");
  EXPECT_DOUBLE_EQ(edges.fetchAllEdges().at(0).weight, 1.0);
  db.execute("UPDATE edges SET weight = -0.2");
  EXPECT_DOUBLE_EQ(edges.fetchAllEdges().at(0).weight, 0.0);
  db.execute("UPDATE edges SET kind = 'EntityMention'");
  EXPECT_THROW(edges.fetchAllEdges(), ContextEdgeStoreError);
}

TEST_F(GraphStoreTest, FetchingByEndpointsGivesEachEdgeOnceHeaviestFirst) {
  const auto a = entry("alpha", 1);
  const auto b = entry("bravo", 2);
  const auto c = entry("charlie", 3);
  store->upsertEntries({a, b, c});
  edges.upsertEdges({edge(a.id, b.id, 0.3), edge(b.id, c.id, 0.9), edge(c.id, a.id, 0.3)}, false);
  const auto found = edges.fetchEdges({a.id, b.id});
  ASSERT_EQ(found.size(), 3u);
  EXPECT_DOUBLE_EQ(found[0].weight, 0.9);
  EXPECT_LT(found[1].id.uuidString(), found[2].id.uuidString());
  EXPECT_TRUE(edges.fetchEdges({}).empty());
}

TEST_F(GraphStoreTest, AutomaticAdmissionKeepsEdgesBetweenAdmittedEndpoints) {
  const auto manual = entry("kubectl", 1);
  const auto candidate = entry("kubelet", 2, EntryKind::term, EntryState::candidate, EntrySource::document);
  const auto suspect = entry("kubeflow", 3, EntryKind::term, EntryState::active, EntrySource::extractedFromSession);
  const auto verified = entry("helm", 4, EntryKind::term, EntryState::active, EntrySource::extractedFromSession);
  EntryRows::upsert(db, {manual, candidate, suspect, verified});
  db.execute("INSERT INTO term_verdicts(folded_key, verdict, model_id, judged_at) VALUES('kubeflow', 'suspect', 'm', 0), "
             "('helm', 'verified', 'm', 0)");
  store->upsertEntities({test::entity("p")}, true, false);
  const Uuid person = MemoryEntityEndpoint::uuid("p");
  const auto mention = [&](const Uuid& to) { return edge(person, to, 1, 1, EdgeKind::entityMention); };
  const auto written = edges.upsertEdges({mention(manual.id), mention(candidate.id), mention(suspect.id),
                                          mention(verified.id), edge(Uuid::random(), Uuid::random(), 1, 1,
                                                                     EdgeKind::entityMention)},
                                         true);
  EXPECT_EQ(written, 2);
  std::set<Uuid> kept;
  for (const auto& e : edges.fetchAllEdges()) kept.insert(e.toId);
  EXPECT_EQ(kept, (std::set<Uuid>{manual.id, verified.id}));

  EXPECT_EQ(edges.replaceAllEdges({}, false), 0);
  EXPECT_TRUE(edges.fetchAllEdges().empty());
}

TEST_F(GraphStoreTest, TheGraphWriteMovesEdgesOfMergedEntriesToTheSurvivor) {
  const auto live = entry("kubectl", 1);
  store->upsertEntries({live});
  const auto incoming = entry("KUBECTL", 5);
  const auto partner = entry("helm", 6);
  const auto counts = edges.upsertGraph({incoming, partner}, {test::entity("p")}, {edge(incoming.id, partner.id, 0.5)},
                                        {}, false);
  EXPECT_EQ(counts, (ContextEdgeStore::GraphCounts{1, 1, 1}));
  const auto all = edges.fetchAllEdges();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].fromId, live.id);

  EXPECT_EQ(edges.upsertGraph({}, {}, {}, {}, true), (ContextEdgeStore::GraphCounts{}));
  // A bad edge undoes the entries and entities of the same call.
  EXPECT_THROW(edges.upsertGraph({entry("zeta", 9)}, {test::entity("q")}, {edge(live.id, Uuid::random(), 0.5)}, {},
                                 false),
               platform::SqliteError);
  EXPECT_EQ(store->entryCount(), 2);
  EXPECT_EQ(store->entityCount(), 1);
}

TEST_F(GraphStoreTest, PinsMergeNewestWinsAndUnpinningCounts) {
  const std::set<std::string> valid{"k:kubectl", "p:alice"};
  EXPECT_EQ(pins.merge({GalaxyPinRecord::make("k:kubectl", std::array<float, 3>{1, 2, 3}, at(100))}, valid), 1);
  EXPECT_EQ(pins.merge({GalaxyPinRecord::make("k:kubectl", std::array<float, 3>{9, 9, 9}, at(100))}, valid), 0);
  EXPECT_EQ(pins.fetchAll().at(0).x, 1.0f);
  EXPECT_EQ(pins.merge({GalaxyPinRecord::make("k:kubectl", std::nullopt, at(200))}, valid), 1);
  EXPECT_TRUE(pins.fetchActive(valid).empty());
  EXPECT_EQ(pins.merge({GalaxyPinRecord::make("k:kubectl", std::array<float, 3>{1, 1, 1}, at(300))}, {}), 0);

  try {
    pins.merge({GalaxyPinRecord::make("p:alice", std::nullopt, at(1)), GalaxyPinRecord::make(" k:x", std::nullopt, at(1))},
               valid);
    ADD_FAILURE() << "merged";
  } catch (const GalaxyPinStoreError& e) {
    EXPECT_EQ(e, GalaxyPinStoreError::invalidRecord(" k:x"));
  }
  EXPECT_EQ(pins.fetchAll().size(), 1u);

  db.execute("UPDATE galaxy_pins SET x = 1e300, y = 0, z = 0");
  EXPECT_THROW(pins.fetchAll(), GalaxyPinStoreError);
}

TEST_F(GraphStoreTest, StarIdsComeFromEntriesAndPeopleAndDocuments) {
  auto project = test::entity("proj", MemoryEntityKind::project);
  const auto stars = GalaxyPinStore::validStarIDs(
      {entry("kubectl", 1, EntryKind::term, EntryState::deleted)},
      {test::entity("alice"), test::entity("doc", MemoryEntityKind::document), project});
  EXPECT_EQ(stars, (std::set<std::string>{"k:kubectl", "p:alice", "d:doc"}));
}

TEST_F(GraphStoreTest, TheLegacyImportRunsOnceAndIsVerified) {
  const std::set<std::string> valid{"k:a", "k:b"};
  const std::vector<GalaxyPinRecord> legacy{GalaxyPinRecord::make("k:a", std::array<float, 3>{1, 1, 1}, at(10)),
                                           GalaxyPinRecord::make("k:b", std::array<float, 3>{2, 2, 2}, at(10)),
                                           GalaxyPinRecord::make("k:gone", std::array<float, 3>{3, 3, 3}, at(10))};
  EXPECT_EQ(pins.importLegacyPins(legacy, valid, "v1"), (GalaxyPinStore::ImportResult{true, 3, 2, 2}));
  EXPECT_EQ(test::scalarText(db, "SELECT value FROM meta WHERE key = 'galaxyPinsMigration:v1'"), "3:2:2");
  EXPECT_EQ(pins.importLegacyPins(legacy, valid, "v1"), (GalaxyPinStore::ImportResult{false, 3, 0, 2}));
  EXPECT_THROW(pins.importLegacyPins(legacy, valid, ""), GalaxyPinStoreError);

  // A newer unpinning of a legacy star makes the import fail verification and write nothing.
  pins.merge({GalaxyPinRecord::make("k:a", std::nullopt, at(500))}, valid);
  try {
    pins.importLegacyPins(legacy, valid, "v2");
    ADD_FAILURE() << "imported";
  } catch (const GalaxyPinStoreError& e) {
    EXPECT_EQ(e, GalaxyPinStoreError::importVerificationFailed(2, 1));
  }
  EXPECT_EQ(test::scalarInt(db, "SELECT COUNT(*) FROM meta WHERE key = 'galaxyPinsMigration:v2'"), 0);
}

}  // namespace
}  // namespace parlix
