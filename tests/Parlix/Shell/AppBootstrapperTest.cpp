// Start-up phases: what each outcome posts and logs, elapsed time, the test-host rule.
#include "Parlix/Shell/AppBootstrapper.h"

#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Parlix/Shell/NotificationCenter.h"
#include "tests/Support/LogRecorder.h"

namespace parlix {
namespace {

using namespace std::chrono_literals;

// A centre whose posts are collected synchronously.
struct Posts {
  asio::io_context io;
  NotificationCenter center{io.get_executor()};
  BootstrapReporter reporter{&center};
  std::vector<UserInfo> seen;
  NotificationCenter::Observation observation = center.addObserver(
      AppNotificationName::bootstrapPhaseChanged, [this](const AppNotification& n) { seen.push_back(n.userInfo); },
      NotificationCenter::Delivery::postingThread);
};

TEST(AppBootstrapperTest, EachOutcomePostsItsStatusWithElapsedTimeAndReasonOnlyWhereItHasThem) {
  Posts posts;
  const auto token = AppBootstrapper::begin(BootstrapPhase::menuBar, posts.reporter);
  token.succeed();
  token.fail("no service");
  token.skip("test host");

  ASSERT_EQ(posts.seen.size(), 4u);
  const struct {
    const char* status;
    bool hasElapsed;
    const char* reason;
  } kExpected[] = {{"inProgress", false, nullptr},
                   {"succeeded", true, nullptr},
                   {"failed", true, "no service"},
                   {"skipped", false, "test host"}};
  for (std::size_t i = 0; i < posts.seen.size(); ++i) {
    SCOPED_TRACE(kExpected[i].status);
    const UserInfo& info = posts.seen[i];
    EXPECT_EQ(std::get<std::string>(info.at("phase")), "menuBar");
    EXPECT_EQ(std::get<std::string>(info.at("status")), kExpected[i].status);
    EXPECT_EQ(info.count("elapsedMs"), kExpected[i].hasElapsed ? 1u : 0u);
    if (kExpected[i].hasElapsed) {
      EXPECT_GE(std::get<std::int64_t>(info.at("elapsedMs")), 0);
    }
    if (kExpected[i].reason) {
      EXPECT_EQ(std::get<std::string>(info.at("reason")), kExpected[i].reason);
    } else {
      EXPECT_EQ(info.count("reason"), 0u);
    }
    EXPECT_EQ(info.size(), 2u + (kExpected[i].hasElapsed ? 1 : 0) + (kExpected[i].reason ? 1 : 0));
  }
}

TEST(AppBootstrapperTest, EachOutcomeLogsItsLine) {
  auto recorder = test::LogRecorder::install();
  Posts posts;
  BootstrapPhaseToken token = AppBootstrapper::begin(BootstrapPhase::xpcPrewarm, posts.reporter);
  token.startedAt -= 1500ms;
  token.succeed();
  token.fail("no service");
  token.skip("disabled");

  const auto lines = recorder->matching("[bootstrap]");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "[bootstrap] ▶ xpcPrewarm 开始");
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\[bootstrap\] ✅ xpcPrewarm 完成 \((\d+)ms\))"))) << lines[1];
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(\[bootstrap\] ⚠ xpcPrewarm 失败 \(\d+ms\): no service)")))
      << lines[2];
  EXPECT_EQ(lines[3], "[bootstrap] ⏭ xpcPrewarm 跳过: disabled");
  // The logged time is the posted one, and it counts from the start.
  const auto posted = std::get<std::int64_t>(posts.seen[1].at("elapsedMs"));
  EXPECT_GE(posted, 1500);
  EXPECT_NE(lines[1].find("(" + std::to_string(posted) + "ms)"), std::string::npos);
}

TEST(AppBootstrapperTest, ElapsedTimeIsTruncatedToWholeMilliseconds) {
  const auto start = std::chrono::system_clock::time_point{} + 1000h;
  EXPECT_EQ(BootstrapPhaseToken::elapsedMilliseconds(start, start + 1999900us), 1999);
  EXPECT_EQ(BootstrapPhaseToken::elapsedMilliseconds(start, start + 999us), 0);
  EXPECT_EQ(BootstrapPhaseToken::elapsedMilliseconds(start, start + 2s), 2000);
}

TEST(AppBootstrapperTest, TrackGivesTheValueOrFailsThePhaseWithTheErrorAndNeverThrows) {
  auto recorder = test::LogRecorder::install();
  Posts posts;
  EXPECT_EQ(AppBootstrapper::track(BootstrapPhase::permissions, [] { return 3; }, posts.reporter), 3);
  const auto failed = AppBootstrapper::track(
      BootstrapPhase::permissions, []() -> int { throw std::runtime_error("window refused"); }, posts.reporter);

  EXPECT_EQ(failed, std::nullopt);
  ASSERT_EQ(posts.seen.size(), 4u);
  EXPECT_EQ(std::get<std::string>(posts.seen[1].at("status")), "succeeded");
  EXPECT_EQ(std::get<std::string>(posts.seen[3].at("status")), "failed");
  EXPECT_EQ(std::get<std::string>(posts.seen[3].at("reason")), "window refused");
  EXPECT_EQ(recorder->count("失败"), 1u);
  EXPECT_EQ(recorder->count(": window refused"), 1u);
}

TEST(AppBootstrapperTest, UnderATestHostPhasesAreLoggedButNotPosted) {
  auto recorder = test::LogRecorder::install();
  int posted = 0;
  auto observation = NotificationCenter::defaultCenter().addObserver(
      AppNotificationName::bootstrapPhaseChanged, [&](const AppNotification&) { ++posted; },
      NotificationCenter::Delivery::postingThread);

  EXPECT_EQ(BootstrapReporter::standard().center, nullptr);
  AppBootstrapper::begin(BootstrapPhase::logging).succeed();
  EXPECT_EQ(posted, 0);
  EXPECT_EQ(recorder->count("[bootstrap]"), 2u);
}

TEST(AppBootstrapperTest, PhasesAndStatusesParseOnlyTheirExactRawValues) {
  for (const BootstrapPhase phase : BootstrapPhases::allCases()) {
    EXPECT_EQ(BootstrapPhases::fromRawValue(BootstrapPhases::rawValue(phase)), phase);
  }
  EXPECT_EQ(BootstrapPhases::fromRawValue("menubar"), std::nullopt);
  EXPECT_EQ(BootstrapPhases::fromRawValue(""), std::nullopt);
  EXPECT_EQ(BootstrapStatuses::fromRawValue("inProgress"), BootstrapStatus::inProgress);
  EXPECT_EQ(BootstrapStatuses::fromRawValue("InProgress"), std::nullopt);
}

}  // namespace
}  // namespace parlix
