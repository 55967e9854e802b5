// The profile in the store (about me, my style, drafts) and the style-learning state
// machine, against a real database file.
#include <cmath>

#include <gtest/gtest.h>

#include "tests/Shared/Memory/StyleSessionFixture.h"
#include "tests/Shared/MemoryStore/StoreTestSupport.h"

namespace parlix {
namespace {

using Mode = MemoryStyleLearningSnapshot::Mode;
using DraftStatus = MemoryStyleLearningSnapshot::DraftStatus;
using test::at;

// A few days ago: the profile snapshot normalises at the real time, which keeps 30 days.
const double T = std::floor(secondsSince1970(std::chrono::system_clock::now())) - 200'000;
const std::string kFingerprint(64, 'a');
const std::string kOtherFingerprint(64, 'B');

struct ProfileStoreTest : ::testing::Test {
  std::filesystem::path path = test::freshStorePath();
  std::shared_ptr<PersonalContextStore> store = test::openStore(path);
  platform::SqliteDatabase db = test::raw(path);
  const PersonalContextStore::Predicate allowed = [] { return true; };

  std::optional<std::string> meta(const char* key) {
    return test::scalarText(db, std::string("SELECT value FROM meta WHERE key = '") + key + "'");
  }
  // Records an edited session observed `seconds` after T, at T + `nowSeconds` (or then).
  bool observe(double seconds, std::string observed = "See you at 5.", Uuid id = Uuid::random(),
               std::optional<double> nowSeconds = std::nullopt) {
    test::EditedSession session;
    session.start = T + seconds - 5;
    session.observedAt = T + seconds;
    session.observed = std::move(observed);
    const Date now = at(T + nowSeconds.value_or(seconds));
    const auto revision = store->styleLearningSnapshot(now).revision;
    return store->recordStyleObservation(session.make(id), revision, now, allowed);
  }
};

TEST_F(ProfileStoreTest, AboutMeAndStyleTextsAreSavedOrCleared) {
  store->saveConfirmedAboutMe("I write release notes.", at(T));
  ASSERT_TRUE(meta("profileAboutMe"));
  store->saveConfirmedAboutMe(" \n ", at(T));
  EXPECT_FALSE(meta("profileAboutMe"));

  store->saveMyStyle("Short sentences.", at(T));
  EXPECT_EQ(store->styleLearningSnapshot(at(T)).mode, Mode::manual);
  const auto styleBefore = meta("profileMyStyle");
  const auto learningBefore = meta("profileStyleLearning");
  EXPECT_NE(test::messageOf([&] { store->saveMyStyle(std::string(301, 'x'), at(T + 1)); }).find("invalid profile style"),
            std::string::npos);
  EXPECT_EQ(meta("profileMyStyle"), styleBefore);
  EXPECT_EQ(meta("profileStyleLearning"), learningBefore);

  store->saveMyStyle("", at(T + 2));
  EXPECT_FALSE(meta("profileMyStyle"));
  const auto learning = store->styleLearningSnapshot(at(T + 2));
  EXPECT_EQ(learning.mode, Mode::paused);
  EXPECT_TRUE(learning.observations.empty());
}

TEST_F(ProfileStoreTest, AboutMeDraftsRespectTheUsersChoices) {
  using Result = PersonalContextStore::PeriodicDraftResult;
  EXPECT_EQ(store->applyPeriodicAboutMeDraft("Drafted text.", kFingerprint, at(T)), Result::applied);
  EXPECT_EQ(store->applyPeriodicAboutMeDraft("Drafted again.", kFingerprint, at(T)), Result::skippedUnchangedEvidence);
  store->saveConfirmedAboutMe("Mine.", at(T));
  EXPECT_EQ(store->applyPeriodicAboutMeDraft("Drafted.", kOtherFingerprint, at(T)), Result::skippedConfirmed);
  store->applyManualAboutMeDraft("Asked for.", kOtherFingerprint, at(T));
  const auto snapshot = store->fetchProfileSnapshot();
  ASSERT_TRUE(snapshot.aboutMe);
  EXPECT_EQ(snapshot.aboutMe->text, "Asked for.");
  EXPECT_EQ(snapshot.aboutMe->source, MemoryProfileAboutMeSource::autoDrafted);

  for (const auto& bad : {std::string(63, 'a'), std::string(63, 'a') + "g"}) {
    EXPECT_NE(test::messageOf([&] { store->applyManualAboutMeDraft("Text.", bad, at(T)); }).find("invalid profile draft"),
              std::string::npos);
  }
  EXPECT_EQ(store->fetchProfileSnapshot().aboutMe->text, "Asked for.");

  store->deletePersonalProfileData();
  store->saveProfileDraftSettings(false);
  EXPECT_EQ(store->applyPeriodicAboutMeDraft("Drafted.", kFingerprint, at(T)), Result::skippedIdleDisabled);
}

TEST_F(ProfileStoreTest, TheSnapshotDropsUnusableTextsAndReportsAResetProfile) {
  db.execute(R"(INSERT OR REPLACE INTO meta VALUES('profileMyStyle', '{}'), ('profileAboutMe', 'not json'))");
  const auto snapshot = store->fetchProfileSnapshot();
  EXPECT_FALSE(snapshot.myStyle);
  EXPECT_FALSE(snapshot.aboutMe);
  EXPECT_FALSE(meta("profileMyStyle"));
  EXPECT_FALSE(meta("profileAboutMe"));

  store->saveConfirmedAboutMe("Me.", at(T));
  store->deletePersonalProfileData();
  const auto reset = store->fetchProfileSnapshot();
  EXPECT_FALSE(reset.aboutMe);
  EXPECT_TRUE(reset.draft.idleAutoDraft);
  EXPECT_EQ(reset.styleLearningMode, Mode::paused);
  EXPECT_EQ(reset.styleObservationCount, 0);
}

TEST_F(ProfileStoreTest, ANewStoreLearnsUnlessAManualStyleIsStored) {
  EXPECT_EQ(store->styleLearningSnapshot(at(T)).mode, Mode::learning);
  EXPECT_TRUE(meta("profileStyleLearning"));
  db.execute("DELETE FROM meta WHERE key = 'profileStyleLearning'");
  db.execute(R"(INSERT INTO meta VALUES('profileMyStyle', '{"text":"Terse.","updatedAt":"2024-05-01T08:30:00Z"}'))");
  EXPECT_EQ(store->styleLearningSnapshot(at(T)).mode, Mode::manual);
  store->resumeStyleLearning(at(T));
  EXPECT_EQ(store->styleLearningSnapshot(at(T)).mode, Mode::manual);
}

TEST_F(ProfileStoreTest, ObservationsAreRecordedOnceWithinTheirWindowAndCap) {
  const Uuid id = Uuid::random();
  EXPECT_TRUE(observe(10, "See you at 5.", id));
  EXPECT_FALSE(observe(20, "See you at 5.", id));             // same session
  EXPECT_FALSE(observe(30, "See you at 5."));                 // same texts
  EXPECT_FALSE(store->recordStyleObservation(test::EditedSession{}.make(), Uuid::random(), at(T + 40), allowed));
  for (int i = 1; i <= 20; ++i) ASSERT_TRUE(observe(100 + i, "See you at 5" + std::string(i, '!')));
  const auto kept = store->styleLearningSnapshot(at(T + 200)).observations;
  ASSERT_EQ(kept.size(), 20u);
  EXPECT_EQ(kept.front().observedAt, at(T + 101));
  EXPECT_FALSE(observe(50, "See you at 5?", Uuid::random(), 200));  // older than every kept one
  EXPECT_EQ(store->styleLearningSnapshot(at(T + 200)).observations.front().observedAt, at(T + 101));
}

TEST_F(ProfileStoreTest, SessionsBeforeTheAcceptanceTimeAreNotObserved) {
  store->pauseStyleLearning(at(T));
  store->resumeStyleLearning(at(T + 100));
  const auto revision = store->styleLearningSnapshot(at(T + 200)).revision;
  test::EditedSession early;
  early.start = T + 99;
  early.observedAt = T + 150;
  EXPECT_FALSE(store->recordStyleObservation(early.make(), revision, at(T + 200), allowed));
  early.start = T + 100;
  EXPECT_TRUE(store->recordStyleObservation(early.make(), revision, at(T + 200), allowed));
  EXPECT_FALSE(store->recordStyleObservation(early.make(), revision, at(T + 200), [] { return false; }));
}

TEST_F(ProfileStoreTest, DraftsGoThroughTheirStatesAndRetrySchedule) {
  ASSERT_TRUE(observe(10));
  auto evidence = store->styleLearningSnapshot(at(T + 20));
  EXPECT_FALSE(store->beginStyleDraft(evidence, kFingerprint, at(T + 20), std::nullopt, allowed));  // one observation
  ASSERT_TRUE(observe(15, "See you at 5!"));
  evidence = store->styleLearningSnapshot(at(T + 20));
  ASSERT_TRUE(store->beginStyleDraft(evidence, kFingerprint, at(T + 20), std::nullopt, allowed));
  EXPECT_EQ(store->styleLearningSnapshot(at(T + 20)).draftStatus, DraftStatus::generating);
  EXPECT_FALSE(store->beginStyleDraft(evidence, kFingerprint, at(T + 20), std::nullopt, allowed));

  // Too late: the draft already timed out.
  EXPECT_FALSE(store->finishStyleDraft(std::nullopt, evidence, kFingerprint, at(T + 81), "x", allowed));
  auto state = store->styleLearningSnapshot(at(T + 81));
  EXPECT_EQ(state.draftStatus, DraftStatus::failed);
  EXPECT_EQ(state.failureReason, "timeout");
  EXPECT_EQ(state.failedAttemptCount, 1);

  // Retries fall due 1 h, 6 h and 24 h after each failure; then they stop.
  double clock = T + 81;
  const double delays[] = {3600, 21600, 86400};
  for (int attempt = 1; attempt <= 3; ++attempt) {
    state = store->styleLearningSnapshot(at(clock));
    EXPECT_EQ(state.nextAutomaticRetryAt(), at(*state.lastFailedAtEpoch + delays[attempt - 1]));
    clock = *state.lastFailedAtEpoch + delays[attempt - 1];
    ASSERT_TRUE(store->beginStyleDraft(state, kFingerprint, at(clock), std::nullopt, allowed)) << attempt;
    EXPECT_FALSE(store->finishStyleDraft(std::nullopt, state, kFingerprint, at(clock + 1), "model_error", allowed));
  }
  state = store->styleLearningSnapshot(at(clock + 1));
  EXPECT_EQ(state.failedAttemptCount, 4);
  EXPECT_EQ(state.nextAutomaticRetryAt(), std::nullopt);
  EXPECT_TRUE(state.isAutomaticRetryExhausted());

  store->retryStyleDraft(at(clock + 2));
  const auto retried = store->styleLearningSnapshot(at(clock + 2));
  EXPECT_NE(retried.revision, state.revision);
  EXPECT_EQ(retried.failedAttemptCount, std::nullopt);
  EXPECT_EQ(retried.draftStatus, std::nullopt);
  EXPECT_TRUE(store->beginStyleDraft(retried, kFingerprint, at(clock + 2), std::nullopt, allowed));
}

TEST_F(ProfileStoreTest, FinishedDraftsApplyRulesOrRecordWhyNot) {
  ASSERT_TRUE(observe(10));
  ASSERT_TRUE(observe(12, "See you at 5!"));
  auto evidence = store->styleLearningSnapshot(at(T + 20));
  ASSERT_TRUE(store->beginStyleDraft(evidence, kFingerprint, at(T + 20), std::nullopt, allowed));
  EXPECT_FALSE(store->finishStyleDraft(std::vector<MemoryStyleRule>{}, evidence, kFingerprint, at(T + 30), "x", allowed));
  EXPECT_EQ(store->styleLearningSnapshot(at(T + 30)).draftStatus, DraftStatus::insufficient);

  // Only new evidence starts another draft after an insufficient one.
  evidence = store->styleLearningSnapshot(at(T + 31));
  EXPECT_FALSE(store->beginStyleDraft(evidence, kOtherFingerprint, at(T + 31), std::nullopt, allowed));
  ASSERT_TRUE(observe(25, "See you at 5;"));
  evidence = store->styleLearningSnapshot(at(T + 31));
  ASSERT_TRUE(store->beginStyleDraft(evidence, kOtherFingerprint, at(T + 31), std::nullopt, allowed));
  std::vector<Uuid> support;
  for (const auto& o : evidence.observations) support.push_back(o.sessionID);
  const MemoryStyleRule rule{"Capitalise the first word and end with punctuation.", Scenario::mail, support};
  ASSERT_TRUE(store->finishStyleDraft(std::vector<MemoryStyleRule>{rule}, evidence, kOtherFingerprint, at(T + 40), "",
                                      allowed));
  const auto snapshot = store->fetchProfileSnapshot();
  ASSERT_TRUE(snapshot.myStyle);
  EXPECT_EQ(snapshot.myStyle->source(), MemoryProfileMyStyle::Source::automatic);
  EXPECT_EQ(snapshot.styleDraftStatus, DraftStatus::applied);
  EXPECT_TRUE(snapshot.styleEvidenceAvailable);
  EXPECT_EQ(snapshot.styleEligibleObservationScenarios, std::vector<Scenario>(3, Scenario::mail));
}

TEST_F(ProfileStoreTest, AMissingModelStopsRetriesButLeavesARunningDraftAlone) {
  ASSERT_TRUE(observe(10));
  ASSERT_TRUE(observe(12, "See you at 5!"));
  const auto evidence = store->styleLearningSnapshot(at(T + 20));
  ASSERT_TRUE(store->beginStyleDraft(evidence, kFingerprint, at(T + 20), std::nullopt, allowed));
  store->markStyleModelUnavailable(evidence.revision, at(T + 21));
  EXPECT_EQ(store->styleLearningSnapshot(at(T + 21)).draftStatus, DraftStatus::generating);
  store->cancelStyleDraft(evidence, kFingerprint, at(T + 22));
  store->markStyleModelUnavailable(evidence.revision, at(T + 23));
  const auto state = store->styleLearningSnapshot(at(T + 23));
  EXPECT_EQ(state.failureReason, "model_unavailable");
  EXPECT_EQ(state.nextAutomaticRetryAt(), std::nullopt);
  EXPECT_FALSE(state.isAutomaticRetryExhausted());
}

}  // namespace
}  // namespace parlix
