// The ElevenLabs key check against a loopback fake of the realtime service: the first
// message decides, and the socket is closed normally whatever it said.
#include <gtest/gtest.h>

#include "Platform/Net/EndpointPolicy.h"
#include "Shared/CloudASR/ElevenLabsRealtimeVerifier.h"
#include "tests/Platform/Net/NetTestSupport.h"
#include "tests/fakes/FakeServer.h"

namespace parlix {
namespace {

using namespace std::chrono_literals;
using fakes::FakeReply;
using fakes::FakeWebSocket;

constexpr const char* kPath = "/v1/speech-to-text/realtime";

class ElevenLabsRealtimeVerifierTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::EndpointPolicy::setOverride("elevenlabs", server.wsUrl(""))); }

  // Each connection's first frame comes from the key: "text:<payload>", "data:<payload>",
  // or "silent" for none.
  void answerByKey() {
    server.onWebSocket(kPath, [](FakeWebSocket& ws) -> asio::awaitable<void> {
      const std::string key = ws.request().header("xi-api-key").value_or("");
      if (key.starts_with("text:")) co_await ws.sendText(key.substr(5));
      if (key.starts_with("data:")) co_await ws.sendBinary(key.substr(5));
      co_await ws.readUntilEnd();
    });
  }

  std::exception_ptr verify(const std::string& key, double timeout = 2.0) {
    try {
      test::runSync(io, ElevenLabsRealtimeVerifier::verify(key, timeout));
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }
  std::optional<SharedError> sharedErrorOf(std::exception_ptr error) {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const SharedError& e) {
      return e;
    } catch (...) {
    }
    return std::nullopt;
  }
  // The close frame the n-th connection received.
  std::optional<std::pair<uint16_t, std::string>> closeOf(std::size_t n) {
    EXPECT_TRUE(server.waitForConnections(n + 1));
    auto ws = server.connections().at(n);
    // The closing handshake runs on the caller's executor: keep it turning.
    EXPECT_TRUE(test::runSync(io, test::pollUntil([&] { return ws->ended(); })));
    return ws->clientClose();
  }

  asio::io_context io;
  fakes::FakeServer server;
};

TEST_F(ElevenLabsRealtimeVerifierTest, ASessionStartProvesTheKeyAsTextOrData) {
  answerByKey();
  const std::string started = R"({"message_type":"session_started","session_id":"s"})";
  EXPECT_FALSE(verify("text:" + started));
  EXPECT_FALSE(verify("data:" + started));
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.path, kPath);
  EXPECT_EQ(request.header("xi-api-key"), "text:" + started);  // sent unchanged
  using Item = std::pair<std::string, std::optional<std::string>>;
  EXPECT_EQ(request.queryItems, (std::vector<Item>{{"model_id", "scribe_v2_realtime"},
                                                   {"audio_format", "pcm_16000"},
                                                   {"commit_strategy", "vad"},
                                                   {"vad_silence_threshold_secs", "1.5"},
                                                   {"vad_threshold", "0.4"}}));
  for (std::size_t n = 0; n < 2; ++n) {
    EXPECT_EQ(closeOf(n), (std::pair<uint16_t, std::string>{1000, ""}));
    EXPECT_TRUE(server.connections().at(n)->received().empty());  // no audio
  }
}

TEST_F(ElevenLabsRealtimeVerifierTest, AnyOtherFirstMessageIsMappedToAnError) {
  answerByKey();
  const struct {
    const char* name;
    std::string first;
    SharedError expected;
  } kCases[] = {
      {"auth error", R"({"message_type":"auth_error","error":"Invalid API key"})",
       SharedError::asrEngineAuthFailed("ElevenLabs", "message_type=auth_error, error=Invalid API key")},
      {"code 401", R"({"message_type":"error","code":"401"})",
       SharedError::asrEngineAuthFailed("ElevenLabs", "message_type=error, code=401")},
      {"quota", R"({"message_type":"error","error":"Quota exceeded for this month"})",
       SharedError::asrEngineQuotaExceeded("ElevenLabs")},
      {"rate limit", R"({"message_type":"rate_limited"})", SharedError::asrEngineRateLimited("ElevenLabs")},
      {"nothing known", R"({"other":1})", SharedError::asrEngineUnavailable("ElevenLabs 验证失败: unknown")},
      {"not JSON", "hello", SharedError::asrEngineUnavailable("ElevenLabs 验证失败: 消息解析失败")},
      // Only the first message decides, even when a start might have followed.
      {"a transcript first", R"({"message_type":"partial_transcript","text":"hi"})",
       SharedError::asrEngineUnavailable("ElevenLabs 验证失败: message_type=partial_transcript")},
  };
  std::size_t n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sharedErrorOf(verify("text:" + c.first)), c.expected);
    EXPECT_EQ(closeOf(n++), (std::pair<uint16_t, std::string>{1000, ""}));
  }
}

TEST_F(ElevenLabsRealtimeVerifierTest, SilenceTimesOutAndARefusedUpgradeKeepsItsOwnError) {
  answerByKey();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(sharedErrorOf(verify("silent", 0.2)), SharedError::xpcTimeout());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(closeOf(0), (std::pair<uint16_t, std::string>{1000, ""}));

  server.refuseWebSocket(kPath, FakeReply::json(401, {{"detail", "bad key"}}));
  const auto refused = verify("text:{}");
  ASSERT_TRUE(refused);
  EXPECT_EQ(test::netErrorOf(refused).code(), platform::NetError::Code::handshakeRejected);
}

TEST(ElevenLabsRealtimeVerifierEvaluateTest, OnlyASessionStartSucceeds) {
  EXPECT_FALSE(ElevenLabsRealtimeVerifier::evaluate({.message_type = "session_started"}));
  EXPECT_EQ(ElevenLabsRealtimeVerifier::evaluate({.message_type = "quota_exceeded"}),
            SharedError::asrEngineQuotaExceeded("ElevenLabs"));
}

}  // namespace
}  // namespace parlix
