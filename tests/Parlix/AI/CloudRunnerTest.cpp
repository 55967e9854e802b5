// The cloud runner against loopback fakes of each wire format: OpenAI-compatible whole
// replies and server-sent events, Anthropic messages, Ollama JSON lines, with drafts, the
// first-token watchdog, speed samples and the classification of failed replies.
#include <nlohmann/json.hpp>

#include "Parlix/AI/DefaultRefinex.h"
#include "tests/Parlix/AI/AITestSupport.h"

namespace parlix::test {
namespace {

using fakes::FakeReply;
using fakes::FakeRequest;
using Mode = AIProviderRunRequest::OutputMode;
using std::chrono::milliseconds;

std::string sse(const nlohmann::json& object) { return "data: " + object.dump() + "\n\n"; }

nlohmann::json chunk(std::string content, std::optional<std::string> finish = std::nullopt) {
  nlohmann::json choice = {{"index", 0}, {"delta", {{"content", std::move(content)}}}};
  choice["finish_reason"] = finish ? nlohmann::json(*finish) : nlohmann::json(nullptr);
  return {{"id", "gen-1"}, {"choices", {choice}}};
}

nlohmann::json chatReply(std::string content, std::string finish = "stop") {
  return {{"choices", {{{"message", {{"role", "assistant"}, {"content", std::move(content)}}}, {"finish_reason", finish}}}},
          {"usage", {{"completion_tokens", 200}, {"completion_time", 2.0}}}};
}

class CloudRunnerTest : public AIFixture {
 protected:
  std::shared_ptr<DefaultRefinex> runner(DefaultRefinex::Options options = {}) {
    options.measurements = &speeds_;
    if (!options.parlixCloudAuth) {
      options.parlixCloudAuth = []() -> awaitable<std::optional<DefaultRefinex::ParlixCloudAuth>> { co_return std::nullopt; };
    }
    if (!options.parlixCloudResign) {
      options.parlixCloudResign = [](std::string) -> awaitable<std::optional<std::string>> { co_return std::nullopt; };
    }
    return DefaultRefinex::create(io_.get_executor(), http_, std::move(options));
  }

  RefinexOutput runWith(AIProviderRunRequest request, std::vector<std::string>* drafts = nullptr) {
    auto r = runner();
    AIDraftHandler onDraft;
    if (drafts) {
      onDraft = [drafts](std::string draft) -> awaitable<void> {
        drafts->push_back(std::move(draft));
        co_return;
      };
    }
    return run(r->run(std::move(request), std::move(onDraft)));
  }

