// Records built from others: activation snapshots, profile and style-learning records,
// the export payload and the retrieval-term batch.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Shared/Foundation/SharedError.h"
#include "Shared/Records/MemoryActivationSnapshot.h"
#include "Shared/Memory/MemoryExportPayload.h"
#include "Shared/Memory/MemoryProfile.h"
#include "Shared/Memory/MemoryStyleLearningSnapshot.h"
#include "Shared/Memory/UtteranceRetrievalBatch.h"
#include "tests/Shared/Memory/StyleSessionFixture.h"

namespace parlix {
namespace {

using json = nlohmann::json;
using Snapshot = MemoryActivationSnapshot;

Date at(double seconds) { return dateFromSecondsSince1970(seconds); }

Snapshot::Seed seed(const Uuid& id, std::string text = "seed") {
  return Snapshot::Seed{id, std::move(text), MemorySeedChannel::keyword, std::nullopt};
}

Snapshot::Activated reached(const Uuid& id, const Uuid& parent, std::string text = "reached") {
  return Snapshot::Activated::make(id, std::move(text), parent, 1, "mentionedWith");
}

std::vector<Uuid> ids(std::size_t n) {
  std::vector<Uuid> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(Uuid::random());
  return out;
}

TEST(MemoryDerivedRecordsTest, SnapshotsDeduplicateFilterAndCap) {
  const auto id = ids(4);
  auto first = Snapshot::make({seed(id[0], "first")}, {reached(id[1], id[0])}, at(1));
  auto second = Snapshot::make({seed(id[0], "second"), seed(id[2])}, {reached(id[2], id[0]), reached(id[1], id[2]),
                                                                      reached(id[3], Uuid::random())},
                               at(2));
  EXPECT_EQ(Snapshot::merging({}), std::nullopt);
  const auto merged = *Snapshot::merging({first, second});
  EXPECT_EQ(merged.capturedAt, at(1));
  ASSERT_EQ(merged.seeds.size(), 2u);
  EXPECT_EQ(merged.seeds[0].text, "first");
  ASSERT_EQ(merged.activated.size(), 1u);  // a seed's twin, a repeat and an orphan all went
  EXPECT_TRUE(Snapshot::merging({Snapshot{}, Snapshot{}})->isEmpty());

  const auto many = ids(60);
  // Short texts: here the node cap decides, not the byte budget.
  std::vector<Snapshot::Seed> seeds;
  for (int i = 0; i < 45; ++i) seeds.push_back(seed(many[i], ""));
  std::vector<Snapshot::Activated> activated;
  for (int i = 45; i < 60; ++i) activated.push_back(Snapshot::Activated::make(many[i], "", many[0], 1, "p"));
  auto capped = Snapshot::make(seeds, activated, at(0));
  EXPECT_EQ(capped.seeds.size(), 40u);
  EXPECT_TRUE(capped.activated.empty());
  seeds.resize(30);
  capped = Snapshot::make(seeds, {activated.begin(), activated.end()}, at(0));
  EXPECT_EQ(capped.activated.size(), 10u);
  EXPECT_EQ(Snapshot::Activated::make(many[0], "", many[1], -3, "x").hop, 1);
  EXPECT_EQ(Snapshot::Path::make(many[0], 0, "x").hop, 1);
}

TEST(MemoryDerivedRecordsTest, SnapshotsTrimActivatedEntriesFirstToFitTheirBudget) {
  const auto id = ids(12);
  std::vector<Snapshot::Activated> activated;
  for (int i = 6; i < 12; ++i) activated.push_back(reached(id[i], id[0], std::string(700, 'y')));
  const auto fewSeeds = Snapshot::make({seed(id[0]), seed(id[1])}, activated, at(0));
  EXPECT_LE(Snapshot::encodedSize(fewSeeds), Snapshot::maxEncodedBytes);
  EXPECT_EQ(fewSeeds.seeds.size(), 2u);
  ASSERT_FALSE(fewSeeds.activated.empty());
  EXPECT_LT(fewSeeds.activated.size(), 6u);
  EXPECT_EQ(fewSeeds.activated.front().entryId, id[6]);

  // Seeds alone are too long (each slash counts as two bytes): every activated entry
  // goes first, then seeds from the end.
  std::vector<Snapshot::Seed> seeds;
  for (int i = 0; i < 6; ++i) seeds.push_back(seed(id[i], std::string(400, 'x') + std::string(400, '/')));
  const auto trimmed = Snapshot::make(seeds, activated, at(0));
  EXPECT_LE(Snapshot::encodedSize(trimmed), Snapshot::maxEncodedBytes);
  EXPECT_TRUE(trimmed.activated.empty());
  EXPECT_EQ(trimmed.seeds.size(), 3u);
  EXPECT_EQ(trimmed.seeds.front().entryId, id[0]);

  const auto seedOnly = Snapshot::Seed{id[0], "x", MemorySeedChannel::graphNeighbor, std::nullopt};
  EXPECT_FALSE(json(seedOnly).contains("matchedKeyword"));
  EXPECT_EQ(json::parse(R"({"entryId":")" + id[0].uuidString() +
                        R"(","text":"x","channel":"graph","matchedKeyword":null})")
                .get<Snapshot::Seed>(),
            seedOnly);
  EXPECT_EQ(json::parse(R"({"parentSeedId":")" + id[0].uuidString() + R"(","hop":0,"edgeKind":"x"})")
                .get<Snapshot::Path>()
                .hop,
            0);
}

