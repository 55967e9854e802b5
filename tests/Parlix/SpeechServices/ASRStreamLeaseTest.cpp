// The stream lease over a scripted transport on the main-thread context: queueing before a
// stream exists, the duration bound, the gate, generations, restarts and close.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Parlix/SpeechServices/ASRStreamLease.h"
#include "Shared/Foundation/SharedError.h"
#include "tests/Support/LogRecorder.h"
#include "tests/Support/TestSupport.h"

namespace parlix::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// 100 ms of 16 kHz mono audio whose first byte names it.
Data chunk(uint8_t tag, std::size_t bytes = 3200) {
  Data pcm(bytes, 0);
  if (!pcm.empty()) pcm[0] = tag;
  return pcm;
}

// The transport a lease sees: records every call and answers each push with one result
// whose text is the chunk's tag. A start or a push can be held until released.
class ScriptedTransport final : public ASRStreamTransporting {
 public:
  awaitable<void> startStream(ASRStreamStartRequest request) override {
    starts.push_back(request.streamId);
    if (auto hold = holds.find(request.streamId); hold != holds.end()) co_await hold->second->wait();
    if (failStarts.count(request.streamId)) throw SharedError::xpcServiceUnavailable("start refused");
  }
  awaitable<std::vector<AsrResult>> pushAudio(std::string streamId, Data pcm, bool last,
                                              std::optional<int64_t> remainingMs) override {
    const std::string tag = pcm.empty() ? "" : std::to_string(pcm[0]);
    pushes.push_back(streamId + ":" + tag + (last ? ":last" : ""));
    lastRemainingMs = remainingMs;
    if (holdPushes) co_await holdPushes->wait();
    if (failTags.count(tag)) throw SharedError::asrRecognitionFailed("chunk " + tag + " refused");
    co_return std::vector<AsrResult>{AsrResult{streamId, tag}};
  }
  awaitable<void> stopStream(std::string streamId) override {
    stops.push_back(streamId);
    co_return;
  }

  std::vector<std::string> starts, pushes, stops;
  std::map<std::string, std::shared_ptr<OnceBox<void>>> holds;
  std::set<std::string> failStarts;
  std::set<std::string> failTags;
  std::shared_ptr<OnceBox<void>> holdPushes;
  std::optional<int64_t> lastRemainingMs;
};

std::vector<std::string> texts(const std::vector<AsrResult>& results) {
  std::vector<std::string> out;
  for (const auto& r : results) out.push_back(r.text);
  return out;
}

class ASRStreamLeaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logs = LogRecorder::install();
    lease = ASRStreamLease::make(transport, 10000, activity(), io.get_executor());
  }

  ASRStreamLease::WorkActivity activity() {
    return [this](bool active) -> awaitable<void> {
      activityFlags.push_back(active);
      co_return;
    };
  }
  template <class T>
  T run(awaitable<T> work) {
    return runSync(io, std::move(work));
  }
  ASRStreamLease::PushOutcome push(uint8_t tag, std::size_t bytes = 3200, int sampleRate = 16000, int channels = 1) {
    return run(lease->push(chunk(tag, bytes), sampleRate, channels, std::nullopt, true));
  }
  // Starts `work` on the context without waiting for it.
  template <class T>
  std::shared_ptr<std::optional<T>> begin(awaitable<T> work) {
    auto result = std::make_shared<std::optional<T>>();
    asio::co_spawn(io, std::move(work), [result](std::exception_ptr, T value) { *result = std::move(value); });
    io.restart();
    io.poll();
    return result;
  }
  void settle() {
    io.restart();
    io.poll();
  }

  asio::io_context io;
  std::shared_ptr<LogRecorder> logs;
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  std::shared_ptr<ASRStreamLease> lease;
  std::vector<bool> activityFlags;
};

TEST_F(ASRStreamLeaseTest, AudioBeforeTheStreamIsQueuedThenSentOldestFirstBeforeLiveAudio) {
  for (uint8_t tag : {1, 2, 3}) {
    const auto outcome = push(tag);
    EXPECT_TRUE(outcome.queued);
    EXPECT_FALSE(outcome.physicalStreamId);
  }
  EXPECT_EQ(lease->pendingMs(), 300);
  const auto opened = run(lease->start({"stream-a"}));
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->physicalStreamId, "stream-a");
  EXPECT_THAT(texts(opened->results), ElementsAre("1", "2", "3"));
  EXPECT_TRUE(lease->isGateOpen());
  EXPECT_EQ(lease->pendingMs(), 0);

  const auto live = push(4);
  EXPECT_FALSE(live.queued);
  EXPECT_EQ(live.physicalStreamId, "stream-a");
  EXPECT_THAT(texts(live.results), ElementsAre("4"));
  EXPECT_THAT(transport->pushes, ElementsAre("stream-a:1", "stream-a:2", "stream-a:3", "stream-a:4"));
  EXPECT_THAT(activityFlags, ElementsAre(true, true, true, true));
}

