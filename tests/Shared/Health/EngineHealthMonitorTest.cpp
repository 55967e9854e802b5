// Circuit breaker, fallback choice and the fallback executor.
#include <gtest/gtest.h>

#include "Shared/Health/EngineHealthMonitor.h"
#include "tests/Support/TestSupport.h"

namespace parlix {
namespace {

using test::runSync;
using E = EngineType;
using Kind = EngineHealthMonitor::FailureKind;
using namespace std::chrono_literals;

FinalizeResult ok(E e = E::deepgram) { return FinalizeResult::complete({}, e); }
FinalizeResult fail(E e = E::deepgram) {
  return FinalizeResult::failed(std::make_exception_ptr(SharedError::asrRecognitionFailed("x")), e);
}

struct Fixture {
  asio::io_context io;
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1h;
  std::shared_ptr<EngineHealthMonitor> monitor =
      std::make_shared<EngineHealthMonitor>(io.get_executor(), [this] { return now; });

  void record(E e, std::initializer_list<bool> outcomes) {
    for (bool success : outcomes) runSync(io, monitor->recordRequest(e, success ? ok(e) : fail(e)));
  }
  bool bypass(E e) { return runSync(io, monitor->shouldBypassEngine(e)); }
};

TEST(EngineHealthMonitorTest, ClassifiesFinalizeOutcomes) {
  auto failedWith = [](ErrorObject o) {
    return FinalizeResult::Status::failed(std::make_exception_ptr(RemoteError(std::move(o))));
  };
  const struct {
    const char* name;
    FinalizeResult::Status status;
    Kind kind;
  } kCases[] = {
      {"complete", FinalizeResult::Status::complete(), Kind::none},
      {"partial timeout any case", FinalizeResult::Status::partial("Upstream Timeout"), Kind::timeout},
      {"partial other", FinalizeResult::Status::partial("no final"), Kind::none},
      {"429 in text", failedWith({"other.domain", 1, "HTTP 429 too many", "", ""}), Kind::rateLimited},
      {"code 429", failedWith({"x", 429, "", "", ""}), Kind::rateLimited},
      {"url timeout", failedWith({std::string(kURLErrorDomain), URLErrorCode::timedOut, "t", "", ""}), Kind::timeout},
      {"url lost", failedWith({std::string(kURLErrorDomain), URLErrorCode::networkConnectionLost, "", "", ""}),
       Kind::network},
      {"url other", failedWith({std::string(kURLErrorDomain), -1100, "", "", ""}), Kind::other},
      {"shared error", FinalizeResult::Status::failed(std::make_exception_ptr(SharedError::xpcTimeout())), Kind::other},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EngineHealthMonitor::classify(c.status), c.kind);
  }
}

TEST(EngineHealthMonitorTest, CircuitOpensAtFiveOutcomesBelowHalfAndCoolsDown) {
  Fixture f;
  f.record(E::deepgram, {false, false, false, false});
  EXPECT_FALSE(f.bypass(E::deepgram));
  f.record(E::deepgram, {false});
  EXPECT_TRUE(f.bypass(E::deepgram));
  f.now += 59s;
  EXPECT_TRUE(f.bypass(E::deepgram));
  f.now += 1s;
  EXPECT_FALSE(f.bypass(E::deepgram));
  // The history stays: the next failure judges the same window and reopens at once.
  f.record(E::deepgram, {false});
  EXPECT_TRUE(f.bypass(E::deepgram));
  runSync(f.io, f.monitor->resetMetrics(E::deepgram));
  EXPECT_FALSE(f.bypass(E::deepgram));
}

TEST(EngineHealthMonitorTest, ThresholdsAreStrict) {
  Fixture f;
  f.record(E::soniox, {true, true, false, false});
  f.record(E::soniox, {true, false});  // exactly 0.5: stays closed
  EXPECT_FALSE(f.bypass(E::soniox));

  f.record(E::elevenLabs, {false, false, false, false, false});  // open
  f.record(E::elevenLabs, {true, true, true, true, true, true, true, true, true, true, true, true, true, true,
                           true, true, true, true, true, true});  // 20/25 = 0.8: stays open
  EXPECT_TRUE(f.bypass(E::elevenLabs));
  f.record(E::elevenLabs, {true});  // 21/26 > 0.8: closes
  EXPECT_FALSE(f.bypass(E::elevenLabs));
}

TEST(EngineHealthMonitorTest, HistoryKeepsTheLatestFifty) {
  Fixture f;
  for (int i = 0; i < 50; ++i) f.record(E::deepgram, {false});
  for (int i = 0; i < 25; ++i) f.record(E::deepgram, {true});
  // 25 failures and 25 successes remain: 0.5, still open from the failures, not reopened
  // but not closed either.
  EXPECT_TRUE(f.bypass(E::deepgram));
  const auto best = runSync(f.io, f.monitor->getBestEngine({E::soniox, E::deepgram}));
  EXPECT_EQ(best, E::deepgram);  // soniox has no history
}

TEST(FallbackDeciderTest, HealthiestElseLowestPriority) {
  Fixture f;
  auto decider = std::make_shared<FallbackDecider>(f.io.get_executor(), f.monitor);
  EXPECT_EQ(runSync(f.io, decider->selectFallbackEngine(E::deepgram, {E::deepgram})), std::nullopt);
  EXPECT_EQ(runSync(f.io, decider->selectFallbackEngine(E::deepgram, {E::soniox, E::speechAnalyzer, E::elevenLabs})),
            E::speechAnalyzer);
  EXPECT_EQ(runSync(f.io, decider->selectFallbackEngine(E::deepgram, {E::elevenLabs, E::soniox})), E::elevenLabs);
  f.record(E::soniox, {true, true, true});
  f.record(E::elevenLabs, {true, false, true});
  EXPECT_EQ(runSync(f.io, decider->selectFallbackEngine(E::deepgram, {E::elevenLabs, E::soniox})), E::soniox);
}

TEST(FallbackExecutorTest, TriesDistinctEnginesAndThrowsTheLastError) {
  Fixture f;
  FallbackExecutor executor(std::make_shared<FallbackDecider>(f.io.get_executor(), f.monitor));
  std::vector<E> called;
  std::function<awaitable<int>(E)> alwaysFails = [&](E e) -> awaitable<int> {
    called.push_back(e);
    throw SharedError::asrRecognitionFailed(std::string(EngineTypes::rawValue(e)));
  };
  try {
    runSync(f.io, executor.executeWithFallback<int>(E::deepgram, {E::soniox, E::elevenLabs, E::appleSpeech}, 3,
                                                   alwaysFails));
    FAIL();
  } catch (const SharedError& e) {
    EXPECT_EQ(e.message(), "soniox");
  }
  EXPECT_EQ(called, (std::vector<E>{E::deepgram, E::appleSpeech, E::soniox}));

  called.clear();
  EXPECT_THROW(runSync(f.io, executor.executeWithFallback<int>(E::deepgram, {E::soniox}, 5, alwaysFails)),
               SharedError);
  EXPECT_EQ(called.size(), 2u);

  try {
    runSync(f.io, executor.executeWithFallback<int>(E::deepgram, {}, 0, alwaysFails));
    FAIL();
  } catch (const SharedError& e) {
    EXPECT_EQ(e.errorDescription(), "ASR engine unavailable: All engines failed after 0 attempts");
  }

  std::function<awaitable<int>(E)> secondWorks = [&](E e) -> awaitable<int> {
    if (e == E::deepgram) throw SharedError::asrRecognitionFailed("x");
    co_return 7;
  };
  EXPECT_EQ(runSync(f.io, executor.executeWithFallback<int>(E::deepgram, {E::soniox}, 2, secondWorks)), 7);
}

}  // namespace
}  // namespace parlix
