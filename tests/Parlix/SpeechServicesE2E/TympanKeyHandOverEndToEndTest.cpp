// The API keys the app hands to the real Tympan reach the cloud engine that needs them (a
// loopback stand-in of Deepgram sees the key) and appear in no log any process wrote.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "Parlix/SpeechServices/OrchestratorClient.h"
#include "Parlix/SpeechServices/TympanKeepAlive.h"
#include "Platform/Paths/Paths.h"
#include "Shared/Foundation/IoThreadPool.h"
#include "Shared/Foundation/LoggingBootstrap.h"
#include "tests/Parlix/SpeechServicesE2E/ServiceProcesses.h"
#include "tests/Support/AsyncTestSupport.h"
#include "tests/Support/LogRecorder.h"
#include "tests/fakes/CloudASRDialogues.h"
#include "tests/fakes/FakeServer.h"

namespace parlix::test {
namespace {

using namespace std::chrono_literals;
namespace dg = fakes::deepgram;

constexpr std::string_view kKey = "e2e-handed-over-deepgram-key-5531";

// Every file the processes of this test logged to: the log folder, and the services'
// standard error files in the runtime folder.
std::string everyLog() {
  LoggingBootstrap::flushLogs();
  std::string all;
  for (const auto& root : {platform::Paths::logs(), platform::Paths::runtimeDir()}) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      std::ifstream in(it->path());
      std::stringstream text;
      text << in.rdbuf();
      all += text.str();
    }
  }
  return all;
}

TEST(TympanKeyHandOverEndToEndTest, KeysHandedToTympanReachTheCloudEngineAndNoLog) {
  auto logs = LogRecorder::install();
  useTestServices("parlix_speech_e2e_tests");
  ::unsetenv("PARLIX_TEST_TYMPAN_ENGINES");  // the real Deepgram engine
  fakes::FakeServer deepgram;
  deepgram.onWebSocket("/v1/listen", [](fakes::FakeWebSocket& ws) -> asio::awaitable<void> {
    for (;;) {
      auto frame = co_await ws.receive();
      if (!frame) co_return;
      if (!frame->isText()) {
        co_await ws.sendJson(dg::results("hello", false));
      } else if (fakes::frameType(*frame) == "Finalize") {
        co_await ws.sendJson(dg::results("hello", true, true, true));
      } else if (fakes::frameType(*frame) == "CloseStream") {
        co_await ws.close(1000);
        co_return;
      }
    }
  });
  ::setenv("PARLIX_TEST_ENDPOINT_DEEPGRAM", deepgram.wsUrl("").c_str(), 1);

  IoThreadPool pool{2};
  auto strand = asio::make_strand(pool.executor());
  auto keepAlive = TympanKeepAlive::make(
      [](std::string engine) -> awaitable<std::optional<std::string>> {
        co_return engine == "deepgram" ? std::optional<std::string>(kKey) : std::nullopt;
      },
      strand);
  asio::post(strand, [keepAlive] { keepAlive->prewarmTympan(); });
  ASSERT_TRUE(eventually([&] { return logs->count("✅ [KEY-INJECT] XPC setApiKeys delivered count=1") == 1; }, 10s));

  ServiceProcesses services;
  services.track(ServiceProcesses::tympanPid());
  auto client = OrchestratorClient::make(pool.executor());
  await(pool, client->connect());
  services.track(await(pool, client->nexiloPid()));
  // No key in the request: the engine takes the one Tympan was handed.
  ASRStreamStartRequest request;
  request.streamId = "key-handover-0001";
  request.selectedEngines = std::vector<EngineType>{EngineType::deepgram};
  request.language = "zh-CN";
  await(pool, client->startStream(request));
  const auto chunks = speechChunks(5);
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const bool last = i + 1 == chunks.size();
    await(pool, client->pushAudio(request.streamId, chunks[i], last, last ? std::optional<int64_t>(2000) : std::nullopt));
  }
  await(pool, client->stopStream(request.streamId));

  ASSERT_GE(deepgram.connections().size(), 1u);
  EXPECT_EQ(deepgram.connections().at(0)->request().header("Authorization"), "Token " + std::string(kKey));

  await(pool, client->disconnect());
  asio::post(strand, asio::use_future([keepAlive] { keepAlive->terminate(); })).get();
  services.stopAll();
  const std::string written = everyLog();
  EXPECT_NE(written.find("[KEY-INJECT] found: deepgram=true"), std::string::npos);
  EXPECT_EQ(written.find(kKey), std::string::npos);
}

}  // namespace
}  // namespace parlix::test