  std::vector<FakeRequest> requestsTo(const std::string& path) {
    std::vector<FakeRequest> out;
    for (auto& r : server_.requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }
};

TEST_F(CloudRunnerTest, WholeReplyIsCleanedTimedAndMeasured) {
  server_.onHttp("POST", "/v1/chat/completions", [](const FakeRequest&) {
    return FakeReply::json(200, chatReply("  {\"text\":\"Hello there.\"}  "));
  });
  auto request = runRequest(AIProvider::openAI, "gpt-4o-mini", server_.httpUrl("/v1/chat/completions"));
  const auto output = runWith(request);
  EXPECT_EQ(output, (RefinexOutput{"{\"text\":\"Hello there.\"}", "Hello there.", "json_text", 100.0, "stop"}));

  const auto sent = requestsTo("/v1/chat/completions").at(0);
  EXPECT_EQ(sent.header("Authorization"), "Bearer sk-test");
  const auto body = sent.bodyJson();
  EXPECT_EQ(body["temperature"], 0);
  EXPECT_EQ(body["max_tokens"], 256);
  EXPECT_FALSE(body.contains("reasoning_effort"));
  EXPECT_EQ(body["response_format"]["json_schema"]["name"], "parlix_ai_enhancement");
  EXPECT_EQ(body["messages"][1]["content"], "USER");

  const std::string key = AIModelSpeedMeasurements::measurementKey(AIProvider::openAI, "gpt-4o-mini", request.baseURL,
                                                                   std::nullopt, std::nullopt, false);
  EXPECT_EQ(speeds_.median(key), 100.0);
  EXPECT_TRUE(speeds_.median("response:" + key).has_value());
  EXPECT_EQ(log_->count("[AI-ENH] enhancement_timing provider=openAI model=gpt-4o-mini systemChars=6 userChars=4 "
                        "outputChars=12 firstDraftMs=none"),
            1u);
}

TEST_F(CloudRunnerTest, RetriesOnceWithoutStructuredOutputWhenTheProviderRejectsIt) {
  server_.onHttp("POST", "/v1/chat/completions", [](const FakeRequest& r) {
    if (r.bodyJson().contains("response_format")) {
      return FakeReply::json(400, {{"error", {{"message", "Unsupported JSON_SCHEMA for this model"}}}});
    }
    return FakeReply::json(200, chatReply("Plain text."));
  });
  const auto output = runWith(runRequest(AIProvider::groq, "llama-3.1-8b-instant", server_.httpUrl("/v1/chat/completions")));
  EXPECT_EQ(output.text, "Plain text.");
  EXPECT_EQ(requestsTo("/v1/chat/completions").size(), 2u);

  // A 500 with the same words, or completion mode, is not retried.
  server_.onHttp("POST", "/v2/chat/completions", [](const FakeRequest&) {
    return FakeReply::json(500, {{"error", {{"message", "json_schema"}}}});
  });
  EXPECT_NE(failureOf([&] { runWith(runRequest(AIProvider::groq, "m", server_.httpUrl("/v2/chat/completions"))); }),
            "no error");
  EXPECT_EQ(requestsTo("/v2/chat/completions").size(), 1u);
}

TEST_F(CloudRunnerTest, FailedRepliesAreClassified) {
  const std::string display = "OpenAI";
  const struct {
    const char* name;
    FakeReply reply;
    std::string failure;
  } kCases[] = {
      {"429 with quota words", FakeReply::json(429, {{"error", {{"message", "quota"}}}}),
       sharedFailure(SharedError::aiRateLimited(display, "m"))},
      {"403 with its message", FakeReply::json(403, {{"error", {{"message", "Forbidden region"}}}}),
       sharedFailure(SharedError::aiEnhancementFailed("AI 调用失败，状态码: 403（Forbidden region）"))},
      {"404 even with billing words", FakeReply::json(404, {{"message", "billing"}}),
       sharedFailure(SharedError::aiModelNotAvailable(display, "m"))},
      {"401", FakeReply::text(401, "nope"), sharedFailure(SharedError::aiAuthFailed(display, "m"))},
      {"400 missing model", FakeReply::json(400, {{"error", {{"message", "The model gpt-x does not exist"}}}}),
       sharedFailure(SharedError::aiModelNotAvailable(display, "m"))},
      {"402", FakeReply::json(402, {{"message", "pay"}}), sharedFailure(SharedError::aiQuotaExceeded(display, "m"))},
      {"400 insufficient_quota", FakeReply::json(400, {{"error", {{"message", "insufficient_quota"}}}}),
       sharedFailure(SharedError::aiQuotaExceeded(display, "m"))},
      {"400 plain", FakeReply::json(400, {{"message", "Invalid\n  request"}}),
       sharedFailure(SharedError::aiEnhancementFailed("AI 调用失败，状态码: 400（Invalid request）"))},
      {"500 not json", FakeReply::text(500, "<html>"),
       sharedFailure(SharedError::aiEnhancementFailed("AI 调用失败，状态码: 500"))},
      {"reply without choices", FakeReply::json(200, {{"choices", nlohmann::json::array()}}),
       sharedFailure(SharedError::aiEnhancementFailed("无法解析 AI 返回结果"))},
      {"finish length", FakeReply::json(200, chatReply("cut", "length")),
       sharedFailure(SharedError::aiEnhancementFailed("AI 输出未完整生成：length"))},
      {"empty content", FakeReply::json(200, chatReply("  ")), sharedFailure(SharedError::aiEnhancementFailed("AI 返回空内容"))},
  };
  int i = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/case" + std::to_string(i++);
    server_.onHttp("POST", path, [reply = c.reply](const FakeRequest&) { return reply; });
    EXPECT_EQ(failureOf([&] { runWith(runRequest(AIProvider::openAI, "m", server_.httpUrl(path))); }), c.failure);
  }
  EXPECT_EQ(log_->count("[AI-ENH] http_error provider=openAI model=m status=401 detail=redacted_auth_error"), 1u);
  EXPECT_EQ(log_->count("status=403 detail=redacted_auth_error"), 1u);
  EXPECT_EQ(log_->count("status=500 detail=unavailable"), 1u);
  EXPECT_EQ(log_->count("enhancement_timing provider=openAI model=m") , std::size(kCases));
}

TEST_F(CloudRunnerTest, AKeyRepeatedInAProvidersMessageIsNeitherLoggedNorShown) {
  server_.onHttp("POST", "/v1/chat/completions", [](const FakeRequest&) {
    return FakeReply::json(400, {{"error", {{"message", "Bad key sk-test for this project"}}}});
  });
  EXPECT_EQ(failureOf([&] { runWith(runRequest(AIProvider::openAI, "m", server_.httpUrl("/v1/chat/completions"))); }),
            sharedFailure(SharedError::aiEnhancementFailed("AI 调用失败，状态码: 400（Bad key [redacted] for this project）")));
  EXPECT_EQ(log_->count("sk-test"), 0u);
  EXPECT_EQ(log_->count("detail=Bad key [redacted] for this project"), 1u);
}

TEST_F(CloudRunnerTest, DraftsGrowAsTheStreamArrivesAndUsageAfterTheFinishGivesTheSpeed) {
  server_.onHttp("POST", "/v1/chat/completions", [](const FakeRequest&) {
    nlohmann::json usage = {{"id", "gen-1"}, {"choices", nlohmann::json::array()},
                            {"usage", {{"completion_tokens", 40}, {"completion_time", 0.5}}}};
    return FakeReply::eventStream()
        .chunk(": keep-alive\n\n")
        .chunk(sse(chunk("He")), milliseconds(5))
        .chunk(sse(chunk("llo")), milliseconds(5))
        .chunk(sse(chunk("", "stop")), milliseconds(5))
        .chunk(sse(usage), milliseconds(5))
        .chunk("data: [DONE]\n\n");
  });
  std::vector<std::string> drafts;
  auto request = runRequest(AIProvider::openAI, "gpt-4o-mini", server_.httpUrl("/v1/chat/completions"));
  const auto output = runWith(request, &drafts);
  EXPECT_EQ(drafts, (std::vector<std::string>{"He", "Hello"}));
  EXPECT_EQ(output, (RefinexOutput{"Hello", "Hello", "none", 80.0, "stop"}));
  const auto body = requestsTo("/v1/chat/completions").at(0).bodyJson();
  EXPECT_TRUE(body["stream"].get<bool>());
  EXPECT_FALSE(body.contains("response_format"));
  EXPECT_EQ(log_->count("stream_end provider=OpenAI model=gpt-4o-mini terminal=stop chunkCount=2 finalDraftLen=5"), 1u);
  EXPECT_EQ(log_->count("stream_first_token provider=OpenAI model=gpt-4o-mini kind=content"), 1u);
  EXPECT_EQ(log_->matching("enhancement_timing").size(), 1u);
  EXPECT_EQ(log_->count("firstDraftMs=none"), 0u);
}

TEST_F(CloudRunnerTest, StreamEndsAndFailuresFollowTheOutputMode) {
  auto stream = [](std::vector<std::string> pieces) {
    auto reply = FakeReply::eventStream();
    for (auto& piece : pieces) reply.chunk(std::move(piece));
    return reply;
  };
  const struct {
    const char* name;
    FakeReply reply;
    Mode mode;
    std::string failure;  // "" for success
    std::optional<std::string> termination;
  } kCases[] = {
      {"done marker only", stream({sse(chunk("Hi")), "data: [DONE]\n\n"}), Mode::enhancement, "", std::nullopt},
      {"closed without terminal, completion", stream({sse(chunk("Hi"))}), Mode::completion,
       sharedFailure(SharedError::aiEnhancementFailed("AI 输出未完整生成：stream ended before done")), std::nullopt},
      {"closed without terminal, enhancement", stream({sse(chunk("Hi"))}), Mode::enhancement,
       sharedFailure(SharedError::aiEnhancementFailed("AI 输出未完整生成：stream_ended_without_terminal")), std::nullopt},
      {"length in completion", stream({sse(chunk("Hi", "length"))}), Mode::completion,
       sharedFailure(SharedError::aiEnhancementFailed("AI 输出未完整生成：finish_reason=length")), std::nullopt},
      {"length in enhancement", stream({sse(chunk("Hi", "length"))}), Mode::enhancement,
       sharedFailure(SharedError::aiEnhancementFailed("AI 输出未完整生成：length")), std::nullopt},
      {"error object", stream({sse({{"error", {{"message", "Rate limit"}}}})}), Mode::enhancement,
       sharedFailure(SharedError::aiEnhancementFailed("Rate limit")), std::nullopt},
      {"error number", stream({sse({{"error", 42}})}), Mode::enhancement,
       sharedFailure(SharedError::aiEnhancementFailed("stream error")), std::nullopt},
      {"502 after its body", FakeReply::json(502, {{"error", {{"message", "bad gateway"}}}}), Mode::enhancement,
       sharedFailure(SharedError::aiEnhancementFailed("AI 调用失败，状态码: 502（bad gateway）")), std::nullopt},
  };
  int i = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/s" + std::to_string(i++);
    server_.onHttp("POST", path, [reply = c.reply](const FakeRequest&) { return reply; });
    std::vector<std::string> drafts;
    std::optional<RefinexOutput> output;
    const auto failure = failureOf([&] { output = runWith(runRequest(AIProvider::openAI, "m", server_.httpUrl(path), "x", c.mode), &drafts); });
    EXPECT_EQ(c.failure.empty() ? "no error" : c.failure, failure);
    if (output) {
      EXPECT_EQ(output->terminationReason, c.termination);
    }
  }
  EXPECT_EQ(log_->count("terminal=missing chunkCount=1 finalDraftLen=2"), 1u);
}

TEST_F(CloudRunnerTest, TheFirstTokenWatchdogCutsOffASilentStream) {
  server_.onHttp("POST", "/v1/chat/completions", [](const FakeRequest&) {
    auto reply = FakeReply::eventStream();
    // Comments keep the connection busy but bring no token.
    for (int i = 0; i < 12; ++i) reply.chunk(": waiting\n\n", milliseconds(200));
    reply.chunk(sse(chunk("late")));
    return reply;
  });
  std::vector<std::string> drafts;
  auto request = runRequest(AIProvider::openAI, "m", server_.httpUrl("/v1/chat/completions"));
  request.timeoutMs = 300;  // the limit is never below one second
  const auto failure = failureOf([&] { runWith(request, &drafts); });
  EXPECT_EQ(failure, "other: The HTTP request was cancelled");
  EXPECT_TRUE(drafts.empty());
  EXPECT_EQ(log_->count("[AI-ENH] stream_first_token_timeout provider=OpenAI model=m timeoutMs=1000"), 1u);
  EXPECT_EQ(log_->count("firstTokenTimeoutMs=1000"), 1u);
}

TEST_F(CloudRunnerTest, SelfCheckModelsHideTheirCheckLine) {
  server_.onHttp("POST", "/api/v1/chat/completions", [](const FakeRequest&) {
    return FakeReply::eventStream()
        .chunk(sse(chunk("CHE")))
        .chunk(sse(chunk("CK: none\n\n")))
        .chunk(sse(chunk("Final")))
        .chunk(sse(chunk(" text", "stop")));
  });
  std::vector<std::string> drafts;
  auto request = runRequest(AIProvider::openRouter, "deepseek/deepseek-v4.1-flash", server_.httpUrl("/api/v1/chat/completions"));
  const auto output = runWith(request, &drafts);
  EXPECT_EQ(drafts, (std::vector<std::string>{"Final", "Final text"}));
  EXPECT_EQ(output.text, "Final text");
  EXPECT_EQ(output.cleanupAction, "self_check");
  const auto body = requestsTo("/api/v1/chat/completions").at(0).bodyJson();
  EXPECT_NE(body["messages"][0]["content"].get<std::string>().find("SYSTEM\n\nSelf-check before writing:"), std::string::npos);
  EXPECT_EQ(body["provider"]["order"][0], "together");
  EXPECT_EQ(requestsTo("/api/v1/chat/completions").at(0).header("X-OpenRouter-Metadata"), "enabled");
}

TEST_F(CloudRunnerTest, AnthropicMessagesAreSentAndJoined) {
  server_.onHttp("POST", "/v1/messages", [](const FakeRequest&) {
    return FakeReply::json(200, {{"content",
                                  {{{"type", "thinking"}, {"thinking", "hmm"}},
                                   {{"type", "text"}, {"text", "Hello"}},
                                   {{"text", "World"}}}},
                                 {"stop_reason", "end_turn"}});
  });
  server_.onHttp("POST", "/cut/v1/messages", [](const FakeRequest&) {
    return FakeReply::json(200, {{"content", {{{"type", "text"}, {"text", "x"}}}}, {"stop_reason", "max_tokens"}});
  });
  auto request = runRequest(AIProvider::anthropic, "claude-opus-4-6", server_.httpUrl("/v1/messages"));
  request.promptMessages.reasoningEffort = "high";
  std::vector<std::string> drafts;
  EXPECT_EQ(runWith(request, &drafts).text, "HelloWorld");
  EXPECT_TRUE(drafts.empty());
  const auto sent = requestsTo("/v1/messages").at(0);
  EXPECT_EQ(sent.header("x-api-key"), "sk-test");
  EXPECT_EQ(sent.header("anthropic-version"), "2023-06-01");
  EXPECT_FALSE(sent.header("Authorization").has_value());
  const auto body = sent.bodyJson();
  EXPECT_EQ(body["max_tokens"], 256 + 4096);
  EXPECT_EQ(body["output_config"]["effort"], "high");
  EXPECT_FALSE(body.contains("thinking"));
  EXPECT_EQ(body["system"], "SYSTEM");

  EXPECT_EQ(failureOf([&] { runWith(runRequest(AIProvider::anthropic, "m", server_.httpUrl("/cut/v1/messages"), "x", Mode::completion)); }),
            sharedFailure(SharedError::aiEnhancementFailed("AI 输出未完整生成：stop_reason=max_tokens")));
  EXPECT_EQ(failureOf([&] { runWith(runRequest(AIProvider::anthropic, "m", server_.httpUrl("/cut/v1/messages"))); }),
            sharedFailure(SharedError::aiEnhancementFailed("AI 输出未完整生成：max_tokens")));
  EXPECT_EQ(log_->count("⚠️ Anthropic 非文本完成: model=m, stop_reason=max_tokens"), 1u);
  // Without an effort the default bound is raised to 2048.
  EXPECT_EQ(requestsTo("/cut/v1/messages").at(0).bodyJson()["max_tokens"], 2048);
}

TEST_F(CloudRunnerTest, OllamaWholeAndStreamedReplies) {
  server_.onHttp("POST", "/api/chat", [](const FakeRequest& r) {
    if (!r.bodyJson()["stream"].get<bool>()) {
      return FakeReply::json(200, {{"message", {{"role", "assistant"}, {"content", "Whole."}}},
                                   {"done", true}});
    }
    auto line = [](const nlohmann::json& j) { return j.dump() + "\n"; };
    return FakeReply::eventStream()
        .chunk(line({{"message", {{"content", ""}, {"thinking", "let me think"}}}, {"done", false}}))
        .chunk(line({{"message", {{"content", "Str"}}}, {"done", false}}))
        .chunk(line({{"message", {{"content", "eamed"}}}, {"done", false}}))
        .chunk(line({{"message", {{"content", ""}}}, {"done", true}, {"done_reason", "stop"}, {"eval_count", 100},
                     {"eval_duration", 2000000000}}));
  });
  const std::string root = server_.httpUrl("/");
  auto whole = runRequest(AIProvider::ollama, "llama3.2", root, "x", Mode::enhancement, std::nullopt);
  whole.maxOutputTokens = 256;
  EXPECT_EQ(runWith(whole).text, "Whole.");
  EXPECT_EQ(requestsTo("/api/chat").at(0).bodyJson()["options"]["num_predict"], 256);

  std::vector<std::string> drafts;
  const auto streamed = runWith(runRequest(AIProvider::ollama, "llama3.2", root, "x", Mode::enhancement, std::nullopt), &drafts);
  EXPECT_EQ(drafts, (std::vector<std::string>{"Str", "Streamed"}));
  EXPECT_EQ(streamed, (RefinexOutput{"Streamed", "Streamed", "none", 50.0, "stop"}));
  EXPECT_FALSE(requestsTo("/api/chat").at(1).bodyJson().contains("options"));
  EXPECT_EQ(log_->count("stream_first_token provider=Ollama（本地） model=llama3.2 kind=reasoning"), 1u);
  EXPECT_EQ(log_->count("transport=ollama_ndjson"), 1u);
  // Ollama runs record decode speed only, never a response time.
  const std::string key = AIModelSpeedMeasurements::measurementKey(AIProvider::ollama, "llama3.2", root, std::nullopt,
                                                                   std::nullopt, false);
  EXPECT_EQ(speeds_.median(key), 50.0);
  EXPECT_FALSE(speeds_.median("response:" + key).has_value());
}

TEST_F(CloudRunnerTest, InputsAndProvidersAnsweredBeforeAnyRequest) {
  auto r = runner();
  EXPECT_EQ(run(r->run(runRequest(AIProvider::grokSubscription, "m", std::nullopt, ""))),
            (RefinexOutput{"", "", "empty_input", std::nullopt, std::nullopt}));
  EXPECT_EQ(failureOf([&] { run(r->run(runRequest(AIProvider::localMLX, "m", std::nullopt))); }),
            "other: Local MLX（端侧） 不支持此调用路径");
  EXPECT_EQ(failureOf([&] { run(r->run(runRequest(AIProvider::openAI, "m", server_.httpUrl("/x"), "t", Mode::enhancement, ""))); }),
            sharedFailure(SharedError::aiEnhancementFailed("缺少 API Key")));
  EXPECT_EQ(failureOf([&] { run(r->run(runRequest(AIProvider::openAI, "m", "not a url"))); }),
            sharedFailure(SharedError::aiEnhancementFailed("无效的 API URL: not a url")));
  // A key never travels in clear text beyond this machine.
  EXPECT_EQ(failureOf([&] { run(r->run(runRequest(AIProvider::openAI, "m", "http://example.com/v1/chat/completions"))); }),
            sharedFailure(SharedError::aiEnhancementFailed("API 地址须使用 HTTPS（本机地址除外）")));
  // The own cloud without a device credential.
  EXPECT_EQ(failureOf([&] { run(r->run(runRequest(AIProvider::parlixCloud, "parlix-ai-1", std::nullopt))); }),
            sharedFailure(SharedError::aiEnhancementFailed("缺少 API Key")));
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(log_->count("outcome=failed"), 5u);

  EXPECT_EQ(r->capabilities(AIProvider::anthropic), AIProviderRunCapabilities::finalOnly());
  EXPECT_EQ(r->capabilities(AIProvider::ollama), AIProviderRunCapabilities::draftStreaming());
  EXPECT_EQ(r->capabilities(AIProvider::parlixCloud), AIProviderRunCapabilities::finalOnly());
}

TEST_F(CloudRunnerTest, PrewarmSendsOneRequestPerOriginAndWindow) {
  server_.onHttp("GET", "/warm", [](const FakeRequest&) { return FakeReply::json(200, nlohmann::json::object()); });
  auto r = runner();
  run(r->prewarmConnection(server_.httpUrl("/warm")));
  run(r->prewarmConnection(server_.httpUrl("/warm?again=1")));
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests().at(0).header("Accept"), "application/json");
  EXPECT_EQ(log_->count("[AI-ENH] connection_prewarm host=127.0.0.1 status=200"), 1u);

  const struct {
    const char* url;
    const char* key;
  } kOrigins[] = {
      {"https://api.example.com/v1", "https://api.example.com:443"},
      {"https://api.example.com:443/x", "https://api.example.com:443"},
      {"http://api.example.com/x", "http://api.example.com:80"},
      {"HTTP://api.example.com/x", "HTTP://api.example.com:443"},
  };
  for (const auto& c : kOrigins) EXPECT_EQ(DefaultRefinex::originKey(c.url), c.key) << c.url;
  EXPECT_EQ(DefaultRefinex::originKey("no host"), std::nullopt);
}

}  // namespace
}  // namespace parlix::test
