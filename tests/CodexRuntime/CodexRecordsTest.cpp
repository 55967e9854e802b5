// Codex launch data, failure messages, records and line envelopes.
#include <gtest/gtest.h>

#include "CodexRuntime/CodexRecords.h"
#include "CodexRuntime/CodexRuntimeConfiguration.h"
#include "CodexRuntime/CodexRuntimeFailure.h"
#include "Platform/Paths/Paths.h"

namespace parlix {
namespace {

TEST(CodexRuntimeConfigurationTest, ArgumentsStartTheAppServerWithEverythingSwitchedOff) {
  const CodexRuntimeConfiguration configuration{"/opt/codex", "/data/codex-home", {}};
  const auto arguments = configuration.makeArguments();
  ASSERT_EQ(arguments.size(), 72u);
  const std::vector<std::string> head(arguments.begin(), arguments.begin() + 8);
  EXPECT_EQ(head, (std::vector<std::string>{"app-server", "--listen", "stdio://", "--strict-config", "--enable",
                                            "fast_mode", "--disable", "apps"}));
  EXPECT_EQ(arguments[50], "-c");
  EXPECT_EQ(arguments[51], R"(history.persistence="none")");
  EXPECT_EQ(arguments[70], "-c");
  EXPECT_EQ(arguments[71], "analytics.enabled=false");
}

TEST(CodexRuntimeConfigurationTest, EnvironmentHoldsExactlySevenVariables) {
  const CodexRuntimeConfiguration configuration{"/opt/codex", "/data/with space/codex-home", "/home/u/.npm/bin"};
  const auto environment = configuration.makeEnvironment();
  EXPECT_EQ(environment.size(), 7u);
  EXPECT_EQ(environment.at("HOME"), platform::Paths::home().string());
  EXPECT_EQ(environment.at("CODEX_HOME"), "/data/with space/codex-home");
  EXPECT_EQ(environment.at("PATH"), "/home/u/.npm/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");
  EXPECT_EQ(environment.at("RUST_LOG"), "warn");
  EXPECT_EQ(environment.at("LANG"), "en_US.UTF-8");
  EXPECT_EQ(environment.at("LC_ALL"), "en_US.UTF-8");
  EXPECT_TRUE(std::filesystem::is_directory(environment.at("TMPDIR")));

  const auto launch = configuration.makeLaunchConfiguration();
  EXPECT_EQ(launch.privateDirectoryURL, configuration.codexHome);
  EXPECT_EQ(launch.logLabel, "Codex app-server");
  EXPECT_EQ(launch.stdinEOFGraceSeconds, 2.0);
  EXPECT_EQ(launch.currentDirectoryURL.string(), environment.at("TMPDIR"));
}

TEST(CodexRuntimeFailureTest, MessagesAndEquality) {
  EXPECT_STREQ(CodexRuntimeFailure::timeout("model/list").what(), "Codex 请求超时（model/list）");
  EXPECT_STREQ(CodexRuntimeFailure::turnFailed(std::nullopt).what(), "Codex 增强失败");
  EXPECT_STREQ(CodexRuntimeFailure::turnFailed("").what(), "Codex 增强失败");
  EXPECT_STREQ(CodexRuntimeFailure::turnFailed("boom").what(), "Codex 增强失败：boom");
  EXPECT_STREQ(CodexRuntimeFailure::cliIncompatible("0.100.0", "0.144.0").what(),
               "Codex CLI 版本过低（当前 0.100.0，需要 0.144.0 及以上）");
  EXPECT_STREQ(CodexRuntimeFailure::interrupted().what(), CodexRuntimeFailure::cancelledLocal().what());
  EXPECT_NE(CodexRuntimeFailure::interrupted(), CodexRuntimeFailure::cancelledLocal());
  EXPECT_NE(CodexRuntimeFailure::turnFailed(std::nullopt), CodexRuntimeFailure::turnFailed(""));
  EXPECT_EQ(CodexRuntimeFailure::protocolError("x"), CodexRuntimeFailure::protocolError("x"));
}

TEST(CodexRecordsTest, AccountIsConnectedOnlyForTheSubscriptionType) {
  EXPECT_TRUE((CodexAccountState{"chatgpt", "plus"}).isConnected());
  EXPECT_FALSE((CodexAccountState{"ChatGPT", std::nullopt}).isConnected());
  EXPECT_FALSE((CodexAccountState{"apiKey", std::nullopt}).isConnected());
  EXPECT_FALSE(CodexAccountState{}.isConnected());
}

TEST(CodexRecordsTest, ModelDecisions) {
  CodexModelInfo model;
  model.inputModalities = {"text", "AUDIO"};
  EXPECT_TRUE(model.supportsAudioInput());
  model.inputModalities = {"text"};
  EXPECT_FALSE(model.supportsAudioInput());

  model.serviceTiers = {{"standard", "Standard", std::nullopt}, {"priority", "Priority", std::nullopt}};
  EXPECT_EQ(model.fastServiceTier()->id, "priority");
  model.serviceTiers = {{"x", "FAST", std::nullopt}, {"priority", "Priority", std::nullopt}};
  EXPECT_EQ(model.fastServiceTier()->id, "x");
  model.serviceTiers = {{"Fast", "Quick", std::nullopt}};
  EXPECT_EQ(model.fastServiceTier(), std::nullopt);

  model.supportedReasoningEfforts = {"low", "medium", "high"};
  EXPECT_EQ(model.resolvedReasoningEffort("medium"), "medium");
  EXPECT_EQ(model.resolvedReasoningEffort("minimal"), "low");
  EXPECT_EQ(model.resolvedReasoningEffort("ultra"), std::nullopt);
  EXPECT_EQ(model.resolvedReasoningEffort(""), std::nullopt);
  model.supportedReasoningEfforts.clear();
  EXPECT_EQ(model.resolvedReasoningEffort("minimal"), std::nullopt);
}

TEST(CodexRecordsTest, EnvelopesLeaveOutWhatIsAbsent) {
  EXPECT_EQ(AgentJSONValue::parse(RPCRequest{std::nullopt, "initialized", std::nullopt}.encode()),
            AgentJSONValue::parse(R"({"method":"initialized"})"));
  EXPECT_EQ(AgentJSONValue::parse(RPCRequest{4, "account/logout", std::nullopt}.encode()),
            AgentJSONValue::parse(R"({"id":4,"method":"account/logout"})"));

  const auto reply = RPCIncoming::decode(R"({"id":2,"result":null,"jsonrpc":"2.0"})");
  EXPECT_EQ(reply.id, 2);
  ASSERT_TRUE(reply.result);
  EXPECT_TRUE(reply.result->isNull());
  const auto notification = RPCIncoming::decode(R"({"id":3,"method":"x","params":null})");
  EXPECT_FALSE(notification.result || notification.error || notification.params);
  EXPECT_THROW(RPCIncoming::decode(R"({"id":"2","result":{}})"), AgentJSONDecodingError);
  EXPECT_THROW(RPCIncoming::decode(R"({"id":2.5,"result":{}})"), AgentJSONDecodingError);
  EXPECT_THROW(RPCIncoming::decode(R"([1])"), AgentJSONDecodingError);
}

}  // namespace
}  // namespace parlix
