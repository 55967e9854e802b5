// Environment switches, the gap-prefill policy and the local speech-model paths.
#include <gtest/gtest.h>

#include "Platform/Paths/Paths.h"
#include "Shared/LocalMLX/LocalMLXL1GapPrefillPolicy.h"
#include "Shared/LocalMLX/LocalMLXModelPaths.h"
#include "Shared/LocalMLX/LocalMLXRuntimeEnvironment.h"
#include "tests/Shared/LocalMLX/ModelFixtures.h"

namespace parlix {
namespace {

using namespace test;
using Env = LocalMLXRuntimeEnvironment;

TEST(RuntimeEnvironmentTest, IntegerAndBooleanSwitches) {
  const struct {
    const char* value;
    std::optional<int64_t> expected;
  } kIntegers[] = {{nullptr, 512}, {" 8192 ", 4096}, {"0", 0}, {"-5", std::nullopt}, {"512MB", 512},
                   {"+256", 256},  {"1.5", 512},      {"-", 512}, {"99999999999999999999", 512}};
  for (const auto& c : kIntegers) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    ScopedEnv e("PARLIX_TEST_INT", c.value);
    EXPECT_EQ(Env::integerEnvironmentValue("PARLIX_TEST_INT", 512, 0, 4096), c.expected);
  }
  const struct {
    const char* value;
    bool expected;
  } kBools[] = {{" ENFORCE ", true}, {"Off", false}, {"0", false}, {"maybe", true}, {"", true}};
  for (const auto& c : kBools) {
    ScopedEnv e("PARLIX_TEST_BOOL", c.value);
    EXPECT_EQ(Env::boolEnvironmentValue("PARLIX_TEST_BOOL", true), c.expected) << c.value;
  }
  const struct {
    const char* value;
    std::optional<double> expected;
  } kIdle[] = {{"90000", 86400.0}, {"-1", std::nullopt}, {"0", 0.0}, {"abc", std::nullopt}, {"12.5", 12.5}};
  for (const auto& c : kIdle) {
    ScopedEnv e("PARLIX_LOCAL_MLX_IDLE_UNLOAD_SECONDS", c.value);
    EXPECT_EQ(Env::resolveIdleUnloadOverride(), c.expected) << c.value;
  }
}

TEST(RuntimeEnvironmentTest, GapPrefillFollowsVariableAndMarkers) {
  using P = LocalMLXL1GapPrefillPolicy;
  EXPECT_FALSE(P::resolve("1", false, true, true));
  EXPECT_TRUE(P::resolve(std::nullopt, false, false, true));
  EXPECT_FALSE(P::resolve(" OFF ", true, false, true));
  EXPECT_TRUE(P::resolve("", false, false, true));
  EXPECT_TRUE(P::resolve("whatever", false, false, true));
  EXPECT_TRUE(P::resolve(std::nullopt, true, false, false));
  EXPECT_FALSE(P::resolveL2(false, false));

  const fs::path logs = platform::Paths::logs();
  ScopedEnv unset(std::string(P::environmentKey).c_str(), nullptr);
  EXPECT_TRUE(P::isEnabled());
  EXPECT_TRUE(P::isL2Enabled());
  writeText(logs / P::l2DisabledMarkerName, "");
  EXPECT_TRUE(P::isEnabled());
  EXPECT_FALSE(P::isL2Enabled());
  writeText(logs / P::disabledMarkerName, "");
  EXPECT_FALSE(P::isEnabled());
  fs::remove(logs / P::disabledMarkerName);
  ScopedEnv off(std::string(P::environmentKey).c_str(), "off");
  EXPECT_FALSE(P::isEnabled());
}

TEST(RuntimeEnvironmentTest, SpeechModelPathsOfLocalAndCloudEngines) {
  using Paths = LocalMLXModelPaths;
  EXPECT_EQ(Paths::config(EngineType::deepgram), std::nullopt);
  EXPECT_TRUE(Paths::requiredFiles(EngineType::deepgram).empty());
  EXPECT_EQ(Paths::requiredDiskSpace(EngineType::deepgram), 0);
  EXPECT_FALSE(Paths::isModelInstalled(EngineType::deepgram));

  const auto config = Paths::config(EngineType::qwenASRSwiftStreaming);
  ASSERT_TRUE(config);
  int64_t total = 0;
  for (const auto& [name, size] : config->files) total += size;
  EXPECT_EQ(Paths::requiredDiskSpace(EngineType::qwenASRSwiftStreaming), static_cast<int64_t>(total * 1.1));
  EXPECT_EQ(Paths::requiredFiles(EngineType::qwenASRSwiftStreaming).size(), config->files.size());
  EXPECT_FALSE(Paths::isModelInstalled(EngineType::qwenASRSwiftStreaming));
  const auto path = Paths::modelPath(EngineType::qwenASRSwiftStreaming);
  ASSERT_TRUE(path);
  EXPECT_TRUE(path->string().ends_with(config->dirName));
}

TEST(RuntimeEnvironmentTest, ElapsedMillisecondsTruncates) {
  const auto now = std::chrono::steady_clock::now();
  EXPECT_GE(elapsedMilliseconds(now - std::chrono::milliseconds(1500)), 1500);
  EXPECT_LE(elapsedMilliseconds(now + std::chrono::seconds(10)), -9000);
}

}  // namespace
}  // namespace parlix
