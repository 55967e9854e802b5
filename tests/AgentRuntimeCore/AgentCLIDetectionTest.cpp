// Tool detection: candidate order, version probes of scripted fakes, the comparison.
#include "AgentRuntimeCore/AgentCLIDetection.h"

#include <gtest/gtest.h>

#include "Shared/Foundation/IoThreadPool.h"
#include "tests/Support/AsyncTestSupport.h"
#include "tests/Support/LogRecorder.h"
#include "tests/fakes/agent_tool/FakeAgentToolSupport.h"

namespace parlix {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kName = "parlix-test-agent-cli";

json versionScript(const std::string& stdoutText, int exitCode = 0) {
  return {{"version", {{"stdout", stdoutText}, {"exitCode", exitCode}}}};
}

class AgentCLIDetectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log = test::LogRecorder::install();
    root = test::scratchFolder();
    locations.home = root / "home";
    locations.pathEntries = {root / "bin1", root / "bin2"};
  }

  AgentCLIDetector detector(std::map<std::string, std::string> extraEnvironment = {}) {
    AgentCLIDetector::Profile profile;
    profile.executableName = kName;
    profile.minimumVersion = "0.144.0";
    profile.versionArguments = {"--quiet", "--version"};
    profile.extraProbeEnvironment = std::move(extraEnvironment);
    profile.logger = &AppLogger::codexRuntime();
    profile.successText = "found ";
    profile.tooLowText = "too low (";
    return AgentCLIDetector(profile, pool.executor(), locations);
  }

  AgentCLIDetection detect(const AgentCLIDetector& d) { return test::await(pool, d.detect()); }

  IoThreadPool pool{2};
  std::shared_ptr<test::LogRecorder> log;
  fs::path root;
  AgentCLISearchLocations locations;
};

TEST_F(AgentCLIDetectionTest, CandidatesFollowTheSearchOrderWithoutRepeats) {
  locations.pathEntries = {"/opt/a", "/opt/b", "/opt/a"};
  locations.npmGlobalPrefix = root / "npm";
  for (const char* item : {"18.20.4", "20.11.1", "9.0.0"}) fs::create_directories(locations.home / ".nvm/versions/node" / item);
  const auto nvm = locations.home / ".nvm/versions/node";
  const std::vector<fs::path> expected{"/opt/a/parlix-test-agent-cli",
                                       "/opt/b/parlix-test-agent-cli",
                                       locations.home / ".local/bin" / kName,
                                       root / "npm/bin" / kName,
                                       nvm / "9.0.0/bin" / kName,
                                       nvm / "20.11.1/bin" / kName,
                                       nvm / "18.20.4/bin" / kName,
                                       fs::path("/usr/local/bin") / kName,
                                       fs::path("/usr/bin") / kName};
  EXPECT_EQ(detector().candidateBinaryURLs(locations), expected);
}

TEST_F(AgentCLIDetectionTest, TakesTheFirstCandidateThatMeetsTheMinimum) {
  test::installFakeTool(root / "bin1", kName, versionScript("tool 0.120.0\n"));
  const auto good = test::installFakeTool(root / "bin2", kName, versionScript("tool 0.144.0 (release)\n"));
  const auto result = detect(detector({{"EXTRA", "1"}}));
  EXPECT_EQ(result, AgentCLIDetection::installed({good, "0.144.0", root / "bin2"}));
  EXPECT_EQ(log->count("found 0.144.0"), 1u);
  const auto probes = test::fakeToolEvents(good, "launch");
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0]["argv"], json({good.string(), "--quiet", "--version"}));
  EXPECT_EQ(probes[0]["env"], json({{"PATH", (root / "bin2").string() + ":" + std::string(kAgentToolSystemPath)},
                                    {"LANG", "en_US.UTF-8"},
                                    {"LC_ALL", "en_US.UTF-8"},
                                    {"EXTRA", "1"}}));
}

