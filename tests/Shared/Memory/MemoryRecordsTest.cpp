// The memory records' construction rules, JSON coding and equality: entries and scopes,
// entities and episodes, edges and the inferred task, utterances and retrieval terms.
#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Shared/Foundation/CodableHelpers.h"
#include "Shared/Memory/ContextEdge.h"
#include "Shared/Memory/InferredTask.h"
#include "Shared/Memory/MemoryEntity.h"
#include "Shared/Memory/MemoryEntityEndpoint.h"
#include "Shared/Memory/MemoryEpisode.h"
#include "Shared/Memory/PersonalContextEntry.h"
#include "Shared/Memory/TimeOfDay.h"
#include "Shared/Memory/Utterance.h"
#include "Shared/Memory/UtteranceRetrievalTerms.h"

namespace parlix {
namespace {

using json = nlohmann::json;

Date at(double seconds) { return dateFromSecondsSince1970(seconds); }

template <class T>
bool decodes(const json& j) {
  try {
    (void)j.get<T>();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

PersonalContextEntry fullEntry() {
  PersonalContextEntry e;
  e.id = Uuid::random();
  e.kind = EntryKind::correction;
  e.state = EntryState::candidate;
  e.primaryText = "Parlix";
  e.aliases = {"parlix app"};
  e.wrongForms = {"parlicks"};
  e.description = "the app";
  e.userNote = "";
  e.scope.kinds = {ScopeKind::session, ScopeKind::app};
  e.scope.inferredTask = InferredTaskMatcher{};
  e.source = EntrySource::vibeCoding;
  e.sourceDocument = "notes.md";
  e.importBatchId = Uuid::random();
  e.entityId = "proj:parlix";
  e.confidence = 0.25;
  e.useCount = 3;
  e.rejects = 1;
  e.manualPriority = 7;
  e.lastUsedAt = at(1714552200.125);
  e.createdAt = at(1714552100.5);
  e.updatedAt = at(1714552300.75);
  e.stateChangedAt = at(1714552150);
  e.sourceSessionId = Uuid::random();
  e.deprecatedBy = Uuid::random();
  return e;
}

TEST(MemoryRecordsTest, EntryConstructionBringsNumbersIntoRangeAndSettersDoNot) {
  PersonalContextEntry fields;
  fields.createdAt = at(100);
  const struct {
    double confidence;
    int64_t useCount;
    int64_t priority;
    double expectedConfidence;
    int64_t expectedUses;
    int64_t expectedPriority;
  } kCases[] = {{1.7, 1, 12, 1.0, 1, 10}, {-0.2, -3, -1, 0.0, 0, 0}, {NAN, 0, 5, 1.0, 0, 5}};
  for (const auto& c : kCases) {
    fields.confidence = c.confidence;
    fields.useCount = c.useCount;
    fields.manualPriority = c.priority;
    const auto made = PersonalContextEntry::make(fields);
    EXPECT_EQ(made.confidence, c.expectedConfidence);
    EXPECT_EQ(made.useCount, c.expectedUses);
    EXPECT_EQ(made.manualPriority, c.expectedPriority);
    EXPECT_EQ(made.updatedAt, fields.createdAt);
  }
  auto entry = PersonalContextEntry::make(fields, at(50));
  EXPECT_EQ(entry.updatedAt, at(50));
  entry.confidence = 1.7;
  EXPECT_EQ(entry.confidence, 1.7);
}

TEST(MemoryRecordsTest, EntriesRoundTripAndOmitAbsentFields) {
  DateCodingScope numbers(DateCoding::secondsSince1970);
  const auto e = fullEntry();
  EXPECT_EQ(json(e).get<PersonalContextEntry>(), e);

  PersonalContextEntry bare;
  bare.id = Uuid::random();
  const json j = bare;
  EXPECT_EQ(j.size(), 15u);
  EXPECT_EQ(j["aliases"], json::array());
  EXPECT_EQ(j["scope"].dump(), R"({"kinds":["global"]})");
  EXPECT_EQ(json(e)["scope"]["kinds"], (json{"app", "session"}));
  EXPECT_EQ(json(e)["scope"]["inferredTask"], json::object());
  EXPECT_EQ(json(e)["source"], "vibe_coding");
  EXPECT_EQ(json(e)["id"], e.id.uuidString());

  auto stored = json(bare);
  stored["confidence"] = 1.7;
  stored["manualPriority"] = 12;
  stored["description"] = nullptr;
  const auto read = stored.get<PersonalContextEntry>();
  EXPECT_EQ(read.confidence, 1.7);
  EXPECT_EQ(read.manualPriority, 12);
  EXPECT_FALSE(read.description);
}

TEST(MemoryRecordsTest, EntryReadingIsStrict) {
  const json base = PersonalContextEntry{};
  const struct {
    const char* name;
    std::function<void(json&)> change;
    bool decodes;
  } kCases[] = {
      {"unknown key", [](json& j) { j["future"] = 1; }, true},
      {"no aliases", [](json& j) { j.erase("aliases"); }, false},
      {"null aliases", [](json& j) { j["aliases"] = nullptr; }, false},
      {"no description", [](json& j) { j.erase("description"); }, true},
      {"case name of a source", [](json& j) { j["source"] = "vibeCoding"; }, false},
      {"snake-case source", [](json& j) { j["source"] = "onboarding_seed"; }, true},
      {"capital kind", [](json& j) { j["kind"] = "Term"; }, false},
      {"integer as text", [](json& j) { j["useCount"] = "3"; }, false},
      {"fractional count", [](json& j) { j["useCount"] = 1.5; }, false},
      {"unknown scope kind", [](json& j) { j["scope"]["kinds"] = {"global", "planet"}; }, false},
      {"scope without kinds", [](json& j) { j["scope"] = json::object(); }, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    json j = base;
    c.change(j);
    EXPECT_EQ(decodes<PersonalContextEntry>(j), c.decodes);
  }
  EXPECT_EQ(json::parse(R"({"kinds":["app","app"]})").get<EntryScope>().kinds, std::set<ScopeKind>{ScopeKind::app});
}

TEST(MemoryRecordsTest, ScopesCompareAsSetsAndListsAsLists) {
  EntryScope a;
  a.kinds = {ScopeKind::session, ScopeKind::app};
  EntryScope b;
  b.kinds = {ScopeKind::app, ScopeKind::session};
  EXPECT_EQ(a, b);
  a.appBundleIds = std::vector<std::string>{"x", "y"};
  b.appBundleIds = std::vector<std::string>{"y", "x"};
  EXPECT_NE(a, b);
  b.appBundleIds = std::vector<std::string>{};
  a.appBundleIds.reset();
  EXPECT_NE(a, b);
  EXPECT_EQ(json(EntryScope{}).dump(), R"({"kinds":[]})");
  b.appBundleIds.reset();
  b.inferredTask = InferredTaskMatcher{};
  EXPECT_NE(a, b);
  auto e1 = fullEntry();
  auto e2 = e1;
  e2.updatedAt += std::chrono::seconds(1);
  EXPECT_NE(e1, e2);
  e2 = e1;
  e2.primaryText = "Parlix";  // the same text written alike
  e1.description = "cafe\u0301";
  e2.description = "caf\u00e9";
  EXPECT_EQ(e1, e2);
}

TEST(MemoryRecordsTest, EntitiesAndEpisodesFollowTheirRules) {
  MemoryEntity fields;
  fields.sessionCount = -3;
  fields.createdAt = at(100);
  EXPECT_EQ(MemoryEntity::make(fields).sessionCount, 0);
  EXPECT_EQ(MemoryEntity::make(fields).updatedAt, at(100));
  EXPECT_EQ(MemoryEntity::make(fields, at(50)).updatedAt, at(50));

  json entity = fields;
  EXPECT_FALSE(entity.contains("lastSeenAt"));
  EXPECT_EQ(entity["card"].dump(), R"({"activeTopics":[]})");
  EXPECT_EQ(entity.get<MemoryEntity>().sessionCount, -3);
  entity["kind"] = "mail_recipient";
  EXPECT_EQ(entity.get<MemoryEntity>().kind, MemoryEntityKind::mailRecipient);
  for (const auto& [key, value] : {std::pair<const char*, json>{"kind", "personIM"}, {"card", json::object()},
                                   {"scenario", "instantMessaging"}}) {
    json broken = entity;
    broken[key] = value;
    EXPECT_FALSE(decodes<MemoryEntity>(broken)) << key;
  }
  EXPECT_EQ(kMemoryEntityKindTable.parse("Project"), std::nullopt);
  EXPECT_EQ(kMemoryEntityKindTable.parse("person_im "), std::nullopt);

  MemoryEpisode episode;
  episode.summary = std::string(199, 'x') + "\U0001F468\u200D\U0001F469\u200D\U0001F467" + "y";  // 201 characters
  EXPECT_EQ(MemoryEpisode::make(episode).summary, std::string(199, 'x') + "\U0001F468\u200D\U0001F469\u200D\U0001F467");
  episode.summary = std::string(300, 'x');
  EXPECT_EQ(json(episode).get<MemoryEpisode>().summary.size(), 300u);
  json written = episode;
  EXPECT_FALSE(written.contains("threadKey"));
  EXPECT_EQ(written["sourceSessionIds"], json::array());
  written["sourceSessionIds"] = {"not a uuid"};
  EXPECT_FALSE(decodes<MemoryEpisode>(written));
}

TEST(MemoryRecordsTest, EntityEndpointsAreFixedVersionEightUuids) {
  EXPECT_EQ(MemoryEntityEndpoint::uuid("abc").uuidString(), "8906116D-2483-8454-BE57-27BCEC4757F6");
  EXPECT_NE(MemoryEntityEndpoint::uuid("abc"), MemoryEntityEndpoint::uuid("ABC"));
  EXPECT_NE(MemoryEntityEndpoint::uuid("abc"), MemoryEntityEndpoint::uuid(" abc"));
  for (const auto* id : {"", "张三"}) {
    const auto bytes = MemoryEntityEndpoint::uuid(id).bytes();
    EXPECT_EQ(bytes[6] >> 4, 8);
    EXPECT_EQ(bytes[8] >> 6, 2);
  }
}

TEST(MemoryRecordsTest, EdgeWeightsClampOnlyOnConstruction) {
  const struct {
    double given;
    double stored;
  } kCases[] = {{1.7, 1.0}, {-0.5, 0.0}, {NAN, 1.0}, {0.25, 0.25}};
  for (const auto& c : kCases) {
    EXPECT_EQ(ContextEdge::make(Uuid(), Uuid(), Uuid(), EdgeKind::mentionedWith, c.given, EdgeSource::manual, at(0)).weight,
              c.stored);
  }
  DateCodingScope numbers(DateCoding::secondsSince1970);
  auto edge = ContextEdge::make(Uuid::random(), Uuid::random(), Uuid::random(), EdgeKind::entityMention, 0.5,
                                EdgeSource::llmSuggested, at(10));
  json j = edge;
  j["weight"] = 1.7;
  EXPECT_EQ(j.get<ContextEdge>().weight, 1.7);
  j.erase("createdAt");
  EXPECT_FALSE(decodes<ContextEdge>(j));
  j = edge;
  j["kind"] = "EntityMention";
  EXPECT_FALSE(decodes<ContextEdge>(j));
  EXPECT_TRUE(ContextEdge::make(edge.id, edge.fromId, edge.fromId, edge.kind, 1, edge.source, at(0)).isSelfLoop());

  InferredTask task;
  EXPECT_TRUE(task.isEmpty());
  EXPECT_EQ(json(task).dump(), "{}");
  task.projectTag = "";
  EXPECT_FALSE(task.isEmpty());
  EXPECT_FALSE(json::parse(R"({"taskType":null})").get<InferredTask>().taskType);
}

TEST(MemoryRecordsTest, TimesOfDayFollowTheHourAroundTheClock) {
  const std::pair<int64_t, TimeOfDay> kCases[] = {
      {4, TimeOfDay::night},   {5, TimeOfDay::earlyMorning}, {7, TimeOfDay::earlyMorning}, {8, TimeOfDay::morning},
      {11, TimeOfDay::morning}, {12, TimeOfDay::afternoon},  {17, TimeOfDay::afternoon},   {18, TimeOfDay::evening},
      {21, TimeOfDay::evening}, {22, TimeOfDay::night},      {0, TimeOfDay::night},        {29, TimeOfDay::earlyMorning},
      {-1, TimeOfDay::night},   {-19, TimeOfDay::earlyMorning}, {48, TimeOfDay::night},
  };
  for (const auto& [hour, expected] : kCases) EXPECT_EQ(TimeOfDays::fromHour(hour), expected) << hour;
  EXPECT_EQ(TimeOfDays::fromDate(at(1714552200), "UTC"), TimeOfDay::morning);  // 08:30 UTC
  EXPECT_EQ(TimeOfDays::fromDate(at(1714552200), "Asia/Shanghai"), TimeOfDay::afternoon);
}

TEST(MemoryRecordsTest, RetrievalTermsPassOnlyTheRule) {
  const auto repeat = [](std::size_t n, const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::vector<std::string> sixOfThirty{repeat(30, "a"), repeat(30, "b"), repeat(30, "c"),
                                             repeat(30, "d"), repeat(30, "e"), repeat(30, "f")};
  const struct {
    const char* name;
    std::vector<std::string> terms;
    bool passes;
  } kCases[] = {
      {"empty", {}, true},
      {"seven", {"a", "b", "c", "d", "e", "f", "g"}, false},
      {"180 characters", sixOfThirty, true},
      {"185 characters", {repeat(37, "a"), repeat(37, "b"), repeat(37, "c"), repeat(37, "d"), repeat(37, "e")}, false},
      {"40 characters", {repeat(40, "字")}, true},
      {"41 characters", {repeat(41, "a")}, false},
      {"trailing blank", {"term "}, false},
      {"tab", {"te\trm"}, false},
      {"line feed", {"te\nrm"}, false},
      {"zero-width joiner", {"\U0001F468\u200D\U0001F469"}, false},
      {"angle bracket", {"a<b"}, false},
      {"repeated", {"term", "term"}, false},
      {"canonically repeated", {"cafe\u0301", "caf\u00e9"}, false},
      {"in its own order", {"zeta", "alpha"}, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto result = UtteranceRetrievalTerms::validated(c.terms);
    EXPECT_EQ(result.has_value(), c.passes);
    if (result) {
      EXPECT_EQ(*result, c.terms);
    }
  }
  for (const auto* yes : {"a", "Z", "7", "#", "+", "_"}) EXPECT_TRUE(isASCIITermCharacter(yes)) << yes;
  for (const auto* no : {"-", ".", " ", "é", "中", "\U0001F600", "\r\n"}) EXPECT_FALSE(isASCIITermCharacter(no)) << no;
  EXPECT_FALSE(isASCIITermCharacter(std::nullopt));
}

TEST(MemoryRecordsTest, TheRetrievalTermSwitchNeedsExactlyOne) {
  const std::pair<const char*, bool> kCases[] = {{"1", true}, {"true", false}, {"0", false}, {"", false}, {" 1", false}};
  for (const auto& [value, on] : kCases) {
    ::setenv("PARLIX_TMEM_DREAM_TERMS", value, 1);
    EXPECT_EQ(UtteranceRetrievalTerms::isEnabled(), on) << value;
  }
  ::unsetenv("PARLIX_TMEM_DREAM_TERMS");
  EXPECT_FALSE(UtteranceRetrievalTerms::isEnabled());
}

TEST(MemoryRecordsTest, UtterancesKeepEmptyTermListsApartFromAbsentOnes) {
  Utterance u;
  u.id = "u1";
  u.sessionId = Uuid::random();
  u.subjectKey = "alice";
  u.text = "hello";
  u.recordedAt = at(100);
  EXPECT_EQ(Utterance::make(u).updatedAt, at(100));
  json j = u;
  for (const auto* key : {"projectRemoteKey", "threadKey", "displayName", "provenance", "retrievalTerms",
                          "retrievalRevision"}) {
    EXPECT_FALSE(j.contains(key)) << key;
  }
  u.retrievalTerms = std::vector<std::string>{};
  j = u;
  EXPECT_EQ(j["retrievalTerms"], json::array());
  EXPECT_EQ(j.get<Utterance>().retrievalTerms, std::vector<std::string>{});
  j["retrievalTerms"] = std::vector<std::string>(10, "t");
  EXPECT_EQ(j.get<Utterance>().retrievalTerms->size(), 10u);
  j["subjectKind"] = "IM";
  EXPECT_FALSE(decodes<Utterance>(j));
  auto other = u;
  other.retrievalRevision = "r";
  EXPECT_NE(other, u);
}

}  // namespace
}  // namespace parlix
