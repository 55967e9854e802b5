// The arbiter's lease bookkeeping over a scripted setter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Parlix/SpeechPriority/ASRResourceArbiter.h"
#include "Shared/Foundation/OnceBox.h"
#include "Shared/Foundation/SharedError.h"
#include "tests/Support/LogRecorder.h"
#include "tests/Support/TestSupport.h"

namespace parlix::test {
namespace {

using ::testing::ElementsAre;
using S = ASRContextSurface;

class ASRResourceArbiterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logs = LogRecorder::install();
    arbiter = ASRResourceArbiter::make(
        [this](bool active, std::string reason) -> awaitable<void> {
          calls.push_back((active ? "+" : "-") + reason);
          if (hold) co_await hold->wait();
          if (failing) throw SharedError::xpcServiceUnavailable("Refinex unreachable");
        },
        io.get_executor());
  }
  template <class T>
  T run(awaitable<T> work) {
    return runSync(io, std::move(work));
  }

  asio::io_context io;
  std::shared_ptr<LogRecorder> logs;
  std::shared_ptr<ASRResourceArbiter> arbiter;
  std::vector<std::string> calls;
  bool failing = false;
  std::shared_ptr<OnceBox<void>> hold;
};

TEST(ASRResourceArbiterRulesTest, OnlyTheLocalModelEnginesNeedPriority) {
  using E = EngineType;
  EXPECT_TRUE(ASRResourceArbiter::requiresASRPriority({E::deepgram, E::voxtralASRSwiftStreaming}));
  EXPECT_TRUE(ASRResourceArbiter::requiresASRPriority({E::qwenASRSwiftStreaming}));
  EXPECT_TRUE(ASRResourceArbiter::requiresASRPriority({E::nemotronASRSwiftStreaming}));
  EXPECT_FALSE(ASRResourceArbiter::requiresASRPriority({E::appleSpeech, E::speechAnalyzer, E::soniox, E::parlixCloud}));
  EXPECT_FALSE(ASRResourceArbiter::requiresASRPriority({}));
  EXPECT_EQ(ASRResourceArbiter::leaseKey("m1", S::meetingRealtime), "meeting:m1");
  EXPECT_EQ(ASRResourceArbiter::leaseKey("s", S::dictationBatch), "fallback:s");
  EXPECT_EQ(ASRResourceArbiter::leaseKey("r", S::recovery), "replay:r");
}

TEST_F(ASRResourceArbiterTest, AcquiresAreIdempotentPerKeyAndSurfacesMakeDistinctKeys) {
  run(arbiter->acquireASRPriority("x", S::dictationRealtime));
  run(arbiter->acquireASRPriority("x", S::dictationRealtime));
  run(arbiter->acquireASRPriority("x", S::meetingRealtime));
  EXPECT_THAT(calls, ElementsAre("+dictation:x", "+meeting:x"));
  EXPECT_EQ(arbiter->activeLeaseCount(), 2);
  EXPECT_EQ(logs->count("[AI-ENH] asr_priority_acquired reason=dictation:x"), 1u);
}

TEST_F(ASRResourceArbiterTest, AConcurrentAcquireOfTheSameKeyWaitsForTheFirstOne) {
  hold = std::make_shared<OnceBox<void>>();
  int finished = 0;
  for (int i = 0; i < 2; ++i) {
    asio::co_spawn(io, arbiter->acquireASRPriority("s1", S::dictationRealtime), [&](std::exception_ptr) { ++finished; });
  }
  io.poll();
  EXPECT_THAT(calls, ElementsAre("+dictation:s1"));
  hold->resume();
  io.restart();
  io.poll();
  EXPECT_EQ(finished, 2);
  EXPECT_EQ(arbiter->activeLeaseCount(), 1);
}

TEST_F(ASRResourceArbiterTest, AFailedAcquireHoldsNothingAndAFailedReleaseStillForgets) {
  failing = true;
  EXPECT_THROW(run(arbiter->acquireASRPriority("s2", S::dictationRealtime)), SharedError);
  EXPECT_EQ(arbiter->activeLeaseCount(), 0);

  failing = false;
  run(arbiter->acquireASRPriority("s2", S::dictationRealtime));
  failing = true;
  run(arbiter->releaseASRPriority("s2", S::dictationRealtime));
  EXPECT_EQ(arbiter->activeLeaseCount(), 0);
  EXPECT_EQ(logs->count("[AI-ENH] asr_priority_release_failed reason=dictation:s2 error=XPC"), 1u);
}

TEST_F(ASRResourceArbiterTest, ReleasingAKeyNeverAcquiredDoesNothing) {
  run(arbiter->releaseASRPriority("ghost", S::recovery));
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(logs->count("asr_priority"), 0u);
}

TEST_F(ASRResourceArbiterTest, ReleaseAllForgetsAtOnceAndReleasesEachKeyInTheBackground) {
  for (const char* id : {"a", "b", "c"}) run(arbiter->acquireASRPriority(id, S::dictationRealtime));
  calls.clear();
  arbiter->releaseAll("reset_to_idle");
  EXPECT_EQ(arbiter->activeLeaseCount(), 0);
  EXPECT_TRUE(calls.empty());  // nothing ran yet
  io.restart();
  io.poll();
  EXPECT_THAT(calls, ElementsAre("-dictation:a", "-dictation:b", "-dictation:c"));
  EXPECT_EQ(logs->count(" source=reset_to_idle"), 3u);
}

}  // namespace
}  // namespace parlix::test
