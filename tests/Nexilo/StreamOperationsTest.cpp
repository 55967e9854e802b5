// Stream start, audio chunks and stop through a Nexilo talking to a fake Tympan over
// real sockets.
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Nexilo/Service/StopTimeline.h"
#include "Shared/Foundation/SharedError.h"
#include "tests/Nexilo/NexiloTestSupport.h"
#include "tests/Support/TestSupport.h"

namespace parlix::test {
namespace {

using namespace std::chrono_literals;

TEST_F(NexiloTest, EagerStreamStartsTympanSessionAndForwardsChunksWithoutConfig) {
  makeConnectedNexilo();
  const auto started = start("stream-eager-1", {{"selected_engines", {"deepgram"}},
                                                {"engine_configs", {{"deepgram", {{"apiKey", "k"}}}}}});
  ASSERT_TRUE(started.answered);
  EXPECT_FALSE(started.error) << started.error->localizedDescription;
  EXPECT_EQ(tympan().startedSessions(), std::vector<std::string>{"stream-eager-1"});

  const auto reply = push("stream-eager-1", "hello", false, -1);
  EXPECT_EQ(resultTexts(reply), std::vector<std::string>{"hello"});
  const auto calls = tympan().recognizeCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].hasEngineConfigs);  // Tympan already holds the session's settings
}

TEST_F(NexiloTest, PlatformRecogniserStreamStartsLazilyAndSendsConfigWithEveryChunk) {
  makeConnectedNexilo();
  const auto started = start("stream-lazy-1", {{"selected_engines", {"apple_speech"}},
                                               {"engine_configs", {{"apple_speech", {{"apiKey", ""}}}}}});
  ASSERT_TRUE(started.answered && !started.error);
  EXPECT_TRUE(tympan().startedSessions().empty());
  push("stream-lazy-1", "a", false, -1);
  push("stream-lazy-1", "b", true, 500);
  const auto calls = tympan().recognizeCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].hasEngineConfigs && calls[1].hasEngineConfigs);
}

// Chunks sent without waiting for replies reach Tympan one at a time and in order, even
// when an early chunk takes longest.
TEST_F(NexiloTest, ChunksOfOneStreamReachTympanInOrderOneAtATime) {
  makeConnectedNexilo();
  ASSERT_FALSE(start("stream-order").error);
  tympan().setRecognizeScript([](const FakeTympan::RecognizeCall& call, int) {
    return FakeTympan::Answer{call.pcm == "c0" ? 150ms : 0ms, std::nullopt, false};
  });
  std::vector<std::future<Answer<std::optional<Data>>>> replies;
  for (int i = 0; i < 6; ++i) {
    auto promise = std::make_shared<std::promise<Answer<std::optional<Data>>>>();
    replies.push_back(promise->get_future());
    nexilo->pushAudioRaw("stream-order", dataFrom("c" + std::to_string(i)), i == 5, i == 5 ? 1000 : -1,
                         Reply<std::optional<Data>>([promise](std::optional<Data> data, std::optional<ErrorObject> e) {
                           promise->set_value({std::make_tuple(std::move(data)), std::move(e), true});
                         }));
  }
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(replies[i].wait_for(5s), std::future_status::ready);
    EXPECT_EQ(resultTexts(replies[i].get()), std::vector<std::string>{"c" + std::to_string(i)});
  }
  std::vector<std::string> order;
  for (const auto& c : tympan().recognizeCalls()) order.push_back(c.pcm);
  EXPECT_EQ(order, (std::vector<std::string>{"c0", "c1", "c2", "c3", "c4", "c5"}));
  EXPECT_EQ(tympan().maxOverlapPerStream(), 1);
  EXPECT_EQ(nexilo->sessions().size(), 1u);
}

TEST_F(NexiloTest, ChunkBudgetsAndTheLastChunk) {
  makeConnectedNexilo();
  ASSERT_FALSE(start("s-deepgram").error);
  ASSERT_FALSE(start("s-soniox", {{"engine_hint", "soniox"}}).error);
  const struct {
    const char* name;
    std::string stream;
    std::string pcm;
    bool last;
    std::int64_t remainingMs;
    std::optional<std::int64_t> sent;  // remainingMs Tympan receives; nullopt: not forwarded
  } kCases[] = {
      {"unknown budget", "s-deepgram", "a", false, -1, 3000},
      {"floor of a chunk", "s-deepgram", "b", false, 20, 50},
      {"no time left, not last", "s-deepgram", "c", false, 0, std::nullopt},
      {"last capped", "s-deepgram", "d", true, 10000, 3000},
      {"last floor", "s-deepgram", "e", true, 10, 50},
      {"last with no time left is still finalized", "s-deepgram", "f", true, 0, 50},
      {"empty last chunk", "s-deepgram", "", true, 400, 400},
      {"soniox always gets 3 s", "s-soniox", "g", true, 500, 3000},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto before = tympan().recognizeCalls().size();
    const auto reply = push(c.stream, c.pcm, c.last, c.remainingMs);
    ASSERT_TRUE(reply.answered);
    EXPECT_FALSE(reply.error);
    const auto calls = tympan().recognizeCalls();
    if (!c.sent) {
      EXPECT_EQ(textOfAnswer(reply), "[]");
      EXPECT_EQ(calls.size(), before);
      continue;
    }
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back().pcm, c.pcm);
    EXPECT_EQ(calls.back().last, c.last);
    EXPECT_EQ(calls.back().remainingMs, *c.sent);
  }
}

