// The priority lifecycle over a scripted mechanism: counted reasons, one attempt, the
// hard-preemption fall-backs and the release.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Parlix/SpeechPriority/LocalMLXASRPriorityLifecycle.h"
#include "Shared/Foundation/OnceBox.h"
#include "Shared/Foundation/SharedError.h"
#include "tests/Support/LogRecorder.h"
#include "tests/Support/TestSupport.h"

namespace parlix::test {
namespace {

using ::testing::ElementsAre;

class ScriptedMechanism final : public ASRPreemptionMechanism {
 public:
  bool isReady() const override { return ready; }
  awaitable<LocalMLXHaltEvidenceXPC> halt(std::string reason, int64_t timeoutMs) override {
    calls.push_back("halt " + reason + " " + std::to_string(timeoutMs));
    if (holdHalt) co_await holdHalt->wait();
    if (!haltEvidence) throw SharedError::xpcTimeout();
    co_return *haltEvidence;
  }
  awaitable<void> resume(int64_t) override {
    calls.push_back("resume");
    if (resumeFails) throw SharedError::xpcTimeout();
    co_return;
  }
  awaitable<LocalMLXHardPreemptionTarget> resolveTarget(std::string reason, int64_t) override {
    calls.push_back("resolve " + reason);
    if (!target) throw SharedError::xpcServiceUnavailable("Refinex unreachable");
    co_return *target;
  }
  awaitable<void> terminate(int32_t pid) override {
    calls.push_back("terminate " + std::to_string(pid));
    co_return;
  }
  void setASRWorkActive(bool active) override { calls.push_back(std::string("work ") + (active ? "on" : "off")); }
  void invalidateControlConnection() override { calls.push_back("drop"); }

  bool ready = true;
  std::optional<LocalMLXHaltEvidenceXPC> haltEvidence = LocalMLXHaltEvidenceXPC{77, true, true, 12.9, 3.4};
  std::optional<LocalMLXHardPreemptionTarget> target = LocalMLXHardPreemptionTarget{77, true};
  bool resumeFails = false;
  std::shared_ptr<OnceBox<void>> holdHalt;
  std::vector<std::string> calls;
};

class LocalMLXASRPriorityLifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logs = LogRecorder::install();
    resolver = std::make_shared<PreemptionTargetResolver>(mechanism);
    lifecycle = LocalMLXASRPriorityLifecycle::make(mechanism, resolver, io.get_executor());
  }
  void set(bool active, const std::string& reason) { runSync(io, lifecycle->setASRPriorityActive(active, reason)); }

  asio::io_context io;
  std::shared_ptr<LogRecorder> logs;
  std::shared_ptr<ScriptedMechanism> mechanism = std::make_shared<ScriptedMechanism>();
  std::shared_ptr<PreemptionTargetResolver> resolver;
  std::shared_ptr<LocalMLXASRPriorityLifecycle> lifecycle;
};

TEST_F(LocalMLXASRPriorityLifecycleTest, AReasonOfOnlySpacesIsRefusedAndSurroundingSpacesDoNotCount) {
  EXPECT_THROW(set(true, " \n "), SharedError);
  EXPECT_TRUE(mechanism->calls.empty());
  set(true, " dictation:a ");
  set(true, "dictation:a");
  set(false, "dictation:a");
  EXPECT_EQ(lifecycle->reasonCount(), 1u);  // counted twice, released once
  set(false, "dictation:a");
  EXPECT_THAT(mechanism->calls, ElementsAre("halt dictation:a 1500", "resume"));
  EXPECT_EQ(logs->count("[AI-ENH] asr_halt confirmed reason=dictation:a pid=77 activeWork=true haltMs=12 syncMs=3"), 1u);
  EXPECT_EQ(logs->count("[AI-ENH] asr_halt released"), 1u);
  EXPECT_EQ(lifecycle->record().haltCount, 1);
}

TEST_F(LocalMLXASRPriorityLifecycleTest, WithAMechanismThatIsNotReadyTheReasonIsOnlyCounted) {
  mechanism->ready = false;
  set(true, "dictation:b");
  EXPECT_TRUE(mechanism->calls.empty());
  EXPECT_EQ(lifecycle->reasonCount(), 1u);
}

