// Per-engine stream settings: camelCase JSON, strict purpose and Base64 bytes.
#include <gtest/gtest.h>

#include "Shared/ASR/EngineStreamConfig.h"
#include "Shared/Foundation/CodableHelpers.h"
#include "Shared/Foundation/SharedError.h"

namespace parlix {
namespace {

TEST(EngineStreamConfigTest, WritesOnlyPresentMembers) {
  EXPECT_EQ(CodableHelpers::encode(EngineStreamConfig{}), R"({"apiKey":""})");
  EXPECT_EQ(CodableHelpers::encode(EngineStreamConfig{.languages = std::vector<std::string>{}}),
            R"({"apiKey":"","languages":[]})");
}

TEST(EngineStreamConfigTest, DecodesPurposeAndRoundTripsBytes) {
  const auto c = CodableHelpers::decode<EngineStreamConfig>(
      R"({"apiKey":"k","parlixCloudPurpose":"minutes","modelId":null,"signingKeyBlob":"AP8Q"})");
  EXPECT_EQ(c.parlixCloudPurpose, ParlixCloudPurpose::minutes);
  EXPECT_EQ(c.modelId, std::nullopt);
  EXPECT_EQ(c.signingKeyBlob, (std::vector<uint8_t>{0x00, 0xFF, 0x10}));
  EXPECT_EQ(CodableHelpers::decode<EngineStreamConfig>(CodableHelpers::encode(c)), c);
}

TEST(EngineStreamConfigTest, RejectsMalformedMembers) {
  for (const char* bad : {R"({"modelId":"m"})", R"({"apiKey":"k","parlixCloudPurpose":"Minutes"})",
                          R"({"apiKey":"k","signingKeyBlob":"not base64"})", R"({"apiKey":"k","languages":"en"})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(CodableHelpers::decode<EngineStreamConfig>(bad), SharedError);
  }
}

TEST(EngineStreamConfigTest, EmptyModelIdDiffersFromNone) {
  EXPECT_NE(EngineStreamConfig{.modelId = ""}, EngineStreamConfig{});
}

}  // namespace
}  // namespace parlix