TEST_F(ASRStreamLeaseTest, TheQueueIsBoundedByAudioDurationDroppingTheOldestFirst) {
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(push(static_cast<uint8_t>(i)).overflow);
  EXPECT_EQ(lease->pendingMs(), 10000);
  const auto full = push(100);
  ASSERT_TRUE(full.overflow);
  EXPECT_EQ(*full.overflow, (ASRStreamLease::Overflow{100, 1}));
  EXPECT_EQ(lease->pendingMs(), 10000);
  EXPECT_EQ(lease->queuedChunks(), 100u);
  EXPECT_EQ(logs->count("⚠️ ASRStreamLease overflow: droppedChunks=1, droppedMs=100, pendingMs=10000, queue=100"), 1u);

  // The queue went on with chunk 1: chunk 0 was the one dropped.
  const auto opened = run(lease->start({"stream-b"}));
  EXPECT_EQ(texts(opened->results).front(), "1");
}

TEST_F(ASRStreamLeaseTest, AChunkLongerThanTheBoundStaysUntilTheNextPushAndOddFormatsCostOneMillisecond) {
  EXPECT_EQ(ASRStreamLease::durationCost(3200, 0, 1), 1);
  EXPECT_EQ(ASRStreamLease::durationCost(3200, 16000, 0), 1);
  EXPECT_EQ(ASRStreamLease::durationCost(0, 16000, 1), 1);
  EXPECT_EQ(ASRStreamLease::durationCost(3199, 16000, 1), 99);
  EXPECT_EQ(ASRStreamLease::durationCost(64000, 16000, 2), 1000);

  EXPECT_FALSE(push(1, 32000 * 11).overflow);  // 11 s alone
  EXPECT_EQ(lease->queuedChunks(), 1u);
  const auto next = push(2, 3200, 0, 0);
  ASSERT_TRUE(next.overflow);
  EXPECT_EQ(*next.overflow, (ASRStreamLease::Overflow{11000, 1}));
  EXPECT_EQ(lease->pendingMs(), 1);
}

TEST_F(ASRStreamLeaseTest, StartOnlyFromIdleAndAClosedLeaseDropsPushes) {
  ASSERT_TRUE(run(lease->start({"stream-c"})));
  EXPECT_FALSE(run(lease->start({"stream-d"})));
  EXPECT_THAT(transport->starts, ElementsAre("stream-c"));

  run(lease->close(std::nullopt, std::nullopt, 100ms));
  const auto dropped = push(9);
  EXPECT_FALSE(dropped.queued);
  EXPECT_FALSE(dropped.failure);
  EXPECT_TRUE(dropped.results.empty());
  EXPECT_FALSE(run(lease->restart({"stream-e"}, std::nullopt)));
  EXPECT_TRUE(run(lease->close(chunk(1), 500, 100ms)).flushed);  // already closed: nothing happens
  EXPECT_THAT(transport->pushes, ElementsAre());
}

TEST_F(ASRStreamLeaseTest, AFailedStartReturnsToIdleAndStopsTheHalfStartedStream) {
  transport->failStarts.insert("stream-f");
  EXPECT_THROW(run(lease->start({"stream-f"})), SharedError);
  EXPECT_EQ(lease->state(), ASRStreamLease::State::idle);
  EXPECT_THAT(transport->stops, ElementsAre("stream-f"));
}

TEST_F(ASRStreamLeaseTest, AResetWhileAStartAwaitsTheOrchestratorOrphansThatStream) {
  transport->holds["stream-g"] = std::make_shared<OnceBox<void>>();
  auto started = begin(lease->start({"stream-g"}));
  lease->reset();
  transport->holds["stream-g"]->resume();
  settle();
  ASSERT_TRUE(started->has_value());
  EXPECT_FALSE(started->value());
  EXPECT_THAT(transport->stops, ElementsAre("stream-g"));
  EXPECT_EQ(lease->state(), ASRStreamLease::State::idle);
  EXPECT_FALSE(lease->physicalStreamId());
}