MemoryStyleRule rule(std::string text, Scenario scenario) {
  return MemoryStyleRule{std::move(text), scenario, {Uuid::random(), Uuid::random()}};
}

TEST(MemoryDerivedRecordsTest, ProfileRecordsKnowWhenTheyAreValid) {
  EXPECT_TRUE((MemoryProfileAboutMe{" \n" + std::string(300, 'a') + "\n ", {}, at(0)}.isValid()));
  EXPECT_FALSE((MemoryProfileAboutMe{std::string(301, 'a'), {}, at(0)}.isValid()));
  EXPECT_FALSE((MemoryProfileAboutMe{"   ", {}, at(0)}.isValid()));

  const MemoryProfileMyStyle automatic({rule("Short.", Scenario::mail), rule("Emoji ok.", Scenario::code)}, at(0));
  EXPECT_EQ(automatic.text, "Short.\nEmoji ok.");
  EXPECT_EQ(automatic.promptText(Scenario::mail), "Short.");
  EXPECT_EQ(automatic.promptText(Scenario::notes), std::nullopt);
  EXPECT_EQ(automatic.promptText(Scenario::general), std::nullopt);
  auto edited = automatic;
  edited.text += " ";
  EXPECT_FALSE(edited.isValid());
  const auto r120 = [](char c) { return rule(std::string(120, c), Scenario::mail); };
  EXPECT_FALSE(MemoryProfileMyStyle({r120('a'), r120('b'), r120('c')}, at(0)).isValid());  // 362 characters
  EXPECT_FALSE(MemoryProfileMyStyle(std::vector<MemoryStyleRule>{}, at(0)).isValid());
  EXPECT_FALSE(MemoryProfileMyStyle({r120('a'), r120('b'), r120('c'), r120('d')}, at(0)).isValid());

  const auto manual = json::parse(R"({"text":"Terse.","updatedAt":"2024-05-01T08:30:00Z"})").get<MemoryProfileMyStyle>();
  EXPECT_EQ(manual.source(), MemoryProfileMyStyle::Source::manual);
  EXPECT_EQ(json(manual).size(), 2u);
  EXPECT_EQ(manual.promptText(Scenario::general), "Terse.");
  EXPECT_EQ(json(automatic).size(), 4u);
  auto withRules = json(automatic);
  withRules.erase("source");
  EXPECT_FALSE(withRules.get<MemoryProfileMyStyle>().isValid());  // a manual style may not carry rules
  EXPECT_FALSE(withRules.get<MemoryProfileMyStyle>().promptText(Scenario::mail));
  EXPECT_THROW(json::parse(R"({"text":"x","updatedAt":"2024-05-01T08:30:00Z"})").get<MemoryProfileAboutMe>(),
               std::exception);

  EXPECT_TRUE((MemoryProfileDraft{true, std::string(64, 'F')}.isValid()));
  EXPECT_TRUE((MemoryProfileDraft{true, ""}.isValid()));
  EXPECT_TRUE(isEvidenceFingerprint(std::string(63, 'a') + "\uFF21"));  // a full-width A
  EXPECT_FALSE((MemoryProfileDraft{true, std::string(63, 'a')}.isValid()));
  EXPECT_FALSE((MemoryProfileDraft{true, std::string(63, 'a') + "g"}.isValid()));
  EXPECT_EQ(kMemoryProfileMetaKeyTable.parse("profileDraft"), MemoryProfileMetaKey::profileDraft);
  EXPECT_EQ(kMemoryProfileMetaKeyTable.parse("ProfileDraft"), std::nullopt);
}

