// The registry of live streams: entries, revisions, archiving, pruning, live-state resets
// and the manual final.
#include "Parlix/Session/SessionRegistry.h"

#include <gtest/gtest.h>

namespace parlix {
namespace {

// A finalizer stand-in: made from a policy, final when told so.
struct FakeFinalizer {
  struct Policy {
    std::string streamId;
  };
  struct Snapshot {
    bool isFinalized = false;
  };
  explicit FakeFinalizer(Policy p) : policy(std::move(p)) {}
  Snapshot snapshot() const { return {finalized}; }
  Policy policy;
  bool finalized = false;
};

using Registry = BasicSessionRegistry<FakeFinalizer>;

AsrResult finalResult(const std::string& stream) {
  AsrResult r;
  r.streamId = stream;
  r.text = "final";
  return r;
}

TEST(SessionRegistryTest, EntriesAreMadeOnceAndRevisionsOnlyGrow) {
  Registry registry;
  EXPECT_EQ(&registry.entry("a"), &registry.entry("a"));
  EXPECT_EQ(registry.existingEntry("b"), nullptr);
  EXPECT_EQ(registry.nextPersistenceRevision("new", 0), 1u);
  EXPECT_EQ(registry.nextPersistenceRevision("s", 7), 8u);
  EXPECT_EQ(registry.nextPersistenceRevision("s", 0), 9u);
}

TEST(SessionRegistryTest, ArchivingRemembersThePreviousSessionsStreams) {
  Registry registry;
  registry.entry("one");
  registry.archiveSessions();
  EXPECT_TRUE(registry.wasPreviousSession("one"));
  EXPECT_TRUE(registry.sessions().empty());
  registry.archiveSessions();  // empty: keeps the previous set
  EXPECT_TRUE(registry.wasPreviousSession("one"));
  registry.entry("two");
  registry.archiveSessions();
  EXPECT_FALSE(registry.wasPreviousSession("one"));
  EXPECT_TRUE(registry.wasPreviousSession("two"));
}

TEST(SessionRegistryTest, PruningAndResetsFollowTheFinalizers) {
  Registry registry;
  registry.makeFinalizer("done", {"done"})->finalized = true;
  registry.makeFinalizer("live", {"live"});
  registry.entry("bare");
  registry.pruneFinalizedSessions();
  EXPECT_EQ(registry.existingEntry("done"), nullptr);
  ASSERT_NE(registry.existingEntry("live"), nullptr);
  EXPECT_NE(registry.existingEntry("bare"), nullptr);

  auto& live = registry.entry("live");
  live.liveSnapshotText = "partial";
  live.persistenceRevision = 4;
  const auto first = live.finalizer;
  registry.resetLiveState("live");
  EXPECT_FALSE(live.finalizer);
  EXPECT_TRUE(live.liveSnapshotText.empty());
  EXPECT_EQ(live.persistenceRevision, 4u);
  int policies = 0;
  const auto made = registry.finalizer("live", [&](const std::string& id) {
    ++policies;
    return FakeFinalizer::Policy{id};
  });
  EXPECT_NE(made, first);
  EXPECT_EQ(registry.finalizer("live", [&](const std::string&) { return FakeFinalizer::Policy{}; }), made);
  EXPECT_EQ(policies, 1);
}

TEST(SessionRegistryTest, AManualFinalIsKeptForItsStreamAndTakenOnce) {
  Registry registry;
  const Uuid token = Uuid::random();
  registry.storeManualFinal("s", "text", token);  // no final result yet
  EXPECT_FALSE(registry.manualFinal());

  registry.setLastFinalResult(finalResult("s"));
  registry.storeManualFinal("other", "text", token);
  EXPECT_FALSE(registry.manualFinal());
  registry.storeManualFinal("s", "", token);
  EXPECT_FALSE(registry.manualFinal());

  registry.storeManualFinal("s", "text", token);
  const auto stored = registry.manualFinal();
  ASSERT_TRUE(stored);
  EXPECT_FALSE(registry.consumeManualFinal(Uuid::random()));
  EXPECT_EQ(registry.consumeManualFinal(token), stored);
  EXPECT_FALSE(registry.consumeManualFinal(token));

  registry.storeManualFinal("s", "again", token);
  const auto replaced = registry.manualFinal();
  registry.setLastFinalResult(finalResult("s"));  // a new final drops it
  EXPECT_FALSE(registry.manualFinal());
  EXPECT_FALSE(replaced->isCurrent);
}

}  // namespace
}  // namespace parlix
