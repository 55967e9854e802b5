// Log-and-continue: values pass through, errors become one warning line or nothing.
#include "Parlix/Shell/SilentTry.h"

#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "tests/Support/LogRecorder.h"
#include "tests/Support/TestSupport.h"

namespace parlix {
namespace {

const AppLogger* logger() { return &AppLogger::app(); }

TEST(SilentTryTest, ASucceedingStepGivesItsValueAndLogsNothingEvenWhenTheValueIsEmpty) {
  auto recorder = test::LogRecorder::install();
  int labelCalls = 0;
  const auto label = [&] {
    ++labelCalls;
    return std::string("x.y");
  };

  const auto empty = silentTry(label, logger(), [] { return std::optional<int>(); });
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->has_value());
  EXPECT_EQ(silentTry(label, logger(), [] { return 42; }), 42);
  EXPECT_TRUE(silentTry(label, logger(), [] {}));
  silentDiscard(label, logger(), [] {});

  EXPECT_EQ(labelCalls, 0);
  EXPECT_EQ(recorder->count("[silentTry/"), 0u);
}

TEST(SilentTryTest, AFailingStepLogsOneWarningWithLabelErrorAndPlace) {
  auto recorder = test::LogRecorder::install();
  int labelCalls = 0;
  const auto result = silentTry(
      [&] {
        ++labelCalls;
        return "x.y";
      },
      logger(), []() -> int { throw std::runtime_error("E"); }, CallSite("A/B", 7));

  EXPECT_EQ(result, std::nullopt);
  EXPECT_EQ(labelCalls, 1);
  EXPECT_EQ(recorder->matching("[silentTry/"), std::vector<std::string>{"[silentTry/x.y] E — A/B:7"});
}

TEST(SilentTryTest, WithoutALoggerAFailureIsSwallowedSilentlyAndTheLabelNeverEvaluated) {
  auto recorder = test::LogRecorder::install();
  int labelCalls = 0;
  const auto label = [&] {
    ++labelCalls;
    return "x.y";
  };
  EXPECT_EQ(silentTry(label, nullptr, []() -> int { throw std::runtime_error("E"); }), std::nullopt);
  EXPECT_FALSE(silentTry(label, nullptr, [] { throw 7; }));
  silentDiscard(label, nullptr, [] { throw std::logic_error("E"); });
  EXPECT_EQ(labelCalls, 0);
  EXPECT_EQ(recorder->count("[silentTry/"), 0u);
}

TEST(SilentTryTest, TheDefaultPlaceIsTheCallersFolderFileAndLine) {
  auto recorder = test::LogRecorder::install();
  const unsigned line = __LINE__ + 1;
  silentDiscard("storage.update.stopWatchdog", logger(), [] { throw std::runtime_error("disk full"); });
  EXPECT_EQ(recorder->matching("[silentTry/"),
            std::vector<std::string>{"[silentTry/storage.update.stopWatchdog] disk full — Shell/SilentTryTest.cpp:" +
                                     std::to_string(line)});
}

awaitable<int> failingStep() {
  throw std::runtime_error("tail lost");
  co_return 0;
}

awaitable<int> succeedingStep() { co_return 5; }

awaitable<void> nothingStep() { co_return; }

TEST(SilentTryTest, TheAsyncFormGivesTheValueOrLogsTheFailure) {
  auto recorder = test::LogRecorder::install();
  asio::io_context io;
  EXPECT_EQ(test::runSync(io, silentTryAsync("audio.tail.wait", logger(), succeedingStep())), 5);
  EXPECT_TRUE(test::runSync(io, silentTryAsync("audio.tail.stop", logger(), nothingStep())));
  EXPECT_EQ(test::runSync(io, silentTryAsync("audio.tail.wait", logger(), failingStep(), CallSite("A/B", 9))),
            std::nullopt);
  EXPECT_EQ(test::runSync(io, silentTryAsync("audio.tail.quiet", nullptr, failingStep())), std::nullopt);
  EXPECT_EQ(recorder->matching("[silentTry/"), std::vector<std::string>{"[silentTry/audio.tail.wait] tail lost — A/B:9"});
}

}  // namespace
}  // namespace parlix
