// The whole road of a dictation's audio across real processes: this test plays the app,
// Nexilo and Tympan run as their own executables (Tympan with its deterministic test
// engine), and everything travels over real sockets.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Platform/Defaults/UserDefaults.h"
#include "Platform/IPC/Listener.h"
#include "Platform/IPC/ServiceLauncher.h"
#include "Platform/IPC/ServiceLocation.h"
#include "Platform/Paths/Paths.h"
#include "Platform/System/ProcessInfo.h"
#include "Shared/Foundation/LoggingBootstrap.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/Protocols/ServiceNames.h"
#include "Shared/Protocols/TympanProtocol.h"
#include "Tympan/Testing/TestEngine.h"
#include "tools/Support/AppClient.h"
#include "tests/EndToEnd/Wav.h"
#include "tests/Platform/IPC/ProcessHelpers.h"
#include "tests/Support/TestSupport.h"

namespace parlix::test {
namespace {

using namespace std::chrono_literals;
using Chunk = std::vector<std::uint8_t>;

bool isListening(std::string_view serviceName) {
  int error = 0;
  return platform::ServiceLauncher::tryConnect(platform::ServiceLocation::socketPath(serviceName), error).isValid();
}

// Waits up to `limit` for a child of ours to exit: its exit status (-1 when it did not
// exit normally), or nullopt while it still runs.
std::optional<int> waitForExit(platform::test::Child& child, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    int status = 0;
    if (::waitpid(child.pid, &status, WNOHANG) == child.pid) {
      ::close(child.output);
      child.pid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

// The last line of text of a JSON array of AsrResult.
std::string lastText(const Answer<std::optional<Data>>& reply) {
  if (!reply.value()) return "";
  const auto results = nlohmann::json::parse(textOf(*reply.value()));
  return results.empty() ? "" : results.back().at("text").get<std::string>();
}

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The services inherit these when started; only test builds honour them.
    ::setenv("PARLIX_TEST_APP_EXECUTABLE", "e2e_tests", 1);
    ::setenv("PARLIX_TEST_TYMPAN_ENGINES", R"({"deepgram":{}})", 1);
    ::setenv("PARLIX_TEST_TYMPAN_TIMING",
             R"({"idleTickMs":100,"idleTimeoutMs":800,"runtimeShutdownGraceMs":200,"abandonedStreamGraceMs":200})", 1);
    ::setenv("PARLIX_TEST_NEXILO_GRACE_SECONDS", "0.5", 1);
    for (auto domain : {kNexiloName, kTympanName}) {
      platform::UserDefaults(std::string(domain)).set("logging.sample.forceAll", true);
    }
    const auto wav = platform::Paths::cacheHome() / "dictation.wav";
    std::filesystem::create_directories(wav.parent_path());
    writeWav(wav, testSignal(2.0, 16000), 16000);
    chunks = chunksOf(readWav(wav), 100);

    // Tympan first, so Nexilo's start-up probe finds it instead of launching its own.
    tympan = platform::test::startChild("Tympan", {});
    ASSERT_TRUE(eventually([] { return isListening(kTympanName); }));
    nexilo = platform::test::startChild("Nexilo", {});
    ASSERT_TRUE(eventually([] { return isListening(kNexiloName); }));
    app = std::make_unique<AppClient>();
    app->registerTympanEndpoint();
  }

  void TearDown() override {
    app.reset();
    // Both leave on their own once idle; a process that does not is stopped by pid.
    for (auto* child : {&nexilo, &tympan}) {
      if (child->pid <= 0 || waitForExit(*child, 5s)) continue;
      ::kill(child->pid, SIGTERM);
      waitForExit(*child, 2s);
    }
    if (relaunchedTympan && platform::ProcessInfo::processExists(*relaunchedTympan) &&
        !eventually([&] { return !platform::ProcessInfo::processExists(*relaunchedTympan); }, 5s)) {
      ::kill(*relaunchedTympan, SIGTERM);
    }
  }

  Answer<> startStream(const std::string& streamId) {
    const std::string request =
        nlohmann::json{{"stream_id", streamId},
                       {"sample_rate", 16000},
                       {"selected_engines", {"deepgram"}},
                       {"engine_configs", {{"deepgram", {{"apiKey", "test-key"}}}}}}
            .dump();
    return answerOf<>([&](Reply<> r) { app->nexilo().startStream(dataFrom(request), std::move(r)); });
  }

  // One chunk as the app pushes it: one retry after a failure.
  Answer<std::optional<Data>> push(const std::string& streamId, const Chunk& pcm, bool last) {
    Answer<std::optional<Data>> reply;
    for (int attempt = 0; attempt < 2; ++attempt) {
      reply = answerOf<std::optional<Data>>([&](Reply<std::optional<Data>> r) {
        app->nexilo().pushAudioRaw(streamId, pcm, last, last ? 2000 : -1, std::move(r));
      });
      if (reply.answered && !reply.error) break;
    }
    return reply;
  }

  Answer<> stopStream(const std::string& streamId) {
    return answerOf<>([&](Reply<> r) { app->nexilo().stopStream(streamId, std::move(r)); });
  }

  static std::string serviceLogs(std::string_view serviceName) {
    LoggingBootstrap::flushLogs();
    std::string all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(platform::Paths::logs())) {
      if (!entry.is_regular_file() || !entry.path().filename().string().starts_with(serviceName)) continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      all += text.str();
    }
    return all;
  }

