// A recorded English sentence through Nexilo and Tympan, recognised on the machine by the
// platform recogniser (no key, no download): the engine a fresh install starts with.
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Platform/Defaults/UserDefaults.h"
#include "Shared/Protocols/ServiceNames.h"
#include "tools/Support/AppClient.h"
#include "tests/EndToEnd/Wav.h"

namespace parlix::test {
namespace {

const std::filesystem::path kRecording =
    "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0930.wav";
constexpr const char* kReference = "he might even have been made amiable himself";

// What the app shows from a stream's replies: every final segment in order (a segment's
// final may come back with any later chunk), else the latest partial text.
struct Transcript {
  std::string finals;
  std::string latestPartial;
  void add(const Answer<std::optional<Data>>& reply) {
    if (!reply.value()) return;
    for (const auto& result : nlohmann::json::parse(textOf(*reply.value()))) {
      const auto text = result.at("text").get<std::string>();
      if (result.value("is_partial", false)) {
        latestPartial = text;
      } else {
        finals += text + " ";
      }
    }
  }
  std::string text() const { return finals.empty() ? latestPartial : finals; }
};

int wordsInCommon(const std::string& text, const std::string& reference) {
  auto words = [](const std::string& s) {
    std::vector<std::string> out;
    std::string word;
    for (char c : s + " ") {
      if (std::isalpha(static_cast<unsigned char>(c))) {
        word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
      } else if (!word.empty()) {
        out.push_back(word);
        word.clear();
      }
    }
    return out;
  };
  const auto wanted = words(reference);
  int common = 0;
  for (const auto& w : words(text)) common += std::find(wanted.begin(), wanted.end(), w) != wanted.end();
  return common;
}

TEST(PlatformSpeechEndToEndTest, RecordedSentenceComesBackAsText) {
  if (!std::filesystem::exists(kRecording)) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
  ::setenv("PARLIX_TEST_APP_EXECUTABLE", "e2e_tests", 1);
  ::unsetenv("PARLIX_TEST_TYMPAN_ENGINES");  // the real engines
  ::setenv("PARLIX_TEST_TYMPAN_TIMING", R"({"idleTickMs":100,"idleTimeoutMs":800,"runtimeShutdownGraceMs":200})", 1);
  ::setenv("PARLIX_TEST_NEXILO_GRACE_SECONDS", "0.5", 1);
  const auto chunks = chunksOf(readWav(kRecording), 100);
  ASSERT_GT(chunks.size(), 10u);

  AppClient app;  // starts Nexilo and Tympan on demand
  app.registerTympanEndpoint();
  // Without a hint the engine coordinator runs the engine; with the hint Tympan takes its
  // single-engine path.
  for (const bool hinted : {false, true}) {
    SCOPED_TRACE(hinted ? "single-engine path" : "coordinator path");
    const std::string streamId = hinted ? "e2e-platform-hinted" : "e2e-platform-coordinated";
    nlohmann::json request{{"stream_id", streamId},
                           {"sample_rate", 16000},
                           {"language", "en-US"},
                           {"selected_engines", {"apple_speech"}},
                           {"engine_configs", {{"apple_speech", {{"apiKey", ""}, {"language", "en-US"}}}}}};
    if (hinted) request["engine_hint"] = "apple_speech";
    const auto started =
        answerOf<>([&](Reply<> r) { app.nexilo().startStream(dataFrom(request.dump()), std::move(r)); });
    ASSERT_FALSE(started.error) << started.error->localizedDescription;

    Transcript transcript;
    for (std::size_t i = 0; i + 1 < chunks.size(); ++i) {
      const auto reply = answerOf<std::optional<Data>>([&](Reply<std::optional<Data>> r) {
        app.nexilo().pushAudioRaw(streamId, chunks[i], false, -1, std::move(r));
      });
      ASSERT_TRUE(reply.answered && !reply.error)
          << "chunk " << i << ": " << (reply.error ? reply.error->localizedDescription : "no answer");
      transcript.add(reply);
      // Both paths give the recogniser only a short grace after the last chunk, as a live
      // microphone allows: feed it at the speed of speech.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const auto final = answerOf<std::optional<Data>>([&](Reply<std::optional<Data>> r) {
      app.nexilo().pushAudioRaw(streamId, chunks.back(), true, 8000, std::move(r));
    });
    ASSERT_TRUE(final.answered && !final.error) << (final.error ? final.error->localizedDescription : "no answer");
    transcript.add(final);
    const std::string text = transcript.text();
    // Open dictation is approximate: most of the reference's words must be there.
    EXPECT_GE(wordsInCommon(text, kReference), 3) << text;
    EXPECT_FALSE(answerOf<>([&](Reply<> r) { app.nexilo().stopStream(streamId, std::move(r)); }).error);
  }
}

}  // namespace
}  // namespace parlix::test
