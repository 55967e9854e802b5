#include "Shared/Text/HotWordItem.h"

#include <cmath>
#include <unordered_set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Shared/Foundation/SharedError.h"

namespace parlix {
namespace {

using json = nlohmann::json;

HotWordItem item(std::string text, double score, HotWordSource source = HotWordSource::manual()) {
  return HotWordItem(Uuid::random(), std::move(text), score, std::move(source), HotWordItem::Clock::now());
}

TEST(HotWordItemTest, InitialiserClampsTheScore) {
  const struct {
    double given, stored;
  } kCases[] = {{-0.3, 0}, {1.7, 1}, {std::nan(""), 0}, {0.42, 0.42}, {0, 0}, {1, 1}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(item("x", c.given).score(), c.stored);
  }
}

TEST(HotWordItemTest, FactoriesSetScoreSourceFreshIdAndNow) {
  const auto before = HotWordItem::Clock::now();
  const auto named = HotWordItem::namedEntity("Alice", "notes.pdf");
  const auto frequent = HotWordItem::frequentWord("kernel", "notes.pdf");
  const auto manual = HotWordItem::manual("Parlix");
  EXPECT_EQ(named.score(), 1.0);
  EXPECT_EQ(named.source(), HotWordSource::document("notes.pdf"));
  EXPECT_EQ(frequent.score(), 0.7);
  EXPECT_EQ(manual.score(), 0.5);
  EXPECT_TRUE(manual.source().isManual());
  EXPECT_NE(named.id(), frequent.id());
  EXPECT_GE(named.createdAt(), before);
  EXPECT_LE(manual.createdAt(), HotWordItem::Clock::now());
}

TEST(HotWordItemTest, IdentityIsTheTextIgnoringCase) {
  const auto a = item("iPhone", 0.1, HotWordSource::document("a.pdf"));
  const auto b = item("IPHONE", 0.9);
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<HotWordItem>()(a), std::hash<HotWordItem>()(b));
  EXPECT_EQ((std::unordered_set<HotWordItem>{a, b}.size()), 1u);
  EXPECT_EQ(item("CAFE\u0301", 1), item("café", 1));  // canonically equivalent after lower-casing
  EXPECT_NE(item("iPhone", 1), item("iPhones", 1));
}

TEST(HotWordItemTest, SourceNamesAndEquality) {
  EXPECT_EQ(HotWordSource::manual().displayName(), "手动输入");
  EXPECT_EQ(HotWordSource::document("a.docx").displayName(), "a.docx");
  EXPECT_TRUE(HotWordSource::document("a").isDocument());
  EXPECT_NE(HotWordSource::document("a"), HotWordSource::document("A"));
  EXPECT_NE(HotWordSource::document("a"), HotWordSource::manual());
}

TEST(HotWordItemTest, JsonRoundTripKeepsEveryField) {
  const auto original = HotWordItem::namedEntity("北京", "旅行.md");
  const json j = original;
  EXPECT_EQ(j.at("source"), (json{{"type", "document"}, {"filename", "旅行.md"}}));
  EXPECT_TRUE(j.at("created_at").is_number());
  const auto decoded = j.get<HotWordItem>();
  EXPECT_EQ(decoded.id(), original.id());
  EXPECT_EQ(decoded.text(), "北京");
  EXPECT_EQ(decoded.score(), 1.0);
  EXPECT_EQ(decoded.source(), original.source());
  EXPECT_LT(std::chrono::abs(decoded.createdAt() - original.createdAt()), std::chrono::microseconds(1));
  EXPECT_EQ(json(HotWordItem::manual("x")).at("source"), (json{{"type", "manual"}}));
}

TEST(HotWordItemTest, DecodingIsStrictExceptForTheSourceType) {
  const json valid = {{"id", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},
                      {"text", "GPU"},
                      {"score", 3.5},
                      {"source", {{"type", "note"}, {"filename", "x"}}},
                      {"created_at", 0}};
  const auto decoded = valid.get<HotWordItem>();
  EXPECT_EQ(decoded.score(), 3.5);  // decoded scores are not clamped
  EXPECT_TRUE(decoded.source().isManual());
  EXPECT_EQ(decoded.createdAt(), HotWordItem::Clock::time_point(std::chrono::seconds(978307200)));

  auto isoDate = valid;
  isoDate["created_at"] = "2024-05-01T10:00:00Z";
  EXPECT_NO_THROW(isoDate.get<HotWordItem>());

  const struct {
    const char* name;
    json patch;
  } kBroken[] = {
      {"document without filename", {{"source", {{"type", "document"}}}}},
      {"source without type", {{"source", json::object()}}},
      {"score as text", {{"score", "1"}}},
      {"bad id", {{"id", "nope"}}},
      {"date as bool", {{"created_at", true}}},
  };
  for (const auto& c : kBroken) {
    SCOPED_TRACE(c.name);
    json j = valid;
    j.update(c.patch);
    EXPECT_THROW(j.get<HotWordItem>(), SharedError);
  }
  for (const char* key : {"id", "text", "score", "source", "created_at"}) {
    SCOPED_TRACE(key);
    json j = valid;
    j.erase(key);
    EXPECT_THROW(j.get<HotWordItem>(), SharedError);
  }
}

}  // namespace
}  // namespace parlix
