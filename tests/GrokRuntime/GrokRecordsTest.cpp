// Grok launch data, the isolated home, failure messages, records and envelopes.
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "GrokRuntime/GrokRecords.h"
#include "GrokRuntime/GrokRuntimeConfiguration.h"
#include "GrokRuntime/GrokRuntimeFailure.h"
#include "tests/fakes/agent_tool/FakeAgentToolSupport.h"

namespace parlix {
namespace {

namespace fs = std::filesystem;

TEST(GrokRuntimeConfigurationTest, ReasoningEffortsMapToTheToolsThreeNames) {
  const struct {
    std::optional<std::string> in;
    std::optional<std::string> out;
  } kCases[] = {{"XHigh", "high"}, {"minimal", "low"}, {"None", "low"}, {"medium", "medium"}, {"ultra", "high"},
                {"extreme", std::nullopt}, {std::nullopt, std::nullopt}, {" high", std::nullopt}, {"", std::nullopt}};
  for (const auto& c : kCases) EXPECT_EQ(GrokRuntimeConfiguration::normalizedReasoningEffort(c.in), c.out);
}

TEST(GrokRuntimeConfigurationTest, ArgumentsAndEnvironment) {
  const GrokRuntimeConfiguration configuration{"/opt/grok", "/data/grok home", {}};
  const auto plain = configuration.makeArguments(std::nullopt);
  ASSERT_EQ(plain.size(), 14u);
  EXPECT_EQ(plain[3], "--tools");
  EXPECT_EQ(plain[4], "");
  EXPECT_EQ(std::vector<std::string>(plain.end() - 3, plain.end()),
            (std::vector<std::string>{"agent", "--no-leader", "stdio"}));
  const auto withEffort = configuration.makeArguments("max");
  ASSERT_EQ(withEffort.size(), 16u);
  EXPECT_EQ(withEffort[11], "--reasoning-effort");
  EXPECT_EQ(withEffort[12], "high");
  EXPECT_EQ(withEffort[13], "agent");

  const auto environment = configuration.makeEnvironment();
  EXPECT_EQ(environment.size(), 12u);
  EXPECT_EQ(environment.at("HOME"), "/data/grok home");
  EXPECT_EQ(environment.at("GROK_HOME"), environment.at("HOME"));
  EXPECT_EQ(environment.at("GROK_DISABLE_API_KEY_AUTH"), "1");
  EXPECT_EQ(environment.at("GROK_SUBAGENTS"), "0");
  const auto launch = configuration.makeLaunchConfiguration(std::nullopt);
  EXPECT_EQ(launch.currentDirectoryURL, configuration.workspaceURL());
  EXPECT_EQ(launch.logLabel, "Grok ACP");
  EXPECT_EQ(launch.stdinEOFGraceSeconds, 0.1);
}

TEST(GrokRuntimeConfigurationTest, PreparingTheHomeRewritesOnlyTheConfigurationAndScrubbingRemovesSessions) {
  const auto home = test::scratchFolder() / "grok-home";
  const GrokRuntimeConfiguration configuration{"/dev/null", home, {}};
  fs::create_directories(home);
  std::ofstream(configuration.configFileURL()) << "auto_update = true\n";
  std::ofstream(configuration.authFileURL()) << "{\"token\":\"kept\"}";
  configuration.prepareFileSystem();

  std::ifstream in(configuration.configFileURL(), std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(written, GrokRuntimeConfiguration::isolatedConfig());
  EXPECT_EQ(written.size(), 448u);
  EXPECT_EQ(written.substr(0, 33), "[auth]\npreferred_method = \"oidc\"\n");
  EXPECT_NE(written.back(), '\n');
  struct stat st {};
  ASSERT_EQ(::stat(configuration.configFileURL().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(home.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::is_directory(configuration.workspaceURL()));
  std::ifstream auth(configuration.authFileURL());
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(auth)), {}), "{\"token\":\"kept\"}");

  configuration.scrubSessions();  // nothing there: nothing to do
  fs::create_directories(configuration.sessionsURL() / "a");
  std::ofstream(configuration.sessionsURL() / "a" / "s.json") << "{}";
  configuration.scrubSessions();
  EXPECT_FALSE(fs::exists(configuration.sessionsURL()));

  const GrokRuntimeConfiguration underAFile{"/dev/null", configuration.authFileURL() / "home", {}};
  EXPECT_THROW(underAFile.prepareFileSystem(), fs::filesystem_error);
}

TEST(GrokRuntimeFailureTest, Messages) {
  EXPECT_STREQ(GrokRuntimeFailure::cliIncompatible("0.2.99", "0.2.101").what(),
               "Grok Build CLI 版本过低（当前 0.2.99，需要 0.2.101 及以上）");
  EXPECT_STREQ(GrokRuntimeFailure::timeout("session/prompt").what(), "Grok 请求超时（session/prompt）");
  EXPECT_STREQ(GrokRuntimeFailure::interrupted().what(), "已取消");
  EXPECT_STREQ(GrokRuntimeFailure::modelUnavailable().what(), "所选 Grok 模型当前不可用，请重新选择模型");
}

TEST(GrokRecordsTest, AccountsAreConnectedBySubscriptionSignInsOnly) {
  const struct {
    GrokAccountState account;
    bool connected;
  } kCases[] = {
      {{"oidc", std::nullopt, std::nullopt, std::nullopt}, true},
      {{"oidc", std::nullopt, std::nullopt, "account suspended"}, false},
      {{"cached_token", std::nullopt, std::nullopt, std::nullopt}, true},
      {{"grok.com", std::nullopt, std::nullopt, std::nullopt}, true},
      {{"xai.api_key", std::nullopt, std::nullopt, std::nullopt}, false},
      {GrokAccountState::disconnected(), false},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.account.isConnected(), c.connected);
}

TEST(GrokRecordsTest, Envelopes) {
  EXPECT_EQ(AgentJSONValue::parse(GrokRPCRequest{std::nullopt, "session/cancel", std::nullopt}.encode()),
            AgentJSONValue::parse(R"({"jsonrpc":"2.0","method":"session/cancel"})"));
  EXPECT_EQ(AgentJSONValue::parse(GrokRPCErrorResponse{AgentJSONValue("req-7"), AgentJSONValue(AgentJSONValue::Object{})}.encode()),
            AgentJSONValue::parse(R"({"jsonrpc":"2.0","id":"req-7","error":{}})"));
  const auto answer = GrokRPCIncoming::decode(R"({"jsonrpc":"2.0","id":3,"result":null})");
  ASSERT_TRUE(answer.result);
  EXPECT_TRUE(answer.result->isNull());
  EXPECT_FALSE(GrokRPCIncoming::decode(R"({"id":null,"method":"m"})").id);
  EXPECT_EQ(*GrokRPCIncoming::decode(R"({"id":"x","method":"m"})").id->stringValue(), "x");
  EXPECT_THROW(GrokRPCIncoming::decode("[]"), AgentJSONDecodingError);
}

}  // namespace
}  // namespace parlix
