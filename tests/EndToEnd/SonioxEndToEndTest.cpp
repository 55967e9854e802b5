// A dictation through Nexilo and Tympan to the Soniox engine, which speaks to a loopback
// stand-in of the realtime service: the audio arrives there and the final text comes back.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Platform/Defaults/UserDefaults.h"
#include "Shared/Protocols/ServiceNames.h"
#include "tools/Support/AppClient.h"
#include "tests/EndToEnd/Wav.h"
#include "tests/fakes/SonioxDialogue.h"

namespace parlix::test {
namespace {

using fakes::sonioxFrame;

// The results of one reply, as (text, is_partial).
std::vector<std::pair<std::string, bool>> resultsOf(const Answer<std::optional<Data>>& reply) {
  std::vector<std::pair<std::string, bool>> out;
  if (!reply.value()) return out;
  for (const auto& result : nlohmann::json::parse(textOf(*reply.value()))) {
    out.emplace_back(result.at("text").get<std::string>(), result.value("is_partial", false));
  }
  return out;
}

TEST(SonioxEndToEndTest, AudioReachesTheServiceAndItsFinalTextComesBack) {
  fakes::FakeServer service;
  fakes::SonioxScript script;
  script.steps = {{3200, sonioxFrame({{"hello", false, 0, 100}})},
                  {9600, sonioxFrame({{"hello", true, 0, 250}, {" world", false, 250, 300}}, 250)}};
  service.onWebSocket("/transcribe-websocket", [script](fakes::FakeWebSocket& ws) { return fakes::runSonioxScript(ws, script); });

  // The services inherit these when started; only test builds honour them.
  ::setenv("PARLIX_TEST_ENDPOINT_SONIOX", service.wsUrl("/transcribe-websocket").c_str(), 1);
  ::setenv("PARLIX_TEST_APP_EXECUTABLE", "e2e_tests", 1);
  ::unsetenv("PARLIX_TEST_TYMPAN_ENGINES");  // the real engines
  ::setenv("PARLIX_TEST_TYMPAN_TIMING", R"({"idleTickMs":100,"idleTimeoutMs":800,"runtimeShutdownGraceMs":200})", 1);
  ::setenv("PARLIX_TEST_NEXILO_GRACE_SECONDS", "0.5", 1);
  WavAudio audio;
  const auto samples = testSignal(1.0, 16000);
  audio.pcm.assign(reinterpret_cast<const uint8_t*>(samples.data()),
                   reinterpret_cast<const uint8_t*>(samples.data() + samples.size()));
  const auto chunks = chunksOf(audio, 100);

  AppClient app;  // starts Nexilo and Tympan on demand
  app.registerTympanEndpoint();
  const std::string streamId = "e2e-soniox";
  const nlohmann::json request{{"stream_id", streamId},
                               {"sample_rate", 16000},
                               {"language", "en-US"},
                               {"selected_engines", {"soniox"}},
                               {"engine_configs", {{"soniox", {{"apiKey", "e2e-soniox-key"}, {"language", "en-US"}}}}}};
  const auto started = answerOf<>([&](Reply<> r) { app.nexilo().startStream(dataFrom(request.dump()), std::move(r)); });
  ASSERT_FALSE(started.error) << started.error->localizedDescription;

  std::vector<std::pair<std::string, bool>> shown;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const bool last = i + 1 == chunks.size();
    const auto reply = answerOf<std::optional<Data>>([&](Reply<std::optional<Data>> r) {
      app.nexilo().pushAudioRaw(streamId, chunks[i], last, last ? 3000 : -1, std::move(r));
    });
    ASSERT_TRUE(reply.answered && !reply.error)
        << "chunk " << i << ": " << (reply.error ? reply.error->localizedDescription : "no answer");
    for (auto& result : resultsOf(reply)) shown.push_back(std::move(result));
  }
  // The service's "<fin>" ends the finalize: the interim word is part of the final text.
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), std::make_pair(std::string("hello world"), false));
  EXPECT_FALSE(answerOf<>([&](Reply<> r) { app.nexilo().stopStream(streamId, std::move(r)); }).error);

  // The service got the key in the first message and every byte of the audio. (A second
  // connection, if any, is the one the engine pre-opens for the next session.)
  ASSERT_GE(service.connections().size(), 1u);
  const auto& ws = *service.connections().at(0);
  const auto config = nlohmann::json::parse(fakes::receivedTexts(ws).at(0));
  EXPECT_EQ(config.at("api_key"), "e2e-soniox-key");
  EXPECT_EQ(config.at("language_hints"), nlohmann::json::array({"en"}));
  EXPECT_TRUE(fakes::receivedAudio(ws) == std::string(audio.pcm.begin(), audio.pcm.end()));
  EXPECT_EQ(fakes::receivedTexts(ws).back(), R"({"type":"finalize","trailing_silence_ms":200})");
}

}  // namespace
}  // namespace parlix::test
