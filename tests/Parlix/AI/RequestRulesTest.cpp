// The pure rules of a run: chat request bodies per provider and family, the result rule,
// answer extraction, finish reasons, stream lines, status classification and the local
// provider adapter.
#include <nlohmann/json.hpp>

#include "Parlix/AI/AIEnhancementStreamDelta.h"
#include "Parlix/AI/AIProviderRunner.h"
#include "Parlix/AI/EnhancementOutputRules.h"
#include "Parlix/AI/OpenAIChatRequest.h"
#include "Parlix/AI/ProviderHttpFailures.h"
#include "Parlix/AI/RefinexRunOutput.h"
#include "tests/Parlix/AI/AITestSupport.h"

namespace parlix::test {
namespace {

using Mode = AIProviderRunRequest::OutputMode;
using nlohmann::json;

AIProviderRunRequest request(AIProvider provider, std::string model, std::optional<std::string> effort,
                             int textLength = 100, Mode mode = Mode::enhancement) {
  auto r = runRequest(provider, std::move(model), std::nullopt, std::string(static_cast<std::size_t>(textLength), 'a'),
                      mode);
  r.promptMessages.reasoningEffort = std::move(effort);
  return r;
}

TEST(ChatRequestRulesTest, BodiesFollowTheProviderAndModelFamily) {
  const struct {
    const char* name;
    AIProviderRunRequest request;
    json expectedSubset;
    std::vector<std::string> absent;
  } kCases[] = {
      {"gpt-4o-mini", request(AIProvider::openAI, "gpt-4o-mini", std::nullopt),
       {{"temperature", 0}, {"max_tokens", 264}}, {"reasoning_effort", "max_completion_tokens"}},
      {"o3-mini takes the family default", request(AIProvider::openAI, "o3-mini", std::nullopt),
       {{"reasoning_effort", "low"}, {"max_completion_tokens", 4360}}, {"max_tokens"}},
      {"openRouter gemini 3 low", request(AIProvider::openRouter, "google/gemini-3-flash", "low"),
       {{"reasoning", {{"effort", "minimal"}, {"exclude", false}}}, {"provider", {{"sort", "latency"}}}},
       {"reasoning_effort"}},
      {"deepSeek none", request(AIProvider::deepSeek, "deepseek-chat", "none"),
       {{"thinking", {{"type", "disabled"}}}, {"max_tokens", 264}}, {"reasoning_effort", "response_format"}},
      {"groq qwen medium", request(AIProvider::groq, "qwen/qwen3-32b", "medium"),
       {{"reasoning_format", "parsed"}, {"max_completion_tokens", 4360}, {"reasoning_effort", "medium"}},
       {"max_tokens"}},
      {"groq gpt-oss", request(AIProvider::groq, "openai/gpt-oss-20b", std::nullopt),
       {{"include_reasoning", false}, {"reasoning_effort", "low"}}, {"reasoning_format"}},
      {"cloudflare glm high", request(AIProvider::cloudflare, "@CF/zai-org/GLM-4.7-flash", "high"),
       {{"chat_template_kwargs", {{"enable_thinking", true}}}}, {"reasoning_effort"}},
      {"nvidia gpt-oss xhigh", request(AIProvider::nvidia, "openai/gpt-oss-120b", "xhigh"),
       {{"reasoning_effort", "high"}}, {}},
      {"nvidia gpt-oss without effort", request(AIProvider::nvidia, "openai/gpt-oss-120b", std::nullopt),
       {{"reasoning_effort", "low"}}, {}},
      {"gemini 3.6 has no temperature", request(AIProvider::gemini, "gemini-3.6-pro", "xhigh"),
       {{"reasoning_effort", "low"}}, {"temperature"}},
      {"gemini exp has no temperature", request(AIProvider::gemini, "gemini-exp-1206", std::nullopt), json::object(),
       {"temperature"}},
      {"gemini 2.5 has one", request(AIProvider::gemini, "gemini-2.5-flash", std::nullopt), {{"temperature", 0}}, {}},
      {"own cloud caps and sends no effort", request(AIProvider::parlixCloud, "parlix-ai-1", "high", 6000),
       {{"max_tokens", 8192}}, {"reasoning_effort"}},
      {"completion asks no structure", request(AIProvider::openAI, "gpt-4o-mini", std::nullopt, 10, Mode::completion),
       {{"max_tokens", 256}}, {"response_format"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const json body = OpenAIChatRequest::body(c.request, false);
    for (const auto& [key, value] : c.expectedSubset.items()) EXPECT_EQ(body.value(key, json()), value) << key;
    for (const auto& key : c.absent) EXPECT_FALSE(body.contains(key)) << key;
  }
  // Input audio travels as a second part, except to the own cloud.
  auto withAudio = request(AIProvider::openAI, "gpt-4o-audio", std::nullopt);
  withAudio.promptMessages.inputAudioWAV = std::vector<uint8_t>{'R', 'I', 'F', 'F'};
  EXPECT_EQ(OpenAIChatRequest::body(withAudio, false)["messages"][1]["content"][1],
            json({{"type", "input_audio"}, {"input_audio", {{"data", "UklGRg=="}, {"format", "wav"}}}}));
  withAudio.provider = AIProvider::parlixCloud;
  EXPECT_EQ(OpenAIChatRequest::body(withAudio, false)["messages"][1]["content"], "USER");
}

TEST(ChatRequestRulesTest, StructuredOutputRetryAndReplyParsing) {
  EXPECT_TRUE(OpenAIChatRequest::shouldRetryWithoutResponseFormat(400, "Unsupported JSON_SCHEMA"));
  EXPECT_TRUE(OpenAIChatRequest::shouldRetryWithoutResponseFormat(422, "failed_generation"));
  EXPECT_FALSE(OpenAIChatRequest::shouldRetryWithoutResponseFormat(500, "json_schema"));
  EXPECT_FALSE(OpenAIChatRequest::shouldRetryWithoutResponseFormat(400, "bad request"));

  auto reply = [](json message, json finish = "stop") {
    return json{{"choices", {{{"message", std::move(message)}, {"finish_reason", std::move(finish)}}}}}.dump();
  };
  EXPECT_EQ(OpenAIChatRequest::parseChatCompletionReply(reply({{"content", " hi "}}), "src", "m", Mode::completion).text,
            " hi ");
  EXPECT_EQ(OpenAIChatRequest::parseChatCompletionReply(reply({{"content", " hi "}}), "src", "m", Mode::enhancement).text,
            "hi");
  EXPECT_EQ(failureOf([&] {
              OpenAIChatRequest::parseChatCompletionReply(reply({{"content", "x"}}, "length"), "s", "m", Mode::completion);
            }),
            sharedFailure(SharedError::aiEnhancementFailed("AI 输出未完整生成：finish_reason=length")));
  EXPECT_EQ(failureOf([&] {
              OpenAIChatRequest::parseChatCompletionReply(reply({{"content", ""}, {"reasoning", std::string(120, 'r')}}),
                                                          "s", "m", Mode::enhancement);
            }),
            sharedFailure(SharedError::aiEnhancementFailed("AI 返回空内容")));
  EXPECT_THROW(OpenAIChatRequest::parseChatCompletionReply("<html>", "s", "m", Mode::enhancement), json::parse_error);
}

TEST(ResultRuleTest, TerminationReasonsTextsAndSpeeds) {
  EXPECT_EQ(makeRunOutput("{\"text\":\"Hi\"}", "s", Mode::enhancement, 10.0, "end_turn"),
            (RefinexOutput{"{\"text\":\"Hi\"}", "Hi", "json_text", 10.0, "end_turn"}));
  // A reason that passes the completeness test but is not a normal stop drops the speed.
  EXPECT_EQ(makeRunOutput("Hi", "s", Mode::enhancement, 10.0, "done").decodeTokensPerSecond, std::nullopt);
  EXPECT_EQ(makeRunOutput(" Hi", "s", Mode::completion, 10.0, "length2").text, " Hi");
  EXPECT_EQ(failureOf([] { makeRunOutput("x", "s", Mode::enhancement, {}, " Length "); }),
            sharedFailure(SharedError::aiEnhancementFailed("AI 输出未完整生成： Length ")));
  EXPECT_EQ(failureOf([] { makeRunOutput("<think>only</think>", "s", Mode::enhancement, {}, {}); }),
            sharedFailure(SharedError::aiEnhancementFailed("AI 返回空内容")));
  EXPECT_EQ(failureOf([] { makeRunOutput(" \n", "s", Mode::completion, {}, {}); }),
            sharedFailure(SharedError::aiEnhancementFailed("AI 返回空内容")));

  const struct {
    const char* message;
    bool mentions;
  } kMentions[] = {
      {"failed status=429", true},        {"状态码: 429，稍后", true}, {"status 4290 then status: 429", true},
      {"only status 4290", false},       {"HTTP 429", false},         {"http 429", true},
  };
  for (const auto& c : kMentions) EXPECT_EQ(messageMentionsHTTPStatus(429, c.message), c.mentions) << c.message;
}

TEST(OutputRulesTest, ExtractionSelfCheckAndAuthenticationWords) {
  using X = EnhancementOutputRules::Extracted;
  EXPECT_EQ(EnhancementOutputRules::extractEnhancementText("```json\n{\"text\":\"Hello\"}\n```"), (X{"Hello", "json_text"}));
  EXPECT_EQ(EnhancementOutputRules::extractEnhancementText("<think>a</think>Answer"), (X{"Answer", "think_block"}));
  EXPECT_EQ(EnhancementOutputRules::extractEnhancementText("   Answer"), (X{"Answer", "none"}));
  EXPECT_EQ(EnhancementOutputRules::extractEnhancementText("```averyveryverylongtag\n{\"text\":\"x\"}\n```").cleanupAction,
            "none");

  EXPECT_EQ(EnhancementOutputRules::stripSelfCheckLine("CHECK: none\n\nFinal text"), "Final text");
  EXPECT_EQ(EnhancementOutputRules::stripSelfCheckLine("check：ok"), std::nullopt);
  EXPECT_EQ(EnhancementOutputRules::stripSelfCheckLine("  CHE"), std::nullopt);
  EXPECT_EQ(EnhancementOutputRules::stripSelfCheckLine("Checklist done"), "Checklist done");

  EXPECT_TRUE(EnhancementOutputRules::isAuthenticationFailureText("HTTP 401 Unauthorized"));
  EXPECT_FALSE(EnhancementOutputRules::isAuthenticationFailureText("http 403 unauthorized"));
  EXPECT_FALSE(EnhancementOutputRules::isAuthenticationFailureText(""));
}

TEST(StreamLinesTest, ServerSentEventsAndJsonLines) {
  using Parse = AIEnhancementStreamParsing;
  EXPECT_EQ(Parse::parseSSELine(": comment"), std::nullopt);
  EXPECT_EQ(Parse::parseSSELine("event: ping"), std::nullopt);
  EXPECT_EQ(Parse::parseSSELine(""), std::nullopt);
  EXPECT_TRUE(Parse::parseSSELine("data:  [DONE]  ")->isDone);
  const auto content = Parse::parseSSELine(R"(data: {"choices":[{"delta":{"content":"Hi"},"finish_reason":null}]})");
  EXPECT_EQ(content, (AIEnhancementStreamDelta{"Hi", std::nullopt, false, false, {}, std::nullopt}));
  const auto reasoning = Parse::parseSSELine(R"(data: {"choices":[{"delta":{"reasoning_content":"think"}}]})");
  EXPECT_TRUE(reasoning->hasReasoning);
  EXPECT_TRUE(reasoning->content.empty());
  const auto finish = Parse::parseSSELine(R"(data: {"choices":[{"delta":{},"finish_reason":" STOP "}]})");
  EXPECT_EQ(finish->finishReason, "stop");
  EXPECT_TRUE(finish->isDone);
  const auto usage = Parse::parseSSELine(
      R"(data: {"choices":[],"usage":{"completion_tokens":200,"completion_time":2}})");
  ASSERT_TRUE(usage.has_value());
  EXPECT_EQ(usage->decodeTokensPerSecond, 100.0);
  EXPECT_EQ(Parse::parseSSELine(R"(data: {"choices":[]})"), std::nullopt);
  const auto routed = Parse::parseSSELine(
      R"(data: {"id":"gen-12345678901234567890","openrouter_metadata":{"region":"us","attempt":2,
         "endpoints":{"available":[{"provider":"a"},{"provider":"b","selected":true}]}}})");
  EXPECT_EQ(routed->openRouterLogFields,
            (OpenRouterLogFields{{"generation", "gen-12345678"}, {"region", "us"}, {"attempt", "2"}, {"provider", "b"}}));
  EXPECT_THROW(Parse::parseSSELine("data: {oops"), json::parse_error);

  const auto last = Parse::parseNDJSONLine(
      R"({"message":{"content":"","done_reason":"inner"},"done":true,"done_reason":"length","eval_count":100,"eval_duration":2000000000})");
  EXPECT_EQ(last, (AIEnhancementStreamDelta{"", "length", true, false, {}, 50.0}));
  EXPECT_EQ(failureOf([] { Parse::parseNDJSONLine(R"({"error":"model not found"})"); }),
            sharedFailure(SharedError::aiEnhancementFailed("model not found")));
}

TEST(HttpFailuresTest, ErrorDetailIsOneShortLine) {
  EXPECT_EQ(ProviderHttpFailures::errorDetail(R"({"error":{"message":"a\n   b\tc"}})"), "a b c");
  EXPECT_EQ(ProviderHttpFailures::errorDetail(R"({"message":"top"})"), "top");
  EXPECT_EQ(ProviderHttpFailures::errorDetail(R"({"error":{"message":"   "}})"), std::nullopt);
  EXPECT_EQ(ProviderHttpFailures::errorDetail("[1]"), std::nullopt);
  EXPECT_EQ(ProviderHttpFailures::errorDetail(json{{"message", std::string(800, 'x')}}.dump())->size(), 500u);
}

class ScriptedLocalClient final : public LocalMLXRunClient {
 public:
  awaitable<LocalMLXRunTelemetry> enhanceWithTelemetry(std::string text, std::string, int64_t, AIEnhancementPromptMessages,
                                                       std::optional<std::string> prefill, AIDraftHandler onDraft) override {
    seenPrefill = prefill;
    if (onDraft) co_await onDraft("dr");
    co_return LocalMLXRunTelemetry{"rewritten " + text, "eos"};
  }
  awaitable<LocalMLXCompletionXPCResponse> complete(std::string, std::string, int64_t, int64_t maxTokens,
                                                    float temperature, float penalty, std::optional<std::string>,
                                                    bool limits) override {
    asked.push_back(maxTokens);
    EXPECT_EQ(temperature, 0.0f);
    EXPECT_FLOAT_EQ(penalty, 1.08f);
    EXPECT_FALSE(limits);
    LocalMLXCompletionXPCResponse response;
    response.rawText = answer;
    response.metrics.stopReason = "stop";
    co_return response;
  }
  std::string answer = " answer";
  std::vector<int64_t> asked;
  std::optional<std::string> seenPrefill;
};

class RecordingRunner final : public AIProviderRunning {
 public:
  AIProviderRunCapabilities capabilities(AIProvider) const override { return AIProviderRunCapabilities::finalOnly(); }
  awaitable<RefinexOutput> run(AIProviderRunRequest request, AIDraftHandler) override {
    providers.push_back(request.provider);
    co_return RefinexOutput{"http", "http", "none", {}, {}};
  }
  awaitable<void> prewarmConnection(std::string url) override {
    prewarmed.push_back(url);
    co_return;
  }
  std::vector<AIProvider> providers;
  std::vector<std::string> prewarmed;
};

TEST_F(AIFixture, LocalRunsGoToTheLocalClientAndTheRestToTheCloudRunner) {
  auto client = std::make_shared<ScriptedLocalClient>();
  auto http = std::make_shared<RecordingRunner>();
  AIProviderRunner runner(http, std::make_shared<LocalMLXProviderAdapter>(client));

  EXPECT_EQ(runner.capabilities(AIProvider::localMLX), AIProviderRunCapabilities::draftStreaming());
  EXPECT_EQ(runner.capabilities(AIProvider::anthropic), AIProviderRunCapabilities::finalOnly());
  EXPECT_EQ(run(runner.run(runRequest(AIProvider::localMLX, "m", std::nullopt, ""))).cleanupAction, "empty_input");
  EXPECT_TRUE(client->asked.empty());

  auto completion = runRequest(AIProvider::localMLX, "m", std::nullopt, std::string(10, 'a'), Mode::completion);
  EXPECT_EQ(run(runner.run(completion)), (RefinexOutput{" answer", " answer", "none", std::nullopt, "stop"}));
  completion.text = std::string(600, 'a');
  run(runner.run(completion));
  EXPECT_EQ(client->asked, (std::vector<int64_t>{1024, 1264}));
  client->answer = "   ";
  EXPECT_EQ(failureOf([&] { run(runner.run(completion)); }), sharedFailure(SharedError::aiEnhancementFailed("AI 返回空内容")));

  auto enhancement = runRequest(AIProvider::localMLX, "m", std::nullopt, "text");
  enhancement.prefillSessionID = "session-1";
  std::vector<std::string> drafts;
  const auto output = run(runner.run(enhancement, [&](std::string d) -> awaitable<void> {
    drafts.push_back(std::move(d));
    co_return;
  }));
  EXPECT_EQ(output, (RefinexOutput{"rewritten text", "rewritten text", "local_mlx", std::nullopt, "eos"}));
  EXPECT_EQ(drafts, std::vector<std::string>{"dr"});
  EXPECT_EQ(client->seenPrefill, "session-1");

  run(runner.run(runRequest(AIProvider::anthropic, "m", std::nullopt)));
  run(runner.prewarmConnection("https://anything.example/"));
  EXPECT_EQ(http->providers, std::vector<AIProvider>{AIProvider::anthropic});
  EXPECT_EQ(http->prewarmed, std::vector<std::string>{"https://anything.example/"});

  EXPECT_EQ(AIProviderRunRequest::make("t", AIProvider::openAI, "m", {}, {}, 1, {}, {}, Mode::completion, 0).maxOutputTokens,
            1);
}

}  // namespace
}  // namespace parlix::test