TEST_F(NexiloTest, RequestAndChunkErrorsUseTheSharedCodes) {
  makeConnectedNexilo();
  const struct {
    const char* name;
    std::string request;
    std::int64_t code;
    std::string inMessage;
  } kStarts[] = {
      {"empty", "", 5002, "requestData is EMPTY"},
      {"not UTF-8", "{\"stream_id\":\"\xff\xfe\"}", 5002, "received 18 bytes"},
      {"not a request", "{}", 5002, "StartStreamReq"},
  };
  for (const auto& c : kStarts) {
    SCOPED_TRACE(c.name);
    const auto answer = answerOf<>([&](Reply<> r) { nexilo->startStream(dataFrom(c.request), std::move(r)); });
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->domain, SharedError::kDomain);
    EXPECT_EQ(answer.error->code, c.code);
    EXPECT_NE(answer.error->localizedDescription.find(c.inMessage), std::string::npos)
        << answer.error->localizedDescription;
  }
  EXPECT_TRUE(nexilo->sessions().empty());

  const auto unknown = push("no-such-stream", "x", false, -1);
  ASSERT_TRUE(unknown.error);
  EXPECT_EQ(unknown.error->code, 2001);
  EXPECT_EQ(textOfAnswer(push("no-such-stream", "x", false, 0)), "[]");
}

TEST_F(NexiloTest, ChunkOverItsBudgetTimesOutAndLaterChunksStillFlow) {
  makeConnectedNexilo();
  ASSERT_FALSE(start("s-slow").error);
  tympan().setRecognizeScript([](const FakeTympan::RecognizeCall& call, int) {
    return FakeTympan::Answer{0ms, std::nullopt, call.pcm == "stuck"};
  });
  const auto timedOut = push("s-slow", "stuck", false, 20);
  ASSERT_TRUE(timedOut.error);
  EXPECT_EQ(timedOut.error->code, 1004);
  EXPECT_EQ(resultTexts(push("s-slow", "next", false, -1)), std::vector<std::string>{"next"});
}

// A finalize that times out reaches the client as the time-out, never as an empty result;
// a successful last chunk carries the receive stamp when the stop timeline is on.
TEST_F(NexiloTest, LastChunkKeepsItsTimeoutAndIsStampedWhenTheTimelineIsOn) {
  ::setenv("PARLIX_STOP_TIMELINE_LOG", "1", 1);
  makeConnectedNexilo();
  ASSERT_FALSE(start("s-final").error);
  tympan().setRecognizeScript([](const FakeTympan::RecognizeCall& call, int) {
    FakeTympan::Answer answer;
    if (call.pcm == "late") answer.error = SharedError::xpcTimeout().nsError();
    return answer;
  });
  const auto late = push("s-final", "late", true, 1000);
  ASSERT_TRUE(late.error);
  EXPECT_EQ(late.error->code, 1004);
  EXPECT_FALSE(late.value());

  const auto done = push("s-final", "done", true, 1000);
  ASSERT_TRUE(done.value());
  const auto results = nlohmann::json::parse(textOf(*done.value()));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0]["metadata"].contains(StopTimeline::kReceivedMetadataKey));
  ::unsetenv("PARLIX_STOP_TIMELINE_LOG");
}

// A Tympan that restarted has lost the stream: it is started again with its recorded
// settings and given every chunk kept so far before the one that found it gone, so the
// text covers the whole stream.
TEST_F(NexiloTest, ALostSessionIsStartedAgainAndGivenTheWholeStreamBeforeTheChunk) {
  makeConnectedNexilo();
  tympan().setRequireStartedSessions(true);
  ASSERT_FALSE(start("s-lost").error);
  tympan().forgetSessions();  // as after a Tympan restart, before any audio
  EXPECT_EQ(resultTexts(push("s-lost", "one", false, -1)), std::vector<std::string>{"one"});
  EXPECT_EQ(tympan().startedSessions(), (std::vector<std::string>{"s-lost", "s-lost"}));

  tympan().forgetSessions();  // now with audio kept: the last chunk too is replayed after it
  const std::size_t before = tympan().recognizeCalls().size();
  EXPECT_EQ(resultTexts(push("s-lost", "two", true, 500)), (std::vector<std::string>{"one", "two"}));
  std::vector<std::string> sent;
  for (const auto& call : tympan().recognizeCalls()) sent.push_back(call.pcm);
  // The chunk that found the stream gone, then the replay: the kept audio and the chunk.
  EXPECT_EQ(std::vector<std::string>(sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end()),
            (std::vector<std::string>{"two", "one", "two"}));

  // A re-creation that fails ends the chunk with that failure, never a plain success.
  tympan().forgetSessions();
  tympan().setStartSessionError(SharedError::asrEngineUnavailable("deepgram").nsError());
  const auto failed = push("s-lost", "more", false, -1);
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->code, SharedError::asrEngineUnavailable("").code());
}

