// Dictations through Nexilo and Tympan to the Deepgram (Nova) and ElevenLabs engines,
// each speaking to a loopback stand-in of its service: the audio arrives there and the
// final text comes back.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tools/Support/AppClient.h"
#include "tests/EndToEnd/Wav.h"
#include "tests/fakes/CloudASRDialogues.h"
#include "tests/fakes/FakeServer.h"

namespace parlix::test {
namespace {

using fakes::FakeWebSocket;
namespace dg = fakes::deepgram;
namespace el = fakes::elevenlabs;

// The results of one reply, as (text, is_partial).
std::vector<std::pair<std::string, bool>> resultsOf(const Answer<std::optional<Data>>& reply) {
  std::vector<std::pair<std::string, bool>> out;
  if (!reply.value()) return out;
  for (const auto& result : nlohmann::json::parse(textOf(*reply.value()))) {
    out.emplace_back(result.at("text").get<std::string>(), result.value("is_partial", false));
  }
  return out;
}

class CloudEnginesEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The services inherit these when started; only test builds honour them.
    ::setenv("PARLIX_TEST_APP_EXECUTABLE", "e2e_tests", 1);
    ::unsetenv("PARLIX_TEST_TYMPAN_ENGINES");  // the real engines
    ::setenv("PARLIX_TEST_TYMPAN_TIMING", R"({"idleTickMs":100,"idleTimeoutMs":800,"runtimeShutdownGraceMs":200})", 1);
    ::setenv("PARLIX_TEST_NEXILO_GRACE_SECONDS", "0.5", 1);
    const auto samples = testSignal(1.0, 16000);
    audio.pcm.assign(reinterpret_cast<const uint8_t*>(samples.data()),
                     reinterpret_cast<const uint8_t*>(samples.data() + samples.size()));
  }

  // Streams the audio as one dictation with one engine; returns every result shown.
  std::vector<std::pair<std::string, bool>> dictate(const std::string& engine, const std::string& apiKey) {
    AppClient app;  // starts Nexilo and Tympan on demand
    app.registerTympanEndpoint();
    const std::string streamId = "e2e-" + engine;
    const nlohmann::json request{{"stream_id", streamId},
                                 {"sample_rate", 16000},
                                 {"language", "zh-CN"},
                                 {"selected_engines", {engine}},
                                 {"engine_configs", {{engine, {{"apiKey", apiKey}, {"language", "zh-CN"}}}}}};
    const auto started = answerOf<>([&](Reply<> r) { app.nexilo().startStream(dataFrom(request.dump()), std::move(r)); });
    EXPECT_FALSE(started.error) << started.error->localizedDescription;
    std::vector<std::pair<std::string, bool>> shown;
    const auto chunks = chunksOf(audio, 100);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      const bool last = i + 1 == chunks.size();
      const auto reply = answerOf<std::optional<Data>>([&](Reply<std::optional<Data>> r) {
        app.nexilo().pushAudioRaw(streamId, chunks[i], last, last ? 3000 : -1, std::move(r));
      });
      EXPECT_TRUE(reply.answered && !reply.error)
          << "chunk " << i << ": " << (reply.error ? reply.error->localizedDescription : "no answer");
      for (auto& result : resultsOf(reply)) shown.push_back(std::move(result));
    }
    EXPECT_FALSE(answerOf<>([&](Reply<> r) { app.nexilo().stopStream(streamId, std::move(r)); }).error);
    return shown;
  }

  std::string pcmText() const { return std::string(audio.pcm.begin(), audio.pcm.end()); }

  WavAudio audio;
  fakes::FakeServer service;
};

TEST_F(CloudEnginesEndToEndTest, DeepgramNovaRecognisesTheStreamAndConfirmsTheFinalize) {
  service.onWebSocket("/v1/listen", [](FakeWebSocket& ws) -> asio::awaitable<void> {
    std::size_t bytes = 0;
    bool answered = false;
    for (;;) {
      auto frame = co_await ws.receive();
      if (!frame) co_return;
      if (!frame->isText()) {
        bytes += frame->payload.size();
        if (bytes >= 9600 && !answered) {
          answered = true;
          co_await ws.sendJson(dg::results("hello", false));
          co_await ws.sendJson(dg::results("hello", true, true));
        }
      } else if (fakes::frameType(*frame) == "Finalize") {
        co_await ws.sendJson(dg::results("world", true, true, true));
      } else if (fakes::frameType(*frame) == "CloseStream") {
        co_await ws.sendJson(dg::metadata());
        co_await ws.close(1000);
        co_return;
      }
    }
  });
  ::setenv("PARLIX_TEST_ENDPOINT_DEEPGRAM", service.wsUrl("").c_str(), 1);

  const auto shown = dictate("deepgram", "e2e-deepgram-key");
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), std::make_pair(std::string("hello world"), false));

  // Every byte of the audio reached the service on a Nova connection with the key.
  ASSERT_GE(service.connections().size(), 1u);
  const auto& ws = *service.connections().at(0);
  EXPECT_EQ(ws.request().header("Authorization"), "Token e2e-deepgram-key");
  EXPECT_EQ(ws.request().query("language"), "zh-CN");
  std::string received;
  for (const auto& frame : ws.received()) {
    if (!frame.isText()) received += frame.payload;
  }
  EXPECT_TRUE(received == pcmText());
}

TEST_F(CloudEnginesEndToEndTest, ElevenLabsRecognisesTheStreamAndCommitsAtTheEnd) {
  service.onWebSocket("/v1/speech-to-text/realtime", [](FakeWebSocket& ws) -> asio::awaitable<void> {
    co_await ws.sendJson(el::sessionStarted());
    std::size_t bytes = 0;
    bool answered = false;
    for (;;) {
      auto chunk = co_await el::receiveChunk(ws);
      if (!chunk) co_return;
      bytes += chunk->audio.size();
      if (bytes >= 9600 && !answered) {
        answered = true;
        co_await ws.sendJson(el::partial("hello"));
      }
      if (chunk->commit) co_await ws.sendJson(el::committed("hello world"));
    }
  });
  ::setenv("PARLIX_TEST_ENDPOINT_ELEVENLABS", service.wsUrl("").c_str(), 1);

  const auto shown = dictate("elevenlabs", "e2e-elevenlabs-key");
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), std::make_pair(std::string("hello world"), false));

  // The first connection carried the session; any later one is the warm session that the
  // engine prepares for the next dictation.
  ASSERT_GE(service.connections().size(), 1u);
  const auto ws = service.connections().at(0);
  EXPECT_EQ(ws->request().header("xi-api-key"), "e2e-elevenlabs-key");
  std::string received;
  for (const auto& frame : ws->received()) {
    if (auto chunk = el::audioChunk(frame)) received.append(chunk->audio.begin(), chunk->audio.end());
  }
  EXPECT_TRUE(received == pcmText());
}

}  // namespace
}  // namespace parlix::test