TEST(MemoryDerivedRecordsTest, StyleObservationsComeOnlyFromStyleEdits) {
  const double start = 1'700'000'000;
  const Date now = at(start + 100);
  const auto observe = [&](auto change) {
    test::EditedSession s;
    change(s);
    return MemoryStyleObservation::observation(s.make(), now);
  };
  using S = test::EditedSession;
  const struct {
    const char* name;
    std::function<void(S&)> change;
    bool observed;
  } kCases[] = {
      {"capitalised and a period", [](S&) {}, true},
      {"read back whole", [](S& s) { s.mode = PostInjectionObservation::Mode::full; }, false},
      {"unchanged", [](S& s) { s.status = PostInjectionObservation::Status::unchanged; }, false},
      {"read before the start", [&](S& s) { s.observedAt = s.start - 1; }, false},
      {"read at the start", [&](S& s) { s.observedAt = s.start; }, true},
      {"read after now", [&](S& s) { s.observedAt = start + 101; }, false},
      {"read at now", [&](S& s) { s.observedAt = start + 100; }, true},
      {"1001 characters", [](S& s) { s.observed = std::string(1001, 'x'); }, false},
      {"over 8000 bytes", [](S& s) {
         s.observed.clear();
         for (int i = 0; i < 321; ++i) s.observed += "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
       }, false},
      {"only blanks", [](S& s) { s.observed = " \n "; }, false},
      {"a new sentence appended", [](S& s) { s.observed = "see you at 5 and bring the slides"; }, false},
      {"only a final period", [](S& s) { s.observed = "see you at 5."; }, true},
      {"only trailing line breaks", [](S& s) { s.observed = "see you at 5\n\n"; }, false},
      {"every letter replaced", [](S& s) { s.injected = "abc"; s.observed = "xyz"; }, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(observe(c.change).has_value(), c.observed);
  }
  const auto styled = *observe([](S&) {});
  EXPECT_EQ(styled.scenario, Scenario::mail);
  EXPECT_EQ(styled.stage, MemoryStyleObservation::Stage::asr);
  EXPECT_TRUE(styled.canSupportStyleRule());
  EXPECT_FALSE(observe([](S& s) { s.observed = "see you at 6"; })->canSupportStyleRule());
  const auto noApp = *observe([](S& s) { s.bundle.reset(); });
  EXPECT_EQ(noApp.scenario, Scenario::general);
  EXPECT_FALSE(noApp.canSupportStyleRule());
  const auto path = *observe([](S& s) {
    s.injected = "open /usr/bin";
    s.observed = "Open /usr/bin.";
  });
  EXPECT_TRUE(path.canSupportStyleRule());
}

TEST(MemoryDerivedRecordsTest, LearningSnapshotsNormaliseAndScheduleRetries) {
  const double now = 1'700'000'000;
  MemoryStyleLearningSnapshot s = MemoryStyleLearningSnapshot::fresh(MemoryStyleLearningSnapshot::Mode::learning, 0);
  const auto observation = [](double at_, std::size_t bytes) {
    MemoryStyleObservation o;
    o.sessionID = Uuid::random();
    o.observedAt = at(at_);
    o.injectedText = std::string(bytes / 2, 'a');
    o.observedText = std::string(bytes - bytes / 2, 'b');
    return o;
  };
  for (int i = 0; i < 25; ++i) s.observations.push_back(observation(now - 100 + i, 10));
  s.normalize(at(now));
  ASSERT_EQ(s.observations.size(), 20u);
  EXPECT_EQ(s.observations.front().observedAt, at(now - 95));
  s.observations.clear();
  for (int i = 0; i < 5; ++i) s.observations.push_back(observation(now - 10 + i, 15'000));
  s.observations.push_back(observation(now - 2'592'000, 10));
  s.observations.push_back(observation(now - 2'591'999, 10));
  s.observations.push_back(observation(now + 1, 10));
  s.normalize(at(now));
  EXPECT_EQ(s.observations.size(), 4u);  // the 30-day-old, the future and the oldest large one went

  s.draftStatus = MemoryStyleLearningSnapshot::DraftStatus::generating;
  s.draftStartedAtEpoch = now - 60;
  s.normalize(at(now));
  EXPECT_EQ(s.draftStatus, MemoryStyleLearningSnapshot::DraftStatus::generating);
  s.normalize(at(now + 0.5));
  EXPECT_EQ(s.draftStatus, MemoryStyleLearningSnapshot::DraftStatus::failed);
  EXPECT_EQ(s.failureReason, "timeout");
  EXPECT_EQ(s.failedAttemptCount, 1);

  s.failedAttemptCount = 2;
  s.lastFailedAtEpoch = now;
  EXPECT_EQ(s.nextAutomaticRetryAt(), at(now + 21'600));
  s.failedAttemptCount = 4;
  EXPECT_EQ(s.nextAutomaticRetryAt(), std::nullopt);
  EXPECT_TRUE(s.isAutomaticRetryExhausted());
  s.failureReason = "model_unavailable";
  EXPECT_FALSE(s.isAutomaticRetryExhausted());
  s.failureReason = "x";
  s.failedAttemptCount.reset();
  EXPECT_EQ(s.nextAutomaticRetryAt(), distantPastDate());

  auto j = json(s);
  EXPECT_FALSE(j.contains("lastContextFingerprint"));
  j["observations"] = {json(observation(now, 4))};
  j["observations"][0]["stage"] = "draft";
  EXPECT_ANY_THROW(j.get<MemoryStyleLearningSnapshot>());
}

TEST(MemoryDerivedRecordsTest, RulesAreSupportedOnlyByEligibleSessionsOfTheirScenario) {
  const Date now = at(1'700'000'100);
  test::EditedSession s;
  const auto eligible = *MemoryStyleObservation::observation(s.make(), now);
  const auto other = *MemoryStyleObservation::observation(s.make(), now);
  MemoryStyleRule r{"Capitalise.", Scenario::mail, {eligible.sessionID, other.sessionID}};
  EXPECT_TRUE(r.isSupported({eligible, other}));
  EXPECT_FALSE(r.isSupported({eligible}));
  r.supportSessionIDs = {eligible.sessionID, eligible.sessionID};
  EXPECT_FALSE(r.isValid());
}

MemoryExportPayload payload(int64_t version) {
  MemoryExportPayload p;
  p.schemaVersion = version;
  p.exportedAt = at(1714552200.5);
  PersonalContextEntry e;
  e.id = Uuid::random();
  e.primaryText = "a/b";
  e.createdAt = at(1714552100.25);
  e.updatedAt = e.createdAt;
  p.entries = {e};
  p.pins = {GalaxyPinRecord::make("k:a/b", std::array<float, 3>{1, 2, 3}, at(1714552000))};
  if (version == 6) {
    p.epochID = "parlix.memory.epoch.genesis.v1";
    p.controlJSON = std::vector<uint8_t>{'{', '}'};
    p.controlDigest = std::string(64, '0');
    p.entryDecisionIDs = std::map<std::string, Uuid>{{e.id.uuidString(), Uuid::random()}};
    p.profile = MemoryProfileSnapshot{};
  }
  return p;
}

TEST(MemoryDerivedRecordsTest, ExportPayloadsWriteDatesByVersion) {
  const auto v6 = payload(6);
  const auto text6 = v6.encode();
  const auto doc6 = json::parse(text6);
  EXPECT_DOUBLE_EQ(doc6["exportedAt"].get<double>(), 1714552200.5);
  EXPECT_DOUBLE_EQ(doc6["entries"][0]["createdAt"].get<double>(), 1714552100.25);
  EXPECT_TRUE(doc6["pins"][0]["updatedAt"].is_number());
  EXPECT_EQ(MemoryExportPayload::decode(text6), v6);
  EXPECT_NE(text6.find("\"k:a/b\""), std::string::npos);  // slashes plain
  EXPECT_NE(text6.find("\n  \"controlDigest\""), std::string::npos);

  const auto text5 = payload(5).encode();
  EXPECT_EQ(json::parse(text5)["exportedAt"], "2024-05-01T08:30:00Z");
  auto v5 = json::parse(text5);
  v5["epochID"] = "x";
  v5["profile"] = json(MemoryProfileSnapshot{});
  const auto read5 = MemoryExportPayload::decode(v5.dump());
  EXPECT_FALSE(read5.epochID);
  EXPECT_FALSE(read5.profile);
  EXPECT_EQ(read5.exportedAt, at(1714552200));  // whole seconds below version 6

  auto withIsoDates = doc6;
  withIsoDates["exportedAt"] = "2024-05-01T08:30:00Z";
  EXPECT_THROW(MemoryExportPayload::decode(withIsoDates.dump()), SharedError);
  auto noProfile = doc6;
  noProfile.erase("profile");
  EXPECT_THROW(MemoryExportPayload::decode(noProfile.dump()), SharedError);
  auto missingControl = v6;
  missingControl.profile.reset();
  EXPECT_THROW(missingControl.encode(), MemoryCoderError);
  for (const int64_t bad : {0, 7}) {
    auto p = payload(5);
    p.schemaVersion = bad;
    EXPECT_THROW(p.encode(), MemoryCoderError);
    auto doc = json::parse(text5);
    doc["schemaVersion"] = bad;
    try {
      MemoryExportPayload::decode(doc.dump());
      ADD_FAILURE() << bad;
    } catch (const MemoryCoderError& e) {
      EXPECT_EQ(e.errorCase(), MemoryCoderError::Case::readCorrupt);
    }
  }
  auto bare = json::parse(text5);
  for (const auto* key : {"entities", "episodes", "utterances", "pins"}) bare.erase(key);
  EXPECT_TRUE(MemoryExportPayload::decode(bare.dump()).pins.empty());
  bare.erase("entries");
  EXPECT_THROW(MemoryExportPayload::decode(bare.dump()), SharedError);
  bare.erase("schemaVersion");
  EXPECT_THROW(MemoryExportPayload::decode(bare.dump()), SharedError);

  const auto snapshotOnlyDraft = json::parse(R"({"draft":{"idleAutoDraft":false,"lastEvidenceFingerprint":""}})")
                                     .get<MemoryProfileSnapshot>();
  EXPECT_FALSE(snapshotOnlyDraft.draft.idleAutoDraft);
  EXPECT_FALSE(snapshotOnlyDraft.aboutMe);
  EXPECT_THROW(json::parse("{}").get<MemoryProfileSnapshot>(), std::exception);
}

Utterance candidate(std::string key, std::size_t characters, UtteranceSubjectKind kind = UtteranceSubjectKind::im) {
  Utterance u;
  u.id = Uuid::random().uuidString();
  u.subjectKind = kind;
  u.subjectKey = std::move(key);
  u.text = std::string(characters, 'x');
  return u;
}

TEST(MemoryDerivedRecordsTest, RetrievalBatchesPickOneSubjectWithinBudget) {
  std::vector<Utterance> withTerms{candidate("k", 10)};
  withTerms[0].retrievalTerms = std::vector<std::string>{};
  EXPECT_FALSE(UtteranceRetrievalBatch::make(withTerms));
  EXPECT_FALSE(UtteranceRetrievalBatch::make({candidate("k", 2001)}));

  std::vector<Utterance> mixed;
  for (int i = 0; i < 5; ++i) mixed.push_back(candidate("k", 1900));
  mixed.push_back(candidate("j", 10));
  mixed.push_back(candidate("k", 300));
  const auto batch = UtteranceRetrievalBatch::make(mixed);
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->sources().size(), 5u);
  EXPECT_EQ(batch->sources()[4].id, mixed[6].id);

  std::vector<Utterance> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(candidate("k", 10));
  ten.push_back(candidate("k", 10, UtteranceSubjectKind::project));
  EXPECT_EQ(UtteranceRetrievalBatch::make(ten)->sources().size(), 8u);

  const auto two = *UtteranceRetrievalBatch::make({candidate("k", 3), candidate("k", 2)});
  const auto messages = two.messages();
  EXPECT_EQ(messages.user, R"([{"id":0,"text":"xxx"},{"id":1,"text":"xx"}])");
  EXPECT_EQ(messages.system.size(), 1058u);
  EXPECT_EQ(messages.system.substr(0, 26), "Create short Chinese searc");
}

TEST(MemoryDerivedRecordsTest, RetrievalRepliesAreTakenWholeOrNotAtAll) {
  const auto two = *UtteranceRetrievalBatch::make({candidate("k", 3), candidate("k", 2)});
  const std::string kValidReply = R"({"rows":[{"id":0,"terms":[]},{"id":1,"terms":[]}]})";
  EXPECT_EQ(two.terms(kValidReply).size(), 2u);
  EXPECT_EQ(two.terms(R"({"rows":[{"id":1,"terms":[]},{"id":0,"terms":["发布说明","一二三四五六七八九十一二三四五六"]}]})"),
            (std::vector<std::vector<std::string>>{{"发布说明", "一二三四五六七八九十一二三四五六"}, {}}));
  const struct {
    const char* name;
    std::string reply;
    bool invalidResponse;  // else a JSON reading error
  } kCases[] = {
      {"fenced", "```json\n{\"rows\":[]}\n```", false},
      {"bare string", R"("rows")", false},
      {"id as text", R"({"rows":[{"id":"0","terms":[]},{"id":1,"terms":[]}]})", false},
      {"top-level array", R"([{"id":0,"terms":[]},{"id":1,"terms":[]}])", true},
      {"extra top key", R"({"rows":[{"id":0,"terms":[]},{"id":1,"terms":[]}],"note":1})", true},
      {"one row too few", R"({"rows":[{"id":0,"terms":[]}]})", true},
      {"extra row key", R"({"rows":[{"id":0,"terms":[],"x":1},{"id":1,"terms":[]}]})", true},
      {"repeated id", R"({"rows":[{"id":0,"terms":[]},{"id":0,"terms":[]}]})", true},
      {"four phrases", R"({"rows":[{"id":0,"terms":["ab","cd","ef","gh"]},{"id":1,"terms":[]}]})", true},
      {"one character", R"({"rows":[{"id":0,"terms":["a"]},{"id":1,"terms":[]}]})", true},
      {"seventeen characters", R"({"rows":[{"id":0,"terms":["abcdefghijklmnopq"]},{"id":1,"terms":[]}]})", true},
      {"repeated phrase", R"({"rows":[{"id":0,"terms":["ab","ab"]},{"id":1,"terms":[]}]})", true},
      {"trailing blank", R"({"rows":[{"id":0,"terms":["ab "]},{"id":1,"terms":[]}]})", true},
      {"16385 bytes", kValidReply + std::string(16385 - kValidReply.size(), ' '), true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    try {
      two.terms(c.reply);
      ADD_FAILURE() << "accepted";
    } catch (const SubjectHistorySelectionError&) {
      EXPECT_TRUE(c.invalidResponse);
    } catch (const SharedError&) {
      EXPECT_FALSE(c.invalidResponse);
    }
  }
}

}  // namespace
}  // namespace parlix
