// The ElevenLabs engine's segments: the previous text of a segment's first chunk, the
// rollover on the provider's time limit, manual periodic commits, and the recovery of a
// provider that stops answering.
#include <atomic>

#include "tests/Tympan/ElevenLabs/ElevenLabsTestSupport.h"

namespace parlix::test {
namespace {

using fakes::FakeWebSocket;

asio::awaitable<void> listening(FakeWebSocket& ws) {
  co_await ws.sendJson(el::sessionStarted());
  co_await ws.readUntilEnd();
}

TEST_F(ElevenLabsEngineTest, TheFirstChunkCarriesTheSeedOnlyWhenAskedTo) {
  server.onWebSocket(kRealtimePath, listening);
  makeEngine();
  const std::string seed = "0123456789abcdefghijklmnopqrstuvwxyz一二三四五六七八九十ABCDEFGHIJKLMN";  // 60 characters
  for (const bool seedOnNewSession : {true, false}) {
    SCOPED_TRACE(seedOnNewSession);
    GlobalASRConfig config;
    config.context = GlobalASRConfig::ContextConfig({}, std::nullopt, seed);
    config.elevenLabsAdvanced = ElevenLabsAdvancedOptions{};
    config.elevenLabsAdvanced->seedPreviousTextOnNewSession = seedOnNewSession;
    const std::string id = seedOnNewSession ? "seeded" : "plain";
    connect("k", config, id);
    run(engine->sendAudio(id, pcm(3200)));
    run(engine->sendAudio(id, pcm(3200)));
    auto ws = server.connections().back();
    runUntil([&] { return chunksOf(ws).size() == 2; });
    const auto chunks = chunksOf(ws);
    if (seedOnNewSession) {
      EXPECT_EQ(chunks[0].previousText, "bcdefghijklmnopqrstuvwxyz一二三四五六七八九十ABCDEFGHIJKLMN");
      EXPECT_EQ(UnicodeText::characterCount(*chunks[0].previousText), 49u);
    } else {
      EXPECT_FALSE(chunks[0].previousText);
    }
    EXPECT_FALSE(chunks[1].previousText);
    EXPECT_EQ(snapshot(id)->previousTextIncludedCount, seedOnNewSession ? 1 : 0);
  }
}

TEST_F(ElevenLabsEngineTest, TheTimeLimitRollsTheSessionOverToAFreshSegmentKeepingItsText) {
  auto count = std::make_shared<std::atomic<int>>(0);
  server.onWebSocket(kRealtimePath, [count](FakeWebSocket& ws) -> asio::awaitable<void> {
    const int n = count->fetch_add(1);
    co_await ws.sendJson(el::sessionStarted());
    if (n > 1) co_return co_await ws.readUntilEnd();  // the re-preheat after close
    if (!co_await el::receiveChunk(ws)) co_return;
    // The first segment leaves a partial behind and never commits it; the second
    // commits what it hears.
    const std::vector<nlohmann::json> script =
        n == 0 ? std::vector<nlohmann::json>{el::committed("first part"), el::partial("dangling"),
                                             el::error("session_time_limit_exceeded", "limit reached")}
               : std::vector<nlohmann::json>{el::committed("after")};
    for (const auto& message : script) co_await ws.sendJson(message);
    co_await ws.readUntilEnd();
  });
  makeEngine();
  connect();
  run(engine->sendAudio(kSession, pcm(3200)));
  runUntil([&] { return snapshot()->rolloverCount == 1 && snapshot()->sessionStarted; });

  const auto old = connection(0);
  runUntil([&] { return old->ended(); });
  EXPECT_EQ(old->clientClose(), (std::pair<uint16_t, std::string>{1000, "segment rollover"}));
  const auto oldChunks = chunksOf(old);
  ASSERT_EQ(oldChunks.size(), 2u);
  EXPECT_TRUE(oldChunks[1].commit);  // the old segment's empty closing commit
  EXPECT_TRUE(oldChunks[1].audio.empty());
  EXPECT_EQ(snapshot()->committedSegments, (std::vector<std::string>{"first part", "dangling"}));
  EXPECT_FALSE(snapshot()->isClosed);

  run(engine->sendAudio(kSession, pcm(1000)));
  const auto fresh = connection(1);
  runUntil([&] { return chunksOf(fresh).size() == 1; });
  EXPECT_EQ(chunksOf(fresh).front().previousText, "first part dangling");
  EXPECT_EQ(chunksOf(fresh).front().audio.size(), 1000u);  // a new segment's first audio leaves whole

  runUntil([&] { return snapshot()->committedSegments.size() == 3; });
  const auto final = run(engine->finalize(kSession, 0.5));
  ASSERT_TRUE(final);
  EXPECT_EQ(final->text, "first part dangling after");
  EXPECT_EQ(logs->count("ElevenLabs segment rollover: reason=session_time_limit_exceeded, count=1, committed=2"), 1u);
  EXPECT_EQ(logs->count("ElevenLabs segment rollover ready: count=1"), 1u);
}

TEST_F(ElevenLabsEngineTest, TheTimeLimitDuringFinalizeEndsTheSessionInstead) {
  server.onWebSocket(kRealtimePath, [](FakeWebSocket& ws) -> asio::awaitable<void> {
    co_await ws.sendJson(el::sessionStarted());
    for (;;) {
      auto chunk = co_await el::receiveChunk(ws);
      if (!chunk) co_return;
      if (chunk->commit) co_await ws.sendJson(el::error("session_time_limit_exceeded", "limit reached"));
    }
  });
  makeEngine();
  connect();
  run(engine->sendAudio(kSession, pcm(3200)));
  EXPECT_EQ(sharedErrorOf(failureOf(engine->finalize(kSession, 3.0))),
            SharedError::asrEngineUnavailable("ElevenLabs session_time_limit_exceeded: limit reached"));
  EXPECT_EQ(server.connections().size(), 1u);
}

TEST_F(ElevenLabsEngineTest, ManualModeCommitsWhenTheIntervalHasPassed) {
  server.onWebSocket(kRealtimePath, listening);
  auto timing = fastTiming();
  timing.manualCommitInterval = 0.3;
  makeEngine(timing);
  GlobalASRConfig config;
  config.elevenLabsAdvanced = ElevenLabsAdvancedOptions{};
  config.elevenLabsAdvanced->commitStrategy = ElevenLabsCommitStrategy::manual;
  connect("k", config);
  auto ws = connection(0);
  EXPECT_EQ(ws->request().query("commit_strategy"), "manual");
  run(engine->sendAudio(kSession, pcm(3200)));
  run(engine->sendAudio(kSession, pcm(1000)));  // not due yet: kept for the next chunk
  runUntil([&] { return chunksOf(ws).size() == 1; });
  settle(350ms);
  EXPECT_EQ(chunksOf(ws).size(), 1u);
  run(engine->sendAudio(kSession, pcm(1000)));
  runUntil([&] { return chunksOf(ws).size() == 2; });
  EXPECT_TRUE(chunksOf(ws).back().commit);
  EXPECT_EQ(chunksOf(ws).back().audio.size(), 2000u);
  EXPECT_EQ(logs->count("ElevenLabs manual periodic commit: interval=0.3s, bytesSinceLastCommit=3200"), 1u);
}

TEST_F(ElevenLabsEngineTest, ASilentProviderGetsOneForcedCommitInVoiceDetectionModeOnly) {
  server.onWebSocket(kRealtimePath, listening);
  for (const auto strategy : {ElevenLabsCommitStrategy::vad, ElevenLabsCommitStrategy::manual}) {
    const bool vad = strategy == ElevenLabsCommitStrategy::vad;
    SCOPED_TRACE(vad ? "vad" : "manual");
    auto timing = fastTiming();
    timing.providerStallThreshold = 0.2;
    timing.stallRecoveryInterval = 30;
    timing.manualCommitInterval = 30;
    makeEngine(timing);
    GlobalASRConfig config;
    config.elevenLabsAdvanced = ElevenLabsAdvancedOptions{};
    config.elevenLabsAdvanced->commitStrategy = strategy;
    const std::string id = vad ? "vad" : "manual";
    const auto stallLinesBefore = logs->count("[ElevenLabs][provider_stall] audio_continues=true");
    connect("k", config, id);
    // Audio keeps flowing for about twice the threshold with no transcript coming back.
    for (int i = 0; i < 12; ++i) {
      run(engine->sendAudio(id, pcm(3200)));
      settle(40ms);
    }
    const auto ws = server.connections().back();
    settle(50ms);
    std::size_t commits = 0;
    for (const auto& chunk : chunksOf(ws)) commits += chunk.commit ? 1 : 0;
    EXPECT_EQ(commits, vad ? 1u : 0u);
    EXPECT_EQ(logs->count("[ElevenLabs][provider_stall] recovery=empty_commit_flush"), 1u);  // vad's, once
    EXPECT_GT(logs->count("[ElevenLabs][provider_stall] audio_continues=true"), stallLinesBefore);
  }
}

}  // namespace
}  // namespace parlix::test
