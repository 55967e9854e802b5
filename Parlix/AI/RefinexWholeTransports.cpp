// The cloud runner's whole-reply transports: OpenAI-compatible chat (with the own cloud's
// signed sending) and Anthropic messages.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Parlix/AI/AIEnhancementStreamDelta.h"
#include "Parlix/AI/AIModelSpeedMeasurements.h"
#include "Parlix/AI/DefaultRefinex.h"
#include "Parlix/AI/OpenAIChatRequest.h"
#include "Parlix/AI/ProviderEndpoints.h"
#include "Parlix/AI/ProviderHttpFailures.h"
#include "Parlix/AI/RefinexRunOutput.h"
#include "Platform/Net/Url.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

using OutputMode = AIProviderRunRequest::OutputMode;

// The endpoint as a request target; a key may travel only over TLS or to this machine.
std::string checkedEndpoint(const std::string& endpoint, bool carriesKey) {
  if (!platform::Url::parse(endpoint)) {
    throw SharedError::aiEnhancementFailed("无效的 API URL: " + ProviderEndpoints::redactedURL(endpoint));
  }
  if (carriesKey && !ProviderEndpoints::isAllowedForKey(endpoint)) {
    throw SharedError::aiEnhancementFailed(std::string(ProviderEndpoints::kInsecureEndpointMessage));
  }
  return endpoint;
}

std::string requiredKey(const std::optional<std::string>& key) {
  if (!key || key->empty()) throw SharedError::aiEnhancementFailed("缺少 API Key");
  return *key;
}

std::chrono::milliseconds requestTimeout(int64_t timeoutMs) {
  return std::chrono::milliseconds(std::max<int64_t>(1, timeoutMs));
}

std::optional<std::string> lowerTrimmedString(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return UnicodeText::lowercased(UnicodeText::trimmingWhitespaceAndNewlines(it->get_ref<const std::string&>()));
}

}  // namespace

awaitable<RefinexOutput> DefaultRefinex::sendChatCompletion(const AIProviderRunRequest& request,
                                                            const std::string& endpoint) {
  const bool cloud = request.provider == AIProvider::parlixCloud;
  std::string key;
  std::shared_ptr<RequestSigner> signer;
  if (cloud) {
    auto auth = co_await options_.parlixCloudAuth();
    if (!auth || auth->key.empty()) throw SharedError::aiEnhancementFailed("缺少 API Key");
    key = std::move(auth->key);
    signer = std::move(auth->signer);
  } else {
    key = requiredKey(request.apiKey);
  }
  platform::HttpRequest http;
  http.method = "POST";
  http.url = checkedEndpoint(endpoint, true);
  http.idleTimeout = std::chrono::seconds(60);
  OpenAIChatRequest::applyChatHeaders(http.headers, request.provider, key);
  if (cloud && request.parlixCloudPurpose) {
    http.headers.set(std::string(ParlixCloudPurposes::headerField),
                     std::string(ParlixCloudPurposes::rawValue(*request.parlixCloudPurpose)));
  }
  nlohmann::json body = OpenAIChatRequest::body(request, false);
  http.body = body.dump();

  auto send = [&](platform::HttpRequest outgoing) -> awaitable<platform::HttpResponse> {
    if (!cloud) co_return co_await http_->send(std::move(outgoing));
    co_await signParlixCloudRequest(outgoing, key, signer);
    co_return co_await sendParlixCloudRequest(std::move(outgoing), key, signer);
  };
  auto response = co_await send(http);
  const auto traits = OpenAIChatRequest::traits(request.provider, request.model);
  if (request.outputMode == OutputMode::enhancement && traits.supportsResponseFormat &&
      OpenAIChatRequest::shouldRetryWithoutResponseFormat(
          response.status(), UnicodeText::isValidUtf8(response.body) ? response.body : std::string())) {
    body.erase("response_format");
    http.body = body.dump();
    response = co_await send(http);
  }
  ProviderHttpFailures::checkReplyStatus(response.head, response.body, request.provider, request.model, key);
  if (request.provider == AIProvider::openRouter) {
    const auto reply = nlohmann::json::parse(response.body, nullptr, false);
    OpenRouterLogFields fields = reply.is_object() ? AIEnhancementStreamParsing::openRouterLogFields(reply)
                                                   : OpenRouterLogFields{};
    for (auto& [name, value] : AIEnhancementStreamParsing::openRouterHeaderFields(response.head, request.provider)) {
      fields.emplace(name, value);
    }
    AIEnhancementStreamParsing::logOpenRouterMetadata(fields, request.provider);
  }
  co_return OpenAIChatRequest::parseChatCompletionReply(response.body, request.text, request.model,
                                                        request.outputMode);
}

awaitable<RefinexOutput> DefaultRefinex::sendAnthropicMessages(const AIProviderRunRequest& request,
                                                               const std::string& endpoint) {
  const std::string key = requiredKey(request.apiKey);
  platform::HttpRequest http;
  http.method = "POST";
  http.url = checkedEndpoint(endpoint, true);
  http.idleTimeout = requestTimeout(request.timeoutMs);
  http.headers.set("Content-Type", "application/json");
  http.headers.set("x-api-key", key);
  http.headers.set("anthropic-version", "2023-06-01");
  const auto effort = OpenAIChatRequest::resolvedReasoningEffort(
      request.provider, request.model, request.promptMessages.reasoningEffort,
      OpenAIChatRequest::traits(request.provider, request.model));
  const int64_t bound = request.maxOutputTokens.value_or(std::max<int64_t>(
      2048, OpenAIChatRequest::defaultMaxOutputTokens(static_cast<int64_t>(UnicodeText::characterCount(request.text)),
                                                      request.provider, effort)));
  nlohmann::json body = {{"model", request.model},
                         {"max_tokens", bound},
                         {"system", request.promptMessages.system},
                         {"messages", {{{"role", "user"}, {"content", request.promptMessages.user}}}}};
  if (effort && *effort == "none") body["thinking"] = {{"type", "disabled"}};
  if (effort && *effort != "none") body["output_config"] = {{"effort", *effort}};
  http.body = body.dump();
  const auto response = co_await http_->send(std::move(http));
  ProviderHttpFailures::checkReplyStatus(response.head, response.body, request.provider, request.model, key);
  const auto reply = nlohmann::json::parse(response.body);
  if (!reply.is_object()) throw SharedError::aiEnhancementFailed("无法解析 AI 返回结果");
  const auto stopReason = lowerTrimmedString(reply, "stop_reason");
  if (request.outputMode == OutputMode::completion && stopReason &&
      (*stopReason == "max_tokens" || *stopReason == "tool_use")) {
    AppLogger::app().warning(fmt::format("⚠️ Anthropic 非文本完成: model={}, stop_reason={}", request.model, *stopReason));
    throw SharedError::aiEnhancementFailed("AI 输出未完整生成：stop_reason=" + *stopReason);
  }
  const auto content = reply.find("content");
  if (content == reply.end() || !content->is_array() || content->empty() ||
      !std::all_of(content->begin(), content->end(), [](const auto& block) { return block.is_object(); })) {
    throw SharedError::aiEnhancementFailed("无法解析 AI 返回结果");
  }
  std::string text;
  for (const auto& block : *content) {
    const auto type = block.find("type");
    if (type != block.end() && !(type->is_string() && type->get_ref<const std::string&>() == "text")) continue;
    if (const auto t = block.find("text"); t != block.end() && t->is_string()) text += t->get_ref<const std::string&>();
  }
  co_return makeRunOutput(text, request.text, request.outputMode, std::nullopt, stopReason);
}

}  // namespace parlix
