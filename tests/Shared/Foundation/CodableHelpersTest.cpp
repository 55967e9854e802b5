// JSON coding helpers: shared encoder/decoder errors, ISO 8601 dates, strict fields.
#include <gtest/gtest.h>

#include "Shared/Foundation/CodableHelpers.h"
#include "Shared/Foundation/JsonFields.h"

namespace parlix {
namespace {

struct Sample {
  std::string name;
  std::optional<int64_t> count;
  std::chrono::system_clock::time_point at;
};

void to_json(nlohmann::json& j, const Sample& s) {
  j = {{"name", s.name}, {"at", CodableHelpers::iso8601(s.at)}};
  putOptional(j, "count", s.count);
}

void from_json(const nlohmann::json& j, Sample& s) {
  s.name = requiredField<std::string>(j, "name");
  s.count = optionalField<int64_t>(j, "count");
  s.at = CodableHelpers::dateFromJson(j.at("at"));
}

TEST(CodableHelpersTest, DatesAreIsoWithoutFractions) {
  using namespace std::chrono;
  const auto date = sys_days(year(2025) / 3 / 1) + hours(8) + minutes(30);
  const Sample s{"a", std::nullopt, time_point_cast<system_clock::duration>(date)};
  const std::string json = CodableHelpers::encode(s);
  EXPECT_EQ(json, R"({"at":"2025-03-01T08:30:00Z","name":"a"})");
  EXPECT_EQ(CodableHelpers::decode<Sample>(json).at, s.at);
  EXPECT_FALSE(CodableHelpers::parseIso8601("2025-03-01T08:30:00.123Z"));
  EXPECT_EQ(CodableHelpers::parseIso8601("2025-03-01T10:30:00+02:00"), s.at);
  EXPECT_THROW(CodableHelpers::decode<Sample>(R"({"at":"2025-03-01T08:30:00.5Z","name":"a"})"), SharedError);
}

TEST(CodableHelpersTest, FailuresNameTheTypeAndOrNilSwallowsThem) {
  try {
    CodableHelpers::decode<Sample>("not json");
    FAIL();
  } catch (const SharedError& e) {
    EXPECT_EQ(e.errorCase(), SharedError::Case::decodingFailed);
    EXPECT_EQ(e.message().rfind("Sample: ", 0), 0u) << e.message();
  }
  EXPECT_FALSE(CodableHelpers::decodeOrNil<Sample>(std::nullopt));
  EXPECT_FALSE(CodableHelpers::decodeOrNil<Sample>(std::string_view("{")));
  try {
    CodableHelpers::encode(std::string("\xff\xfe"));
    FAIL();
  } catch (const SharedError& e) {
    EXPECT_EQ(e.errorCase(), SharedError::Case::encodingFailed);
    EXPECT_EQ(e.message().rfind("basic_string<", 0), 0u) << e.message();
  }
}

TEST(JsonFieldsTest, WrongTypesNeverConvertSilently) {
  const auto j = nlohmann::json::parse(R"({"i":1.5,"b":1,"s":"x","n":null,"u":-1})");
  EXPECT_THROW(requiredField<int64_t>(j, "i"), SharedError);
  EXPECT_THROW(requiredField<bool>(j, "b"), SharedError);
  EXPECT_THROW(requiredField<std::string>(j, "missing"), SharedError);
  EXPECT_THROW(requiredField<std::string>(j, "n"), SharedError);
  EXPECT_THROW(requiredField<uint32_t>(j, "u"), SharedError);
  EXPECT_EQ(optionalField<std::string>(j, "n"), std::nullopt);
  EXPECT_EQ(optionalField<double>(j, "b"), 1.0);
  EXPECT_EQ(requiredField<std::string>(j, "s"), "x");
}

}  // namespace
}  // namespace parlix