TEST_F(ASRStreamLeaseTest, AnOlderRestartThatFinishesLastCannotTakeTheLeaseFromTheNewerOne) {
  ASSERT_TRUE(run(lease->start({"stream-1"})));
  lease->closeGate();
  push(7);  // queued while the gate is closed
  transport->holds["stream-2"] = std::make_shared<OnceBox<void>>();
  auto older = begin(lease->restart({"stream-2"}, std::nullopt));
  const auto newer = run(lease->restart({"stream-3"}, chunk(8)));
  ASSERT_TRUE(newer);
  EXPECT_THAT(texts(newer->results), ElementsAre("8", "7"));  // first chunk, then the queue

  transport->holds["stream-2"]->resume();
  settle();
  EXPECT_FALSE(older->value());
  EXPECT_EQ(lease->physicalStreamId(), "stream-3");
  EXPECT_TRUE(lease->isGateOpen());
  // stream-1 replaced by the first restart, stream-2 orphaned when it came back too late.
  EXPECT_THAT(transport->stops, ::testing::UnorderedElementsAre("stream-1", "stream-2"));
  EXPECT_EQ(push(9).physicalStreamId, "stream-3");
}

TEST_F(ASRStreamLeaseTest, ARestartUnderTheSameIdKeepsThatStream) {
  ASSERT_TRUE(run(lease->start({"stream-same"})));
  ASSERT_TRUE(run(lease->restart({"stream-same"}, std::nullopt)));
  settle();
  EXPECT_TRUE(transport->stops.empty());
}

TEST_F(ASRStreamLeaseTest, AFailedDrainChunkDoesNotStopTheFollowingOnesAndIsReported) {
  for (uint8_t tag : {1, 2, 3}) push(tag);
  transport->failTags.insert("2");
  const auto opened = run(lease->start({"stream-h"}));
  ASSERT_TRUE(opened);
  EXPECT_THAT(texts(opened->results), ElementsAre("1", "3"));
  ASSERT_TRUE(opened->failure);
  EXPECT_THAT(activityFlags, ElementsAre(true, true, false, true));

  transport->failTags.insert("4");
  const auto direct = push(4);
  EXPECT_TRUE(direct.failure);
  EXPECT_EQ(lease->state(), ASRStreamLease::State::live);  // a failed send changes nothing
}

TEST_F(ASRStreamLeaseTest, WaitersOfTheGateAreResumedOnceEachWay) {
  EXPECT_FALSE(run(lease->waitForGate(20ms)));  // time-out
  auto closed = begin(lease->waitForGate(10s));
  lease->closeGate();
  settle();
  EXPECT_EQ(*closed, false);

  push(1);
  auto opened = begin(lease->waitForGate(10s));
  run(lease->start({"stream-i"}));
  settle();
  EXPECT_EQ(*opened, true);
  EXPECT_TRUE(run(lease->waitForGate(0ms)));  // already open
}

TEST_F(ASRStreamLeaseTest, CloseSendsTheFinalChunkOnlyAfterACompleteFlushWithinTheTime) {
  ASSERT_TRUE(run(lease->start({"stream-j"})));
  push(1);
  const auto done = run(lease->close(chunk(2), 1500, 1s));
  EXPECT_TRUE(done.flushed);
  EXPECT_TRUE(done.finalChunkSent);
  EXPECT_THAT(texts(done.results), ElementsAre("2"));
  EXPECT_EQ(transport->pushes.back(), "stream-j:2:last");
  EXPECT_EQ(transport->lastRemainingMs, 1500);
  EXPECT_EQ(activityFlags.back(), true);
}

TEST_F(ASRStreamLeaseTest, CloseWithoutALiveStreamDiscardsTheQueueAndSendsNothing) {
  transport->holds["stream-k"] = std::make_shared<OnceBox<void>>();
  auto started = begin(lease->start({"stream-k"}));
  push(1);
  push(2);
  const auto closed = run(lease->close(chunk(3), std::nullopt, 30ms));
  EXPECT_FALSE(closed.flushed);
  EXPECT_EQ(closed.discardedChunks, 2);
  EXPECT_FALSE(closed.finalChunkSent);
  EXPECT_EQ(lease->queuedChunks(), 0u);
  transport->holds["stream-k"]->resume();
  settle();
  EXPECT_FALSE(started->value());  // closed meanwhile: the stream is an orphan
  EXPECT_THAT(transport->stops, ElementsAre("stream-k"));
  EXPECT_TRUE(transport->pushes.empty());
}

TEST_F(ASRStreamLeaseTest, AFlushThatUsesUpTheWholeTimeLeavesTheFinalChunkUnsent) {
  ASSERT_TRUE(run(lease->start({"stream-l"})));
  const auto closed = run(lease->close(chunk(2), std::nullopt, 0ms));
  EXPECT_TRUE(closed.flushed);
  EXPECT_FALSE(closed.finalChunkSent);
  EXPECT_FALSE(closed.failure);
  EXPECT_TRUE(transport->pushes.empty());
}

}  // namespace
}  // namespace parlix::test