TEST_F(AgentCLIDetectionTest, ReportsTheFirstTooLowVersionWhenNoneIsGoodEnough) {
  const auto first = test::installFakeTool(root / "bin1", kName, versionScript("0.120.0"));
  test::installFakeTool(root / "bin2", kName, versionScript("0.130.0"));
  EXPECT_EQ(detect(detector()), AgentCLIDetection::versionTooLow("0.120.0", "0.144.0", first));
  EXPECT_EQ(log->count("too low (0.120.0 < 0.144.0），选项不提供"), 1u);
}

TEST_F(AgentCLIDetectionTest, ResolvesSymbolicLinksBeforeProbing) {
  const auto target = test::installFakeTool(root / "package/vendor", "real-binary", versionScript("9.9.9\n"));
  fs::create_directories(root / "bin1");
  fs::create_symlink(target, root / "bin1" / kName);
  const auto result = detect(detector());
  ASSERT_EQ(result.kind, AgentCLIDetection::Kind::installed);
  EXPECT_EQ(result.installation.binaryURL, target);
  EXPECT_EQ(result.installation.toolDirectory, root / "bin1");
  EXPECT_EQ(test::fakeToolEvents(target, "launch").at(0)["argv"][0], target.string());
}

TEST_F(AgentCLIDetectionTest, SkipsCandidatesWhoseVersionCannotBeRead) {
  const struct {
    const char* folder;
    json script;
  } kUnreadable[] = {
      {"silent", versionScript("")},
      {"wordy", versionScript("version unknown\n")},
      {"failing", versionScript("0.200.0\n", 1)},
      {"garbled", {{"version", {{"stdout", "0.200.0 "}, {"stdoutBytes", {0xff, '\n'}}}}}},
  };
  locations.pathEntries.clear();
  for (const auto& c : kUnreadable) {
    test::installFakeTool(root / c.folder, kName, c.script);
    locations.pathEntries.push_back(root / c.folder);
  }
  EXPECT_EQ(detect(detector()), AgentCLIDetection::notInstalled());
  EXPECT_EQ(log->count(std::string("候选二进制无法读取版本，跳过: ") + kName), 4u);
}

TEST_F(AgentCLIDetectionTest, AProbeThatRunsTooLongIsSkipped) {
  test::installFakeTool(root / "bin1", kName, {{"version", {{"stdout", "1.0.0\n"}, {"sleepMs", 30000}}}});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(detect(detector()), AgentCLIDetection::notInstalled());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_EQ(log->count("候选二进制无法读取版本"), 1u);
}

TEST_F(AgentCLIDetectionTest, NoCandidateIsNotInstalledWithoutALogLine) {
  EXPECT_EQ(detect(detector()), AgentCLIDetection::notInstalled());
  EXPECT_EQ(log->count("parlix-test-agent-cli"), 0u);
  EXPECT_EQ(log->count("too low"), 0u);
}

TEST(AgentCLIVersionTest, ParsesTheFirstThreeNumberVersion) {
  EXPECT_EQ(AgentCLIDetector::parseVersion("codex-cli 0.150.1\n"), "0.150.1");
  EXPECT_EQ(AgentCLIDetector::parseVersion("1.2.3.4"), "1.2.3");
  EXPECT_EQ(AgentCLIDetector::parseVersion("  v2.0.10 (build 7)\n"), "2.0.10");
  EXPECT_EQ(AgentCLIDetector::parseVersion("1.2 only"), std::nullopt);
}

TEST(AgentCLIVersionTest, ComparesNumericallyPerComponent) {
  const struct {
    const char* found;
    const char* minimum;
    bool meets;
  } kCases[] = {
      {"0.144.0", "0.144.0", true}, {"0.2.99", "0.2.101", false}, {"0.150.0", "0.144.0", true},
      {"1.0", "1.0.0", true},       {"1.0.0", "1.0.1", false},    {"1.x.3", "1.0.3", true},
      {"0.2.101", "0.2.101", true}, {"10.0.0", "9.99.99", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.found) + " vs " + c.minimum);
    EXPECT_EQ(AgentCLIDetector::versionMeetsMinimum(c.found, c.minimum), c.meets);
  }
}

}  // namespace
}  // namespace parlix
