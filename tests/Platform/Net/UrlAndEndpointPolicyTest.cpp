// URL splitting and the rule that decides endpoint overrides and cleartext connections.
#include <cstdlib>

#include <gtest/gtest.h>

#include "Platform/Net/EndpointPolicy.h"
#include "Platform/Net/Url.h"

namespace parlix::platform {
namespace {

TEST(UrlTest, SplitsTheParts) {
  struct Case {
    std::string text, scheme, host;
    std::optional<uint16_t> port;
    uint16_t effectivePort;
    std::string target, hostHeader;
  };
  const std::vector<Case> cases = {
      {"wss://API.Deepgram.com/v1/listen?model=nova-3", "wss", "api.deepgram.com", {}, 443,
       "/v1/listen?model=nova-3", "api.deepgram.com"},
      {"ws://127.0.0.1:8080", "ws", "127.0.0.1", 8080, 8080, "/", "127.0.0.1:8080"},
      {"https://user:pw@[::1]:443/a#frag", "https", "::1", 443, 443, "/a", "[::1]"},
      {"http://localhost/p?", "http", "localhost", {}, 80, "/p?", "localhost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto url = Url::parse(c.text);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), c.scheme);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->port(), c.port);
    EXPECT_EQ(url->effectivePort(), c.effectivePort);
    EXPECT_EQ(url->target(), c.target);
    EXPECT_EQ(url->hostHeader(), c.hostHeader);
  }
  for (const char* bad : {"", "api.deepgram.com/v1", "wss://", "wss://host:0/", "wss://host:70000/", "wss://ho st/",
                          "wss://[::1/", "1ws://host/"}) {
    EXPECT_FALSE(Url::parse(bad)) << bad;
  }
}

TEST(UrlTest, QueryItemsAreDecodedInOrder) {
  const auto url = Url::parse("wss://h/p?keyterm=a%20b&keyterm=c&flag&empty=&x=%E4%BD%A0+1");
  ASSERT_TRUE(url);
  const std::vector<UrlQueryItem> expected = {
      {"keyterm", "a b"}, {"keyterm", "c"}, {"flag", std::nullopt}, {"empty", ""}, {"x", "你+1"}};
  EXPECT_EQ(url->queryItems(), expected);
  EXPECT_FALSE(Url::parse("wss://h/p?bad=%4")->queryItems());
  EXPECT_EQ(percentEncode("a b/你"), "a%20b%2F%E4%BD%A0");
}

TEST(EndpointPolicyTest, LoopbackHostsAndWebSocketSchemes) {
  for (const char* host : {"127.0.0.1", "127.8.9.1", "::1", "[::1]", "localhost", "LOCALHOST", "localhost."}) {
    EXPECT_TRUE(EndpointPolicy::isLoopbackHost(host)) << host;
  }
  for (const char* host : {"128.0.0.1", "10.0.0.1", "::2", "localhost.example.com", "example.com", ""}) {
    EXPECT_FALSE(EndpointPolicy::isLoopbackHost(host)) << host;
  }
  EXPECT_TRUE(EndpointPolicy::isAllowedWebSocketUrl(*Url::parse("wss://api.example.com/x")));
  EXPECT_TRUE(EndpointPolicy::isAllowedWebSocketUrl(*Url::parse("ws://127.0.0.1:9/x")));
  EXPECT_FALSE(EndpointPolicy::isAllowedWebSocketUrl(*Url::parse("ws://api.example.com/x")));
}

TEST(EndpointPolicyTest, OverridesAreHonouredOnlyForLoopbackInTestBuilds) {
  if (!EndpointPolicy::overridesEnabled()) {
    EXPECT_FALSE(EndpointPolicy::setOverride("soniox", "ws://127.0.0.1:1/x"));
    EXPECT_EQ(EndpointPolicy::resolve("soniox", "wss://real/x"), "wss://real/x");
    return;
  }
  EXPECT_EQ(EndpointPolicy::resolve("soniox", "wss://real/x"), "wss://real/x");
  EXPECT_FALSE(EndpointPolicy::setOverride("soniox", "wss://evil.example.com/x"));
  EXPECT_EQ(EndpointPolicy::resolve("soniox", "wss://real/x"), "wss://real/x");
  EXPECT_TRUE(EndpointPolicy::setOverride("soniox", "ws://127.0.0.1:4567/transcribe-websocket"));
  EXPECT_EQ(EndpointPolicy::resolve("soniox", "wss://real/x"), "ws://127.0.0.1:4567/transcribe-websocket");
  EXPECT_TRUE(EndpointPolicy::setOverride("soniox", std::nullopt));
  EXPECT_EQ(EndpointPolicy::resolve("soniox", "wss://real/x"), "wss://real/x");

  // From the environment, for child processes; the same rule applies.
  EXPECT_EQ(EndpointPolicy::environmentVariable("parlix-cloud.gateway"), "PARLIX_TEST_ENDPOINT_PARLIX_CLOUD_GATEWAY");
  ::setenv("PARLIX_TEST_ENDPOINT_DEEPGRAM", "ws://[::1]:99/v1/listen", 1);
  EXPECT_EQ(EndpointPolicy::override("deepgram"), "ws://[::1]:99/v1/listen");
  ::setenv("PARLIX_TEST_ENDPOINT_DEEPGRAM", "wss://api.deepgram.com.evil.example/v1/listen", 1);
  EXPECT_EQ(EndpointPolicy::override("deepgram"), std::nullopt);
  ::unsetenv("PARLIX_TEST_ENDPOINT_DEEPGRAM");
}

}  // namespace
}  // namespace parlix::platform