  std::vector<Chunk> chunks;
  platform::test::Child tympan;
  platform::test::Child nexilo;
  std::optional<pid_t> relaunchedTympan;
  std::unique_ptr<AppClient> app;
};

TEST_F(EndToEndTest, WavStreamedIn100MsChunksComesBackAsTheEnginesTranscript) {
  ASSERT_FALSE(startStream("e2e-stream-0001").error);
  std::string partial;
  for (std::size_t i = 0; i + 1 < chunks.size(); ++i) {
    const auto reply = push("e2e-stream-0001", chunks[i], false);
    ASSERT_TRUE(reply.answered && !reply.error) << "chunk " << i;
    partial = lastText(reply);
  }
  EXPECT_EQ(partial, TestEngine::transcriptFor({chunks.begin(), chunks.end() - 1}));
  const auto final = push("e2e-stream-0001", chunks.back(), true);
  ASSERT_TRUE(final.answered && !final.error);
  EXPECT_EQ(lastText(final), TestEngine::transcriptFor(chunks));
  EXPECT_FALSE(stopStream("e2e-stream-0001").error);
  EXPECT_THAT(serviceLogs(kNexiloName), ::testing::HasSubstr("Rebuilt connection via endpoint"));
}

// The new Tympan is given the audio the killed one had, so the final text covers the
// whole stream.
TEST_F(EndToEndTest, TympanKilledMidStreamIsReplacedAndTheStreamGoesOnWholly) {
  ASSERT_FALSE(startStream("e2e-stream-kill").error);
  const std::size_t half = chunks.size() / 2;
  for (std::size_t i = 0; i < half; ++i) ASSERT_FALSE(push("e2e-stream-kill", chunks[i], false).error);

  const pid_t killed = tympan.pid;
  ASSERT_EQ(::kill(killed, SIGKILL), 0);
  ASSERT_TRUE(waitForExit(tympan, 2s));

  for (std::size_t i = half; i + 1 < chunks.size(); ++i) {
    const auto reply = push("e2e-stream-kill", chunks[i], false);
    ASSERT_TRUE(reply.answered && !reply.error) << "chunk " << i << ": "
                                               << (reply.error ? reply.error->localizedDescription : "no answer");
  }
  const auto final = push("e2e-stream-kill", chunks.back(), true);
  ASSERT_TRUE(final.answered && !final.error);
  EXPECT_EQ(lastText(final), TestEngine::transcriptFor(chunks));
  relaunchedTympan = app->tympanPid();
  ASSERT_TRUE(relaunchedTympan);
  EXPECT_NE(*relaunchedTympan, killed);
  EXPECT_FALSE(stopStream("e2e-stream-kill").error);
  const std::string logs = serviceLogs(kNexiloName);
  EXPECT_THAT(logs, ::testing::HasSubstr("ASR connection INVALIDATED (source: endpoint"));
  EXPECT_THAT(logs, ::testing::HasSubstr("Rebuilt connection via machServiceName"));
  EXPECT_THAT(logs, ::testing::HasSubstr("replayed into the restarted Tympan"));
}

TEST_F(EndToEndTest, BothServicesExitWithStatusZeroOnceIdle) {
  ASSERT_FALSE(startStream("e2e-stream-idle").error);
  ASSERT_FALSE(push("e2e-stream-idle", chunks[0], true).error);
  ASSERT_FALSE(stopStream("e2e-stream-idle").error);
  app->disconnect();

  // Nexilo after its grace period; Tympan once Nexilo's connection is gone and its own
  // idle window has passed.
  EXPECT_EQ(waitForExit(nexilo, 5s), 0);
  EXPECT_EQ(waitForExit(tympan, 5s), 0);
  EXPECT_THAT(serviceLogs(kNexiloName), ::testing::HasSubstr("Nexilo grace period 到期，无客户端连接，退出"));
}

// Streams whose client went away without stopping them, through Nexilo or straight at
// Tympan, are ended, so neither service stays up for them.
TEST_F(EndToEndTest, StreamsLeftByAClientThatWentAwayLetBothServicesExit) {
  ASSERT_FALSE(startStream("e2e-stream-left").error);
  ASSERT_FALSE(push("e2e-stream-left", chunks[0], false).error);
  {
    TympanProxy direct(connectToService(kTympanName));
    const auto started = answerOf<>([&](Reply<> r) {
      direct.startSessionWithStreamId("e2e-direct-left", 16000, std::nullopt, std::vector<std::string>{"deepgram"},
                                      std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::move(r));
    });
    ASSERT_TRUE(started.answered && !started.error);
    direct.connection()->invalidate();
  }
  app->disconnect();
  EXPECT_EQ(waitForExit(nexilo, 8s), 0);
  EXPECT_EQ(waitForExit(tympan, 8s), 0);
  EXPECT_THAT(serviceLogs(kNexiloName), ::testing::HasSubstr("was left by its client; ending it"));
  EXPECT_THAT(serviceLogs(kTympanName), ::testing::HasSubstr("was left by its client; cancelling it"));
}

// Only the app may hand Nexilo an endpoint: any other process of ours is refused.
TEST(EndToEndAccessTest, EndpointRegistrationIsRefusedToAPeerThatIsNotTheApp) {
  ::setenv("PARLIX_TEST_APP_EXECUTABLE", "Parlix", 1);
  ::setenv("PARLIX_TEST_NEXILO_GRACE_SECONDS", "0.2", 1);
  ::setenv("PARLIX_TEST_TYMPAN_ENGINES", R"({"deepgram":{}})", 1);
  ::setenv("PARLIX_TEST_TYMPAN_TIMING", R"({"idleTickMs":100,"idleTimeoutMs":300})", 1);
  auto nexilo = platform::test::startChild("Nexilo", {});
  ASSERT_TRUE(eventually([] { return isListening(kNexiloName); }));
  auto local = platform::Listener::anonymous();
  {
    OrchestratorProxy client(connectToService(kNexiloName));
    const auto refused = answerOf<>([&](Reply<> r) { client.registerASREndpoint(local->endpoint(), std::move(r)); });
    ASSERT_TRUE(refused.answered);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code, SharedError::invalidParameter("").code());
    EXPECT_THAT(refused.error->localizedDescription, ::testing::HasSubstr("accepted only from the Parlix app"));
    const auto pong = answerOf<>([&](Reply<> r) { client.pingWithReply(std::move(r)); });
    EXPECT_TRUE(pong.answered && !pong.error);  // everything else stays open to it
    client.connection()->invalidate();
  }
  EXPECT_EQ(waitForExit(nexilo, 5s), 0);
}

}  // namespace
}  // namespace parlix::test