TEST_F(LocalMLXASRPriorityLifecycleTest, AHaltThatCannotProveItStoppedEndsTheResolvedProcess) {
  mechanism->haltEvidence->drained = false;
  set(true, "dictation:c");
  EXPECT_THAT(mechanism->calls, ElementsAre("halt dictation:c 1500", "resolve dictation:c", "terminate 77", "drop"));
  EXPECT_EQ(logs->count("[AI-ENH] asr_halt not_drained reason=dictation:c pid=77 haltMs=12 falling_back=hard_preempt"), 1u);
  EXPECT_EQ(logs->count("[AI-ENH] asr_hard_preempt signal_sent reason=dictation:c pid=77 activeWork=true"), 1u);
  EXPECT_EQ(logs->count("[AI-ENH] asr_hard_preempt process_exited reason=dictation:c pid=77"), 1u);
  EXPECT_EQ(lifecycle->record().lastHardPreemptedPID, 77);
}

TEST_F(LocalMLXASRPriorityLifecycleTest, AnUnreachableRefinexFallsBackToTheTargetResolvedBefore) {
  runSync(io, resolver->resolve("register_enhance", 5000));
  mechanism->haltEvidence.reset();  // the halt times out
  mechanism->target.reset();        // and so does the target request
  set(true, "dictation:d");
  EXPECT_EQ(logs->count("[AI-ENH] asr_halt failed reason=dictation:d error="), 1u);
  EXPECT_EQ(logs->count("falling_back=cached_pid pid=77"), 1u);
  EXPECT_EQ(mechanism->calls.back(), "drop");

  // Without anything resolved before, the attempt fails and the reason is taken back.
  auto fresh = LocalMLXASRPriorityLifecycle::make(mechanism, std::make_shared<PreemptionTargetResolver>(mechanism),
                                                  io.get_executor());
  EXPECT_THROW(runSync(io, fresh->setASRPriorityActive(true, "dictation:e")), SharedError);
  EXPECT_EQ(fresh->reasonCount(), 0u);
}

TEST_F(LocalMLXASRPriorityLifecycleTest, ASecondReasonJoinsTheRunningAttemptAndSharesItsFailure) {
  mechanism->holdHalt = std::make_shared<OnceBox<void>>();
  mechanism->haltEvidence.reset();
  mechanism->target.reset();
  int failed = 0;
  for (const char* reason : {"dictation:f", "meeting:f"}) {
    asio::co_spawn(io, lifecycle->setASRPriorityActive(true, reason), [&](std::exception_ptr e) { failed += e ? 1 : 0; });
  }
  io.poll();
  mechanism->holdHalt->resume();
  io.restart();
  io.run();
  EXPECT_EQ(failed, 2);
  EXPECT_EQ(std::count(mechanism->calls.begin(), mechanism->calls.end(), "halt dictation:f 1500"), 1);
  EXPECT_EQ(lifecycle->reasonCount(), 0u);
}

TEST_F(LocalMLXASRPriorityLifecycleTest, AResumeThatFailsEndsRefinexThroughTheFallback) {
  set(true, "dictation:g");
  mechanism->resumeFails = true;
  mechanism->calls.clear();
  set(false, "dictation:g");
  EXPECT_THAT(mechanism->calls, ElementsAre("resume", "resolve resume_fallback", "terminate 77", "drop"));
  EXPECT_EQ(logs->count("[AI-ENH] asr_halt release_failed error="), 1u);
  EXPECT_EQ(logs->count("[AI-ENH] asr_halt release_fallback process_exited pid=77"), 1u);
}

TEST_F(LocalMLXASRPriorityLifecycleTest, TheWorkFlagPassesOnlyWhilePriorityIsHeld) {
  ::setenv("PARLIX_L1_GAP_PREFILL", "1", 1);
  lifecycle->setASRWorkActive(true);
  EXPECT_TRUE(mechanism->calls.empty());
  set(true, "dictation:h");
  lifecycle->setASRWorkActive(true);
  EXPECT_EQ(mechanism->calls.back(), "work on");
  ::setenv("PARLIX_L1_GAP_PREFILL", "0", 1);
  lifecycle->setASRWorkActive(false);
  EXPECT_EQ(mechanism->calls.back(), "work on");
}

}  // namespace
}  // namespace parlix::test