TEST_F(NexiloTest, UnavailableReplyIsRetriedOnceThenPassedOn) {
  makeConnectedNexilo();
  ASSERT_FALSE(start("s-unavail").error);
  std::atomic<int> failuresLeft{1};
  tympan().setRecognizeScript([&](const FakeTympan::RecognizeCall&, int) {
    FakeTympan::Answer answer;
    if (failuresLeft.fetch_sub(1) > 0) answer.error = SharedError::xpcServiceUnavailable("busy").nsError();
    return answer;
  });
  EXPECT_EQ(resultTexts(push("s-unavail", "one", false, -1)), std::vector<std::string>{"one"});
  EXPECT_EQ(tympan().recognizeCalls().size(), 2u);

  failuresLeft = 2;
  const auto twice = push("s-unavail", "two", false, -1);
  ASSERT_TRUE(twice.error);
  EXPECT_EQ(twice.error->code, 1003);
  EXPECT_EQ(tympan().recognizeCalls().size(), 4u);
}

TEST_F(NexiloTest, StopCancelsInTympanAndForgetsTheStream) {
  makeConnectedNexilo();
  ASSERT_FALSE(start("s-stop").error);
  const auto stopped = answerOf<>([&](Reply<> r) { nexilo->stopStream("s-stop", std::move(r)); });
  EXPECT_TRUE(stopped.answered && !stopped.error);
  EXPECT_EQ(tympan().cancelledStreams(), std::vector<std::string>{"s-stop"});
  EXPECT_TRUE(nexilo->sessions().empty());
  const auto again = answerOf<>([&](Reply<> r) { nexilo->stopStream("s-stop", std::move(r)); });
  EXPECT_TRUE(again.answered && !again.error);
  EXPECT_EQ(tympan().cancelledStreams().size(), 1u);
}

// At the cap a new stream is refused while every stream is live, and takes the place of
// one that has finished (which is cancelled in Tympan).
TEST_F(NexiloTest, SixthStreamIsRefusedWhileFiveAreLiveAndTakesAFinishedOnesPlace) {
  makeConnectedNexilo();
  for (int i = 0; i < 5; ++i) ASSERT_FALSE(start("s-cap-" + std::to_string(i)).error);
  const auto busy = start("s-cap-5");
  ASSERT_TRUE(busy.error);
  EXPECT_EQ(busy.error->code, SharedError::streamInvalidState("").code());
  EXPECT_THAT(busy.error->localizedDescription, ::testing::HasSubstr("Nexilo is busy: 5 streams are live"));
  EXPECT_FALSE(nexilo->sessions().contains("s-cap-5"));

  ASSERT_FALSE(push("s-cap-1", "end", true, 500).error);
  ASSERT_FALSE(start("s-cap-5").error);
  EXPECT_EQ(nexilo->sessions().size(), 5u);
  EXPECT_FALSE(nexilo->sessions().contains("s-cap-1"));
  EXPECT_TRUE(eventually([&] { return tympan().cancelledStreams() == std::vector<std::string>{"s-cap-1"}; }));
}

TEST_F(NexiloTest, SweepDropsStreamsSilentForMoreThanTheTimeout) {
  makeConnectedNexilo();
  ASSERT_FALSE(start("s-old").error);
  asio::io_context io;
  runSync(io, nexilo->cleanupStaleSessions(SessionInfo::Clock::now() + 299s));
  EXPECT_TRUE(nexilo->sessions().contains("s-old"));
  runSync(io, nexilo->cleanupStaleSessions(SessionInfo::Clock::now() + 301s));
  EXPECT_TRUE(nexilo->sessions().empty());
  EXPECT_EQ(tympan().cancelledStreams(), std::vector<std::string>{"s-old"});
}

TEST_F(NexiloTest, StartWhileTympanDoesNotAnswerFailsAfterTheReadinessBoundAndStoresNothing) {
  tympan().setAnswerStatus(false);
  makeConnectedNexilo();
  const auto began = std::chrono::steady_clock::now();
  const auto started = start("s-unreachable");
  const auto waited = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(started.error);
  EXPECT_EQ(started.error->code, 1003);
  EXPECT_NE(started.error->localizedDescription.find("ASR readiness check failed"), std::string::npos);
  EXPECT_GE(waited, 2400ms);
  EXPECT_TRUE(nexilo->sessions().empty());
  EXPECT_TRUE(tympan().startedSessions().empty());
}

}  // namespace
}  // namespace parlix::test
