// The provider service against loopback fakes of each provider's model list, key check and
// probe, the production-call validation with its retry, and the rules that classify
// failures and record results.
#include <nlohmann/json.hpp>

#include "CodexRuntime/CodexRuntimeFailure.h"
#include "Parlix/AI/AIProviderError.h"
#include "Parlix/AI/DefaultAIProviderService.h"
#include "Parlix/AI/ProviderBaseURLs.h"
#include "Platform/Net/EndpointPolicy.h"
#include "tests/Parlix/AI/AITestSupport.h"

namespace parlix::test {
namespace {

using fakes::FakeReply;
using fakes::FakeRequest;
using nlohmann::json;
using Code = AIEnhancementFailureCode;
using Result = AIModelVerificationResult;
using KeyResult = AIKeyVerificationResult;
using Mode = AIProviderRunRequest::OutputMode;

class ScriptedRunner final : public AIProviderRunning {
 public:
  AIProviderRunCapabilities capabilities(AIProvider provider) const override {
    return provider == AIProvider::anthropic ? AIProviderRunCapabilities::finalOnly()
                                             : AIProviderRunCapabilities::draftStreaming();
  }
  awaitable<RefinexOutput> run(AIProviderRunRequest request, AIDraftHandler onDraft) override {
    requests.push_back(request);
    withDrafts.push_back(static_cast<bool>(onDraft));
    const std::size_t index = requests.size() - 1;
    if (index < failures.size() && failures[index]) std::rethrow_exception(failures[index]);
    co_return RefinexOutput{answer, answer, "none", {}, {}};
  }
  std::vector<std::exception_ptr> failures;
  std::string answer = "我刚才跟团队确认了项目发布计划。";
  std::vector<AIProviderRunRequest> requests;
  std::vector<bool> withDrafts;
};

class ScriptedRouter final : public SubscriptionEnhancementRouting {
 public:
  awaitable<RefinexOutput> enhance(AIProvider, std::string, AIEnhancementPromptMessages, int64_t budget,
                                   std::optional<std::string> effort, std::optional<std::string>,
                                   std::optional<SubscriptionPrewarmHandle>, AIDraftHandler) override {
    budgets.push_back(budget);
    efforts.push_back(effort.value_or("absent"));
    co_return RefinexOutput{"ok", "ok", "none", {}, {}};
  }
  awaitable<SubscriptionEligibilitySnapshot> eligibilitySnapshot(AIProvider, std::optional<std::string>,
                                                                 std::optional<SubscriptionPrewarmHandle>) override {
    co_return snapshot;
  }
  awaitable<void> discardPrewarm(AIProvider, SubscriptionPrewarmHandle) override { co_return; }
  awaitable<bool> supportsAudioInput(AIProvider, std::string) override { co_return false; }
  SubscriptionEligibilitySnapshot snapshot{true, true, true};
  std::vector<int64_t> budgets;
  std::vector<std::string> efforts;
};

class ProviderServiceTest : public AIFixture {
 protected:
  void SetUp() override {
    for (auto provider : {AIProvider::openAI, AIProvider::anthropic, AIProvider::openRouter, AIProvider::groq,
                          AIProvider::cerebras, AIProvider::xAI, AIProvider::gemini, AIProvider::deepSeek,
                          AIProvider::cloudflare, AIProvider::nvidia}) {
      ASSERT_TRUE(platform::EndpointPolicy::setOverride("ai-" + std::string(AIProviders::rawValue(provider)),
                                                        server_.httpUrl("")));
    }
    for (auto engine : {"deepgram", "soniox", "elevenLabs"}) {
      ASSERT_TRUE(platform::EndpointPolicy::setOverride("asr-" + std::string(engine), server_.httpUrl("")));
    }
  }
  void TearDown() override {
    for (auto provider : AIProviders::allCases()) {
      platform::EndpointPolicy::setOverride("ai-" + std::string(AIProviders::rawValue(provider)), std::nullopt);
    }
    for (auto engine : {"deepgram", "soniox", "elevenLabs"}) {
      platform::EndpointPolicy::setOverride("asr-" + std::string(engine), std::nullopt);
    }
  }

