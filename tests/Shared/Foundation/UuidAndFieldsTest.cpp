// Uuid text and JSON, integer ranges and raw values of the strict field helpers.
#include <gtest/gtest.h>

#include "Shared/Foundation/JsonFields.h"
#include "Shared/Foundation/Uuid.h"

namespace parlix {
namespace {

using nlohmann::json;

TEST(UuidTest, RandomIsVersionFourAndRoundTripsThroughText) {
  const Uuid a = Uuid::random();
  const Uuid b = Uuid::random();
  EXPECT_NE(a, b);
  const std::string text = a.uuidString();
  ASSERT_EQ(text.size(), 36u);
  EXPECT_EQ(text[14], '4');
  EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
  EXPECT_EQ(Uuid::parse(text), a);
}

TEST(UuidTest, ParsesAnyCaseAndWritesUpperCase) {
  const auto id = Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_EQ(json(*id), json("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
}

TEST(UuidTest, RejectsEveryOtherForm) {
  for (const char* text : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}",
                           "E621E1F8-C36C-495A-93FC-0C247A3E6E5G", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                           "E621E1F-8C36C-495A-93FC-0C247A3E6E5F", " E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Uuid::parse(text));
    EXPECT_THROW(json(text).get<Uuid>(), SharedError);
  }
  EXPECT_THROW(json(5).get<Uuid>(), SharedError);
}

TEST(JsonFieldsTest, IntegersOutsideTheFieldTypeAreRejected) {
  const json j = {{"small", 2147483648LL}, {"negative", -1}, {"huge", 18446744073709551615ULL}, {"ok", 7}};
  EXPECT_THROW(requiredField<int32_t>(j, "small"), SharedError);
  EXPECT_THROW(requiredField<uint32_t>(j, "negative"), SharedError);
  EXPECT_THROW(requiredField<int64_t>(j, "huge"), SharedError);
  EXPECT_EQ(requiredField<int32_t>(j, "ok"), 7);
  EXPECT_EQ(requiredField<uint64_t>(j, "huge"), 18446744073709551615ULL);
}

enum class Mode { full, fragment };
inline constexpr EnumTable<Mode, 2> kModeTable{{{{Mode::full, "full"}, {Mode::fragment, "fragment"}}}};

TEST(JsonFieldsTest, UnknownRawValueHasItsOwnErrorType) {
  const json j = {{"a", "full"}, {"b", "Full"}, {"c", 1}};
  EXPECT_EQ(requiredRawValue(j, "a", kModeTable), Mode::full);
  EXPECT_THROW(requiredRawValue(j, "b", kModeTable), UnknownRawValueError);
  EXPECT_THROW(requiredRawValue(j, "c", kModeTable), SharedError);
  EXPECT_THROW(requiredRawValue(j, "missing", kModeTable), SharedError);
  EXPECT_EQ(optionalRawValue(j, "missing", kModeTable), std::nullopt);
  EXPECT_THROW(optionalRawValue(j, "b", kModeTable), UnknownRawValueError);
}

struct Inner {
  Mode mode;
};
void from_json(const json& j, Inner& v) { v.mode = requiredRawValue(j, "mode", kModeTable); }

TEST(JsonFieldsTest, NestedFailuresKeepTheirKindAndNameTheOuterKey) {
  try {
    requiredField<Inner>(json{{"inner", {{"mode", "partial"}}}}, "inner");
    FAIL();
  } catch (const UnknownRawValueError& e) {
    EXPECT_NE(std::string(e.what()).find("key \"inner\": key \"mode\""), std::string::npos) << e.what();
  }
  try {
    requiredField<Inner>(json{{"inner", json::object()}}, "inner");
    FAIL();
  } catch (const SharedError& e) {
    EXPECT_EQ(e.errorCase(), SharedError::Case::decodingFailed);
    EXPECT_NE(e.message().find("key \"inner\": missing key \"mode\""), std::string::npos) << e.message();
  }
}

}  // namespace
}  // namespace parlix
