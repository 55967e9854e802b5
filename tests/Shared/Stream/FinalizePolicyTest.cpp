// Finalize time-outs, the adaptive cloud wait and the eager-start decision.
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Shared/Stream/FinalizeTimeoutPolicy.h"
#include "Shared/Stream/OrchestratorBootstrapPolicy.h"
#include "Shared/Wire/StartStreamReq.h"

namespace parlix {
namespace {

using Strings = std::optional<std::vector<std::string>>;
using namespace std::chrono_literals;

TEST(FinalizeTimeoutPolicyTest, LocalEnginesGetTheLongWait) {
  for (EngineType engine : EngineTypes::allCases()) {
    SCOPED_TRACE(std::string(EngineTypes::rawValue(engine)));
    const bool nemotron = engine == EngineType::nemotronASRSwiftStreaming;
    const bool local = nemotron || engine == EngineType::qwenASRSwiftStreaming;
    EXPECT_EQ(FinalizeTimeoutPolicy::defaultFinalizeTimeout(engine), nemotron ? 30.0 : 3.0);
    EXPECT_EQ(FinalizeTimeoutPolicy::finalizeCap(engine), local ? 30.0 : 3.0);
  }
}

TEST(FinalizeTimeoutPolicyTest, ClampDefaultsAndLetsTheLowerBoundWin) {
  EXPECT_EQ(FinalizeTimeoutPolicy::clamp(std::nullopt, 0.5, 2), 2.0);
  EXPECT_EQ(FinalizeTimeoutPolicy::clamp(5, 4, 2), 4.0);
  EXPECT_EQ(FinalizeTimeoutPolicy::clamp(1, 0.5, 2), 1.0);
  EXPECT_EQ(FinalizeTimeoutPolicy::clamp(std::nan(""), 0.5, 2), 2.0);
}

TEST(FinalizeTimeoutPolicyTest, SonioxAdjustmentBoundsAndRaises) {
  const struct {
    const char* name;
    std::optional<double> seconds;
    std::optional<std::string> hint;
    Strings selected;
    double expected;
  } kCases[] = {
      {"long wait capped", 10.0, std::nullopt, std::nullopt, 3.0},
      {"tiny wait raised", 0.01, std::nullopt, std::nullopt, 0.05},
      {"absent", std::nullopt, std::nullopt, std::nullopt, 3.0},
      {"not a number", std::nan(""), std::nullopt, std::nullopt, 3.0},
      {"hint soniox", 0.5, "soniox", std::nullopt, 3.0},
      {"soniox selected", 0.5, std::nullopt, Strings{{"deepgram", "soniox"}}, 3.0},
      {"capitalised hint is not soniox", 0.5, "Soniox", std::nullopt, 0.5},
      {"other engine keeps value", 0.5, "deepgram", Strings{{"deepgram"}}, 0.5},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FinalizeTimeoutPolicy::adjustedForSoniox(c.seconds, c.hint, c.selected), c.expected);
  }
}

TEST(FinalizeTimeoutPolicyTest, AdaptiveCloudWaitFollowsRecentContent) {
  const auto now = std::chrono::system_clock::now();
  const struct {
    const char* name;
    bool hasContent;
    std::optional<std::chrono::system_clock::time_point> last;
    double requested, expected;
  } kCases[] = {
      {"no content", false, std::nullopt, 5, 1.0},
      {"content 0.5 s ago", true, now - 500ms, 5, 2.0},
      {"content 3 s ago", true, now - 3s, 5, 1.0},
      {"content at unknown time", true, std::nullopt, 5, 2.0},
      {"tiny request raised", true, std::nullopt, 0.05, 0.1},
      {"request below ceiling kept", true, now - 500ms, 1.5, 1.5},
      {"request not a number", true, now - 500ms, std::nan(""), 2.0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(FinalizeTimeoutPolicy::adaptiveCloudTimeout(c.hasContent, c.last, c.requested, now), c.expected);
  }
}

TEST(OrchestratorBootstrapPolicyTest, OnlyThePlatformRecogniserAloneStartsLazily) {
  const struct {
    const char* name;
    std::optional<std::string> hint;
    Strings selected;
    bool eager;
  } kCases[] = {
      {"apple alone", std::nullopt, Strings{{"apple_speech"}}, false},
      {"apple twice", std::nullopt, Strings{{"apple_speech", "apple_speech"}}, false},
      {"legacy apple name", std::nullopt, Strings{{" Apple "}}, false},
      {"apple and deepgram", std::nullopt, Strings{{"apple_speech", "deepgram"}}, true},
      {"unresolvable entry", "apple_speech", Strings{{"apple_speech", "bogus"}}, true},
      {"hint apple, no list", "apple", std::nullopt, false},
      {"hint apple, empty list", "apple_speech", Strings{std::vector<std::string>{}}, false},
      {"no list, no hint", std::nullopt, std::nullopt, true},
      {"unknown hint", "bogus", std::nullopt, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OrchestratorBootstrapPolicy::shouldEagerBootstrapASRSession(c.hint, c.selected), c.eager);
    const StartStreamReq request{.streamId = "s", .sampleRate = 16000, .engineHint = c.hint, .selectedEngines = c.selected};
    EXPECT_EQ(OrchestratorBootstrapPolicy::shouldEagerBootstrapASRSession(request), c.eager);
  }
}

}  // namespace
}  // namespace parlix