  std::shared_ptr<DefaultAIProviderService> service() {
    DefaultAIProviderService::Options options;
    options.modelRunner = runner_;
    options.subscriptionRouter = router_;
    options.retryPause = std::chrono::milliseconds(1);
    options.parlixCloudCheck = []() -> awaitable<Result> { co_return Result::indeterminate("cloud"); };
    options.localModelCheck = [](std::string model) -> awaitable<Result> { co_return Result::invalid("local " + model); };
    return DefaultAIProviderService::create(io_.get_executor(), http_, std::move(options));
  }

  void list(const std::string& method, const std::string& path, json body, int status = 200) {
    server_.onHttp(method, path, [body = std::move(body), status](const FakeRequest&) { return FakeReply::json(status, body); });
  }

  std::vector<std::string> ids(const std::vector<AIModelCatalogEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.id);
    return out;
  }

  std::vector<FakeRequest> requestsTo(const std::string& path) {
    std::vector<FakeRequest> out;
    for (auto& r : server_.requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }

  std::shared_ptr<ScriptedRunner> runner_ = std::make_shared<ScriptedRunner>();
  std::shared_ptr<ScriptedRouter> router_ = std::make_shared<ScriptedRouter>();
};

TEST_F(ProviderServiceTest, GenericListsAreMappedFilteredAndOrdered) {
  list("GET", "/v1/models",
       {{"data",
         {{{"id", "b-model"}, {"created", 1700000000}},
          {{"id", "A-model"}, {"created", "2023-11-14T22:13:20Z"}},
          {{"id", "newer"}, {"created", "2023-11-14T22:13:20.500Z"}, {"supported_parameters", {"reasoning_effort"}}},
          {{"id", "whisper-large-v3"}},
          {{"id", "pic"}, {"type", "image"}},
          {{"id", "old"}, {"deprecated", "yes"}},
          {{"name", "no id"}}}}});
  const auto entries = run(service()->fetchModelCatalog(AIProvider::openAI, "sk", std::nullopt));
  EXPECT_EQ(ids(entries), (std::vector<std::string>{"newer", "A-model", "b-model", "whisper-large-v3", "pic", "old"}));
  EXPECT_EQ(entries[0].supportedReasoningEfforts, (std::vector<std::string>{"low", "medium", "high"}));
  EXPECT_FALSE(entries[3].supportsTextOutput);
  EXPECT_FALSE(entries[4].supportsTextOutput);
  EXPECT_TRUE(entries[5].isDeprecated);
  EXPECT_EQ(requestsTo("/v1/models").at(0).header("Authorization"), "Bearer sk");
  EXPECT_EQ(run(service()->fetchModels(AIProvider::openAI, "sk", std::nullopt)),
            (std::vector<std::string>{"newer", "A-model", "b-model"}));
  // Groq never lists its hidden model.
  list("GET", "/openai/v1/models", {{"data", {{{"id", " Qwen/Qwen3-32B "}}, {{"id", "llama"}}}}});
  EXPECT_EQ(ids(run(service()->fetchModelCatalog(AIProvider::groq, "sk", std::nullopt))), std::vector<std::string>{"llama"});
  // A reply of another shape is no catalogue; no key means no request.
  list("GET", "/models", {{"models", json::array()}});
  EXPECT_EQ(failureOf([&] { run(service()->fetchModelCatalog(AIProvider::deepSeek, "sk", std::nullopt)); }),
            "other: 无效的响应");
  EXPECT_EQ(failureOf([&] { run(service()->fetchModelCatalog(AIProvider::openAI, "", std::nullopt)); }),
            "other: 缺少 API Key");
  EXPECT_EQ(failureOf([&] { run(service()->fetchModelCatalog(AIProvider::codexSubscription, "sk", std::nullopt)); }),
            "other: Codex 订阅 不支持此调用路径");
}

TEST_F(ProviderServiceTest, OpenRouterOllamaXAIAndCerebrasLists) {
  list("GET", "/api/v1/models",
       {{"data",
         {{{"id", "text+image"}, {"architecture", {{"modality", "text+image->text"}}}, {"description", "  nice  "},
           {"reasoning", {{"supported_efforts", nullptr}, {"mandatory", true}}}},
          {{"id", "painter"}, {"architecture", {{"modality", "text->image"}}}},
          {{"id", "embedder"}, {"type", "embedding"}},
          {{"id", "tts-voice"}}}}});
  const auto router = run(service()->fetchModelCatalog(AIProvider::openRouter, "", std::nullopt));
  EXPECT_EQ(ids(router), std::vector<std::string>{"text+image"});
  EXPECT_EQ(router[0].description, "nice");
  EXPECT_EQ(router[0].supportedReasoningEfforts,
            (std::vector<std::string>{"minimal", "low", "medium", "high", "xhigh", "max"}));
  EXPECT_EQ(requestsTo("/api/v1/models").at(0).query("output_modalities"), "text");
  EXPECT_FALSE(requestsTo("/api/v1/models").at(0).header("Authorization").has_value());

  list("GET", "/api/tags", {{"models", {{{"name", "llama3.2"}, {"modified_at", "2024-05-01T00:00:00Z"}}, {{"name", "nomic-embed"}}}}});
  const auto ollama = run(service()->fetchModelCatalog(AIProvider::ollama, std::nullopt, server_.httpUrl("")));
  EXPECT_EQ(ids(ollama), (std::vector<std::string>{"llama3.2", "nomic-embed"}));
  EXPECT_FALSE(ollama[1].supportsTextOutput);

  list("GET", "/v1/language-models",
       {{"data", {{{"id", "grok-4"}, {"display_name", "Grok 4"}}, {{"name", "models/grok-3"}, {"deprecated", true}},
                  {{"model", "grok-2"}, {"type", "image"}}}}});
  const auto xai = run(service()->fetchModelCatalog(AIProvider::xAI, "k", std::nullopt));
  EXPECT_EQ(ids(xai), (std::vector<std::string>{"grok-4", "grok-3"}));
  EXPECT_EQ(xai[0].displayName, "Grok 4");
  EXPECT_TRUE(xai[1].isDeprecated);

  list("GET", "/v1/models", {{"models", {{{"id", "zai-glm-4.7"}}, {{"id", "gone"}, {"deprecated", 1}}}}});
  EXPECT_EQ(ids(run(service()->fetchModelCatalog(AIProvider::cerebras, "k", std::nullopt))),
            std::vector<std::string>{"zai-glm-4.7"});
  EXPECT_EQ(requestsTo("/v1/models").back().header("X-Cerebras-Version-Patch"), "2");
}

TEST_F(ProviderServiceTest, PagedCataloguesFollowTheirCursorsAndRefuseRepeats) {
  server_.onHttp("GET", "/v1/models", [](const FakeRequest& r) {
    if (!r.query("after_id")) {
      return FakeReply::json(200, {{"data", {{{"id", "claude-a"}, {"created_at", "2025-01-01T00:00:00Z"}}}},
                                   {"has_more", true}, {"last_id", "claude-a"}});
    }
    return FakeReply::json(200, {{"data", {{{"id", "claude-b"}, {"display_name", "B"}}}}, {"has_more", false}});
  });
  EXPECT_EQ(ids(run(service()->fetchModelCatalog(AIProvider::anthropic, "k", std::nullopt))),
            (std::vector<std::string>{"claude-a", "claude-b"}));
  EXPECT_EQ(requestsTo("/v1/models").at(0).query("limit"), "1000");
  EXPECT_EQ(requestsTo("/v1/models").at(1).query("after_id"), "claude-a");
  EXPECT_EQ(requestsTo("/v1/models").at(0).header("x-api-key"), "k");

  server_.onHttp("GET", "/v1/models", [](const FakeRequest&) {
    return FakeReply::json(200, {{"data", json::array()}, {"has_more", true}, {"last_id", "same"}});
  });
  // The second page repeats the cursor it was asked after.
  EXPECT_EQ(failureOf([&] { run(service()->fetchModelCatalog(AIProvider::anthropic, "k", std::nullopt)); }),
            "other: 无效的响应");

  server_.onHttp("GET", "/v1beta/models", [](const FakeRequest& r) {
    if (!r.query("pageToken")) {
      return FakeReply::json(200, {{"models",
                                    {{{"name", "models/gemini-x"}, {"supportedGenerationMethods", {"generateContent"}}},
                                     {{"name", "models/embedder"}, {"supportedGenerationMethods", {"embedContent"}}}}},
                                   {"nextPageToken", "t2"}});
    }
    return FakeReply::json(200, {{"models", {{{"name", "gemini-y"}, {"supportedGenerationMethods", {"generateContent"}}}}}});
  });
  EXPECT_EQ(ids(run(service()->fetchModelCatalog(AIProvider::gemini, "secret-key", std::nullopt))),
            (std::vector<std::string>{"gemini-x", "gemini-y"}));
  for (const auto& r : requestsTo("/v1beta/models")) {
    // The key travels in a header, never in the address.
    EXPECT_EQ(r.target.find("secret-key"), std::string::npos);
    EXPECT_EQ(r.header("x-goog-api-key"), "secret-key");
  }

  const std::string root = server_.httpUrl("/client/v4/accounts/acc1/ai");
  server_.onHttp("GET", "/client/v4/accounts/acc1/ai/models/search", [](const FakeRequest& r) {
    EXPECT_EQ(r.query("task"), "Text Generation");
    EXPECT_EQ(r.query("per_page"), "50");
    const int page = std::stoi(r.query("page").value_or("0"));
    if (page == 1) return FakeReply::json(200, {{"success", true}, {"result", {{{"name", "@cf/a"}}, {{"name", "@cf/b"}, {"display_name", "B1"}}}}});
    if (page == 2) return FakeReply::json(200, {{"success", true}, {"result", {{{"name", "@cf/b"}, {"display_name", "B2"}}, {{"name", " "}}}}});
    return FakeReply::json(200, {{"success", true}, {"result", {{{"name", "@cf/b"}, {"display_name", "B2"}}, {{"name", " "}}}}});
  });
  const auto cloudflare = run(service()->fetchModelCatalog(AIProvider::cloudflare, "k", root));
  EXPECT_EQ(ids(cloudflare), (std::vector<std::string>{"@cf/a", "@cf/b"}));
  EXPECT_EQ(cloudflare[1].displayName, "B2");  // the later page's entry wins
  EXPECT_EQ(requestsTo("/client/v4/accounts/acc1/ai/models/search").size(), 3u);  // page 3 repeats page 2
  EXPECT_EQ(failureOf([&] { run(service()->fetchModelCatalog(AIProvider::cloudflare, "k", server_.httpUrl("/elsewhere"))); }),
            "other: 无效的 URL");
}

TEST_F(ProviderServiceTest, KeyChecksAnswerInWords) {
  EXPECT_EQ(run(service()->verifyAPIKey(AIProvider::ollama, "", std::nullopt)), KeyResult::valid());
  EXPECT_EQ(run(service()->verifyAPIKey(AIProvider::openAI, "", std::nullopt)), KeyResult::invalid("API Key 不能为空"));
  const struct {
    int status;
    KeyResult expected;
  } kCases[] = {
      {401, KeyResult::invalid("API Key 无效")},
      {402, KeyResult::invalid("账户余额/配额不足")},
      {403, KeyResult::invalid("API Key 权限不足")},
      {404, KeyResult::invalid("模型在该供应商不存在")},
      {429, KeyResult::valid(std::nullopt, "API Key 有效，但当前请求被限流")},
      {500, KeyResult::invalid("模型列表获取失败：HTTP 500")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.status);
    list("GET", "/v1/models", {{"message", "x"}}, c.status);
    EXPECT_EQ(run(service()->verifyAPIKey(AIProvider::openAI, "  ", std::nullopt)), c.expected);
  }
  list("GET", "/v1/models", {{"data", {{{"id", "text-embedding-3"}}}}});
  EXPECT_EQ(run(service()->verifyAPIKey(AIProvider::openAI, "k", std::nullopt)),
            KeyResult::valid(std::vector<std::string>{}, "API Key 有效，但未返回可用文本模型"));
}

TEST_F(ProviderServiceTest, CustomEndpointsAreProbedAtEveryCandidateRoot) {
  list("GET", "/v1/models", json::object(), 404);
  list("GET", "/models", {{"data", {{{"id", "local-model"}}}}});
  const auto found = run(service()->verifyAPIKey(AIProvider::customOpenAI, "k", server_.httpUrl("")));
  EXPECT_EQ(found, KeyResult::valid(std::vector<std::string>{"local-model"}, std::nullopt, server_.httpUrl("")));

  list("GET", "/a/v1/models", json::object(), 401);
  list("GET", "/a/models", json::object(), 429);
  EXPECT_EQ(run(service()->verifyAPIKey(AIProvider::customOpenAI, "k", server_.httpUrl("/a"))),
            KeyResult::invalid("端点被限流，暂时无法确认 URL 与 API Key"));
  // A redirect never counts as a catalogue, and the key is not sent where it points.
  server_.onHttp("GET", "/r/v1/models", [](const FakeRequest&) {
    return FakeReply::json(302, json::object()).header("Location", "https://elsewhere.example/models");
  });
  list("GET", "/r/models", json::object(), 500);
  EXPECT_EQ(run(service()->verifyAPIKey(AIProvider::customOpenAI, "k", server_.httpUrl("/r"))),
            KeyResult::invalid("端点响应不是 OpenAI 兼容模型目录"));
  // Clear text to another machine is refused before any request.
  const auto before = server_.requests().size();
  EXPECT_EQ(run(service()->verifyAPIKey(AIProvider::customOpenAI, "k", "http://192.0.2.1:8080/v1")),
            KeyResult::invalid("API 地址须使用 HTTPS（本机地址除外）"));
  EXPECT_EQ(run(service()->verifyAPIKey(AIProvider::customOpenAI, "k", "ftp://x")), KeyResult::invalid("无效的 URL"));
  EXPECT_EQ(server_.requests().size(), before);
}

TEST_F(ProviderServiceTest, ModelProbesReadTheStatus) {
  const struct {
    const char* name;
    FakeReply reply;
    Result expected;
  } kCases[] = {
      {"ok", FakeReply::json(200, {{"choices", json::array()}}), Result::valid()},
      {"html", FakeReply::text(200, "<html>"), Result::invalid("端点响应不是 OpenAI 兼容格式")},
      {"403", FakeReply::json(403, {{"error", {{"message", "forbidden"}}}}), Result::invalid("HTTP 403（forbidden）", Code::incompatible)},
      {"429 message", FakeReply::json(429, {{"message", "slow down"}}), Result::invalid("slow down")},
      {"429 empty", FakeReply::text(429, ""), Result::invalid("限流中")},
      {"500", FakeReply::text(500, ""), Result::invalid("HTTP 500")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    server_.onHttp("POST", "/v1/chat/completions", [reply = c.reply](const FakeRequest&) { return reply; });
    EXPECT_EQ(run(service()->verifyModel(AIProvider::openAI, " gpt-x ", "k", std::nullopt)), c.expected);
  }
  const auto probe = requestsTo("/v1/chat/completions").back().bodyJson();
  EXPECT_EQ(probe, (json{{"model", "gpt-x"}, {"messages", {{{"role", "user"}, {"content", "hi"}}}}, {"max_tokens", 1}}));

  EXPECT_EQ(run(service()->verifyModel(AIProvider::openAI, "   ", "k", std::nullopt)), Result::invalid("模型不能为空"));
  EXPECT_EQ(run(service()->verifyModel(AIProvider::codexSubscription, "m", std::nullopt, std::nullopt)),
            Result::invalid("订阅模型不支持此验证路径"));
  EXPECT_EQ(run(service()->verifyModel(AIProvider::cloudflare, "m", "k", "https://elsewhere.example/x")),
            Result::invalid("无效的 API 端点"));
  EXPECT_EQ(run(service()->verifyModel(AIProvider::groq, "m", "", std::nullopt)), Result::invalid("缺少 API Key"));
  EXPECT_EQ(run(service()->verifyModel(AIProvider::localMLX, " q ", std::nullopt, std::nullopt)), Result::invalid("local q"));

  server_.onHttp("POST", "/api/chat", [](const FakeRequest&) { return FakeReply::text(404, R"({"error":"model 'm' not found"})"); });
  EXPECT_EQ(run(service()->verifyModel(AIProvider::ollama, "m", std::nullopt, server_.httpUrl("/"))),
            Result::invalid("HTTP 404"));
  EXPECT_EQ(requestsTo("/api/chat").at(0).bodyJson()["stream"], false);
}

TEST_F(ProviderServiceTest, ConfigurationsAreValidatedWithARealRewrite) {
  auto config = AIProviderConfig::make(AIProvider::openAI, "gpt-x");
  EXPECT_EQ(run(service()->verifyModel(config, "k", std::nullopt)), Result::valid("生产调用验证通过"));
  const auto& sent = runner_->requests.at(0);
  EXPECT_EQ(sent.text, "我刚才跟团队确认了项目发布计划今天先修复模型调用问题然后补充测试最后把结果记录下来");
  EXPECT_EQ(sent.timeoutMs, 30000);
  EXPECT_EQ(sent.outputMode, Mode::enhancement);
  EXPECT_NE(sent.promptMessages.user.find(sent.text), std::string::npos);
  EXPECT_TRUE(runner_->withDrafts.at(0));

  // A failure of unknown cause is tried once more; a rejected key is not.
  runner_->requests.clear();
  runner_->failures = {std::make_exception_ptr(SharedError::aiEnhancementFailed("AI 调用失败，状态码: 500")), nullptr};
  EXPECT_EQ(run(service()->verifyModel(config, "k", std::nullopt)), Result::valid("生产调用验证通过"));
  EXPECT_EQ(runner_->requests.size(), 2u);
  runner_->requests.clear();
  runner_->failures = {std::make_exception_ptr(SharedError::aiAuthFailed("OpenAI", "gpt-x"))};
  EXPECT_EQ(run(service()->verifyModel(config, "k", std::nullopt)).failureCode, Code::authFailed);
  EXPECT_EQ(runner_->requests.size(), 1u);
  runner_->failures.clear();
  runner_->answer = "   ";
  EXPECT_EQ(run(service()->verifyModel(AIProviderConfig::make(AIProvider::anthropic, "c"), "k", std::nullopt)),
            Result::invalid("AI 返回空内容"));
  EXPECT_FALSE(runner_->withDrafts.back());

  EXPECT_EQ(run(service()->verifyModel(config, std::nullopt, std::nullopt)), Result::invalid("缺少 API Key"));
  EXPECT_EQ(run(service()->verifyModel(AIProviderConfig::make(AIProvider::parlixCloud), std::nullopt, std::nullopt)),
            Result::indeterminate("cloud"));

  router_->snapshot.accountConnected = false;
  EXPECT_EQ(run(service()->verifyModel(AIProviderConfig::make(AIProvider::codexSubscription, "gpt-5"), std::nullopt, std::nullopt)),
            Result::invalid("需重新连接", Code::authFailed));
  EXPECT_TRUE(router_->budgets.empty());
  router_->snapshot.accountConnected = true;
  EXPECT_EQ(run(service()->verifyModel(AIProviderConfig::make(AIProvider::grokSubscription, "grok"), std::nullopt, std::nullopt)),
            Result::valid("生产调用验证通过"));
  EXPECT_EQ(router_->budgets, std::vector<int64_t>{15000});
  EXPECT_EQ(router_->efforts, std::vector<std::string>{"low"});
}

TEST(ProviderServiceRulesTest, FailuresBecomeResults) {
  using S = DefaultAIProviderService;
  auto of = [](auto error) { return S::aiFailureDescription(std::make_exception_ptr(error)); };
  EXPECT_EQ(S::aiFailureDescription(std::make_exception_ptr(boost::system::system_error(asio::error::operation_aborted))),
            Result::indeterminate("验证被取消"));
  EXPECT_EQ(of(SharedError::aiRateLimited("P", "m")).failureCode, Code::rateLimited);
  EXPECT_EQ(of(SharedError::aiEnhancementFailed("x")), Result::invalid("AI enhancement failed: x"));
  EXPECT_EQ(of(CodexRuntimeFailure::cancelledLocal()).isIndeterminate, true);
  EXPECT_EQ(of(CodexRuntimeFailure::cliMissing()).failureCode, Code::incompatible);
  EXPECT_EQ(of(AIProviderError::httpError(402)), Result::invalid("HTTP 错误：402", Code::quotaExceeded));
  EXPECT_EQ(of(AIProviderError::missingAPIKey()).failureCode, Code::keyUnverified);
  EXPECT_EQ(of(AIProviderError::invalidURL()).failureCode, Code::incompatible);
  EXPECT_TRUE(of(platform::NetError(platform::NetError::Code::timedOut, "The HTTP request timed out")).isIndeterminate);
  EXPECT_EQ(of(platform::NetError(platform::NetError::Code::tlsFailed, "tls")).failureCode, Code::unknown);
  EXPECT_EQ(of(std::runtime_error("odd")), Result::invalid("odd"));

  const struct {
    bool passed;
    const char* message;
    Code code;
  } kMessages[] = {
      {true, "API Key 有效，但当前请求被限流", Code::rateLimited},
      {true, "ok", Code::verified},
      {false, "HTTP 403 unauthorized", Code::incompatible},
      {false, "缺少 API Key", Code::keyUnverified},
      {false, "http 401", Code::authFailed},
      {false, "需要重新登录", Code::authFailed},
      {false, "余额不足", Code::quotaExceeded},
      {false, "Status: 4290", Code::unknown},
      {false, "status: 429", Code::rateLimited},
      {false, "the model was not found", Code::modelNotFound},
      {false, "malformed reply", Code::incompatible},
      {false, "", Code::unknown},
  };
  for (const auto& c : kMessages) EXPECT_EQ(S::verificationStatus(c.passed, c.message), c.code) << c.message;

  EXPECT_EQ(S::subscriptionDenialResult("model_removed"), Result::invalid("模型不在当前账号目录中", Code::modelNotFound));
  EXPECT_EQ(S::subscriptionDenialResult("cli_missing"), Result::invalid("连接不可用", Code::incompatible));
  EXPECT_TRUE(S::isRetryableUnknownFailure(Result::invalid("HTTP 500")));
  EXPECT_FALSE(S::isRetryableUnknownFailure(Result::invalid("HTTP 401")));
  EXPECT_FALSE(S::isRetryableUnknownFailure(Result::indeterminate("x")));
}

TEST(ProviderServiceRulesTest, RecordingResultsKeepsGoodConfigurationsThroughPassingTrouble) {
  using S = DefaultAIProviderService;
  const Date when(std::chrono::seconds(100));
  auto verified = AIProviderConfig::make(AIProvider::openAI, "m", true);
  const auto throttled = S::updateVerificationStatus(verified, Result::valid("API Key 有效，但当前请求被限流"), when);
  EXPECT_TRUE(throttled.isVerified);
  EXPECT_EQ(throttled.lastVerifyStatus, Code::rateLimited);
  EXPECT_EQ(throttled.productionValidationVersion, 1);
  EXPECT_EQ(throttled.lastVerifiedAt, when);
  EXPECT_FALSE(S::updateVerificationStatus(verified, Result::invalid("x", Code::authFailed), when).isVerified);
  EXPECT_TRUE(S::updateVerificationStatus(verified, Result::invalid("限流"), when).isVerified);
  EXPECT_EQ(S::updateVerificationStatus(verified, Result::indeterminate("offline"), when), verified);
  EXPECT_FALSE(S::updateVerificationStatus(AIProviderConfig::make(AIProvider::openAI, "m"), Result::invalid("限流"), when)
                   .isVerified);
}

TEST(ProviderBaseURLsTest, CandidateRootsAndAccountRoots) {
  using B = ProviderBaseURLs;
  const struct {
    const char* base;
    std::vector<std::string> roots;
  } kCases[] = {
      {"localhost:1234/v1/chat/completions", {"http://localhost:1234/v1", "http://localhost:1234"}},
      {"http://localhost:11434", {"http://localhost:11434/v1", "http://localhost:11434"}},
      {"https://localhost/api", {"https://localhost/api/v1", "https://localhost/api"}},
      {"https://localhost/v1/models", {"https://localhost/v1", "https://localhost"}},
      {"https://localhost/openai/v1beta", {"https://localhost/openai/v1beta", "https://localhost/openai"}},
      {"HTTPS://localhost", {"https://localhost/v1", "https://localhost"}},
      {"localhost", {"http://localhost/v1", "http://localhost"}},
      {"https://example.com/v1#frag", {"https://example.com/v1", "https://example.com"}},
      {"https://user@example.com/v1", {}},
      {"https://example.com/v1?x=1", {}},
      {"ftp://example.com", {}},
      {"https://", {}},
      {"   ", {}},
  };
  for (const auto& c : kCases) EXPECT_EQ(B::candidateRoots(std::string(c.base)), c.roots) << c.base;

  EXPECT_EQ(B::cloudflareAccountRoot("https://api.cloudflare.com/client/v4/accounts/ABC/ai"),
            "https://api.cloudflare.com/client/v4/accounts/ABC/ai/v1");
  EXPECT_EQ(B::cloudflareAccountRoot("api.cloudflare.com/client/v4/accounts/ABC/ai/v1/chat/completions"),
            "https://api.cloudflare.com/client/v4/accounts/ABC/ai/v1");
  EXPECT_EQ(B::cloudflareAccountRoot("https://api.cloudflare.com:443/client/v4/accounts/ABC/ai"), std::nullopt);
  EXPECT_EQ(B::cloudflareAccountRoot("https://api.cloudflare.com/client/v4/accounts/ABC"), std::nullopt);
  EXPECT_EQ(DefaultAIProviderService::cloudflareSearchURL("https://h/client/v4/accounts/a/ai/v1", 3),
            "https://h/client/v4/accounts/a/ai/models/search?task=Text%20Generation&include_deprecated=false&per_page=50&page=3");
}

TEST_F(ProviderServiceTest, SpeechModelListsPerEngine) {
  list("GET", "/v1/models",
       {{"stt",
         {{{"name", "nova-3"}, {"canonical_name", "Nova 3"}, {"streaming", true}, {"languages", {"EN ", "zh"}}},
          {{"name", 5}, {"canonical_name", "skipped"}},
          {{"canonical_name", "only-canonical"}},
          {{"name", "nova-3"}, {"streaming", false}}}},
        {"models",
         {{{"id", "stt-rt"}, {"transcription_mode", "REAL_TIME"}, {"languages", {{{"code", "EN"}}, {{"code", "zh"}}}}},
          {{"id", "stt-async"}, {"transcription_mode", "async"}, {"active", false}},
          {{"id", "stt-hybrid"}, {"transcription_mode", "hybrid"}}}}});
  const auto deepgram = run(service()->fetchASRModelCatalog(ASREngine::deepgram, std::nullopt));
  ASSERT_EQ(deepgram.size(), 2u);
  EXPECT_EQ(deepgram[0].id, "nova-3");
  EXPECT_EQ(deepgram[0].providerDisplayName, "Nova 3");
  EXPECT_EQ(deepgram[0].capabilityDeclaration->supportsStreaming, true);
  EXPECT_EQ(deepgram[0].capabilityDeclaration->supportedLanguageCodes, (std::set<std::string>{"en", "zh"}));
  EXPECT_EQ(deepgram[1].id, "only-canonical");
  EXPECT_FALSE(requestsTo("/v1/models").back().header("Authorization").has_value());

  const auto soniox = run(service()->fetchASRModelCatalog(ASREngine::soniox, "k"));
  ASSERT_EQ(soniox.size(), 3u);
  EXPECT_EQ(soniox[0].capabilityDeclaration->supportsStreaming, true);
  EXPECT_EQ(soniox[0].capabilityDeclaration->supportsBatch, false);
  EXPECT_EQ(soniox[0].capabilityDeclaration->supportedLanguageCodes, (std::set<std::string>{"en", "zh"}));
  EXPECT_EQ(soniox[1].capabilityDeclaration->supportsBatch, true);
  EXPECT_TRUE(soniox[1].isDeprecated);
  EXPECT_EQ(soniox[2].capabilityDeclaration->supportsStreaming, std::nullopt);
  EXPECT_EQ(failureOf([&] { run(service()->fetchASRModelCatalog(ASREngine::soniox, std::nullopt)); }), "other: 缺少 API Key");

  server_.onHttp("GET", "/v1/models", [](const FakeRequest&) {
    return FakeReply::json(200, json::array({{{"model_id", "eleven_tts"}}, {{"model_id", "scribe_v1"}, {"supports_batch", "Yes"}}}));
  });
  const auto eleven = run(service()->fetchASRModelCatalog(ASREngine::elevenLabs, "k"));
  ASSERT_EQ(eleven.size(), 1u);
  EXPECT_EQ(eleven[0].capabilityDeclaration->supportsBatch, true);
  EXPECT_EQ(requestsTo("/v1/models").back().header("xi-api-key"), "k");

  list("GET", "/openai/v1/models", {{"data", {{{"id", "whisper-large-v3-turbo"}}, {{"id", "Distil-Whisper"}}, {{"id", "llama"}}}}});
  const auto groq = run(service()->fetchASRModelCatalog(ASREngine::groq, "k"));
  ASSERT_EQ(groq.size(), 2u);
  EXPECT_EQ(groq[0].capabilityDeclaration, std::nullopt);
  EXPECT_TRUE(run(service()->fetchASRModelCatalog(ASREngine::appleSpeech, std::nullopt)).empty());
}

}  // namespace
}  // namespace parlix::test
