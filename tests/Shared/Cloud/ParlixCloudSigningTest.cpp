// The signed message, signing paths, HTTP dates and gateway failure codes.
#include <gtest/gtest.h>

#include "Shared/Cloud/ParlixCloudSigning.h"

namespace parlix {
namespace {

using F = ParlixCloudFailure;

std::vector<uint8_t> bytes(std::initializer_list<uint8_t> b) { return b; }

TEST(ParlixCloudSigningTest, MessageIsFourLinesWithBodyDigest) {
  const std::string m = ParlixCloudSigning::signingMessage("POST", "/v1/devices/register", "1700000000", {});
  EXPECT_EQ(m,
            "POST\n/v1/devices/register\n1700000000\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string body = "abc";
  const auto withBody = ParlixCloudSigning::signingMessage(
      "get", "/x", "1", std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
  EXPECT_EQ(withBody, "get\n/x\n1\nba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ParlixCloudSigningTest, SigningPathKeepsEscapesAndNonEmptyQuery) {
  const struct {
    const char* url;
    const char* path;
  } kCases[] = {
      {"https://api.example.test/v1/wallet?a=1&b=2", "/v1/wallet?a=1&b=2"},
      {"https://api.example.test/v1/wallet?", "/v1/wallet"},
      {"https://api.example.test/v1/a%20b#frag", "/v1/a%20b"},
      {"https://api.example.test", ""},
      {"https://api.example.test:8443/p?q", "/p?q"},
      {"https://api.example.test/bad path%20x", "/bad path x"},  // not a URL: decoded path
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(ParlixCloudSigning::signingPath(c.url), c.path);
  }
}

TEST(ParlixCloudSigningTest, Base64UrlAndUserAgent) {
  EXPECT_EQ(ParlixCloudSigning::base64url(bytes({0xFB, 0xFF, 0xFE})), "-__-");
  EXPECT_EQ(ParlixCloudSigning::base64url(bytes({0x00})), "AA");
  EXPECT_EQ(ParlixCloudSigning::base64url({}), "");
  EXPECT_EQ(ParlixCloudSigning::userAgent("2.3", "6.1.0"), "Parlix/2.3 (Linux 6.1.0)");
  EXPECT_EQ(ParlixCloudSigning::userAgent().rfind("Parlix/0 (Linux ", 0), 0u);
}

TEST(ParlixCloudSigningTest, HttpDateParsesOnlyTheHeaderForm) {
  const auto d = ParlixCloudSigning::httpDate("Sun, 06 Nov 1994 08:49:37 GMT");
  ASSERT_TRUE(d);
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(d->time_since_epoch()).count(), 784111777);
  for (const char* bad : {"Dom, 06 Nov 1994 08:49:37 GMT", "Sun, 06 Noviembre 1994 08:49:37 GMT",
                          "1994-11-06T08:49:37Z", "Sun, 31 Feb 1994 08:49:37 GMT", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParlixCloudSigning::httpDate(bad));
  }
}

TEST(ParlixCloudFailureTest, StatusAndCodeMapping) {
  const struct {
    int status;
    std::optional<std::string_view> code;
    F expected;
  } kCases[] = {
      {401, std::nullopt, F::deactivated},      {401, "daily_limit", F::dailyLimit},
      {401, "whatever", F::unavailable},        {402, std::nullopt, F::insufficientCredit},
      {429, std::nullopt, F::rateLimited},      {500, std::nullopt, F::unavailable},
      {200, "account_frozen", F::accountFrozen},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(ParlixCloudFailures::fromStatus(c.status, c.code), c.expected);
  }
  EXPECT_EQ(ParlixCloudFailures::fromRawValue("Daily_Limit"), std::nullopt);
  EXPECT_EQ(ParlixCloudFailures::allCases().size(), 7u);
  EXPECT_EQ(ParlixCloudFailures::rawValue(F::deactivated), "invalid_api_key");
}

TEST(ParlixCloudFailureTest, MarkerSurvivesTheErrorTextAcrossProcesses) {
  const auto error = ParlixCloudFailures::asrError(F::regionUnavailable);
  EXPECT_EQ(error.errorDescription(), "Recognition failed: Parlix Cloud [parlix_cloud:region_unavailable]");
  const RemoteError remote(error.nsError());
  EXPECT_EQ(ParlixCloudFailures::fromError(std::make_exception_ptr(remote)), F::regionUnavailable);
  EXPECT_EQ(ParlixCloudFailures::fromDescription("x [parlix_cloud:daily_limit"), std::nullopt);
  EXPECT_EQ(ParlixCloudFailures::fromDescription("x [parlix_cloud:nope]"), std::nullopt);
  EXPECT_EQ(ParlixCloudPurposes::fromRawValue("minutes"), ParlixCloudPurpose::minutes);
  EXPECT_EQ(ParlixCloudPurposes::fromRawValue("Minutes"), std::nullopt);
}

}  // namespace
}  // namespace parlix
