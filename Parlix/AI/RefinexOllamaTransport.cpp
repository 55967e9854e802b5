// The cloud runner's transport for Ollama's chat endpoint: one whole reply, or JSON lines
// read by the shared stream loop.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Parlix/AI/AIModelSpeedMeasurements.h"
#include "Parlix/AI/DefaultRefinex.h"
#include "Parlix/AI/ProviderEndpoints.h"
#include "Parlix/AI/ProviderHttpFailures.h"
#include "Parlix/AI/RefinexRunOutput.h"
#include "Parlix/AI/StreamedReply.h"
#include "Platform/Net/Url.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

using OutputMode = AIProviderRunRequest::OutputMode;

// Plain messages and, only when the request bounds it, the token limit; no other option.
std::string ollamaBody(const AIProviderRunRequest& request, bool stream) {
  nlohmann::json body = {{"model", request.model},
                         {"messages",
                          {{{"role", "system"}, {"content", request.promptMessages.system}},
                           {{"role", "user"}, {"content", request.promptMessages.user}}}},
                         {"stream", stream}};
  if (request.maxOutputTokens) body["options"] = {{"num_predict", *request.maxOutputTokens}};
  return body.dump();
}

std::string checkedOllamaEndpoint(const std::string& endpoint) {
  if (!platform::Url::parse(endpoint)) {
    throw SharedError::aiEnhancementFailed("无效的 API URL: " + ProviderEndpoints::redactedURL(endpoint));
  }
  return endpoint;
}

std::optional<std::string> lowerTrimmedString(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return UnicodeText::lowercased(UnicodeText::trimmingWhitespaceAndNewlines(it->get_ref<const std::string&>()));
}

}  // namespace

awaitable<RefinexOutput> DefaultRefinex::sendOllamaChat(const AIProviderRunRequest& request,
                                                        const std::string& endpoint) {
  platform::HttpRequest http;
  http.method = "POST";
  http.url = checkedOllamaEndpoint(endpoint);
  http.idleTimeout = std::chrono::milliseconds(std::max<int64_t>(1, request.timeoutMs));
  http.headers.set("Content-Type", "application/json");
  http.body = ollamaBody(request, false);
  const auto response = co_await http_->send(std::move(http));
  ProviderHttpFailures::checkReplyStatus(response.head, response.body, request.provider, request.model);
  const auto reply = nlohmann::json::parse(response.body);
  if (!reply.is_object()) throw SharedError::aiEnhancementFailed("无法解析 Ollama 返回结果");
  const auto message = reply.find("message");
  auto doneReason = lowerTrimmedString(reply, "done_reason");
  if (!doneReason && message != reply.end()) doneReason = lowerTrimmedString(*message, "done_reason");
  if (request.outputMode == OutputMode::completion && doneReason == "length") {
    AppLogger::app().warning(fmt::format("⚠️ Ollama 输出截断: model={}, done_reason=length", request.model));
    throw SharedError::aiEnhancementFailed("AI 输出未完整生成：done_reason=length");
  }
  if (message == reply.end() || !message->is_object()) throw SharedError::aiEnhancementFailed("无法解析 Ollama 返回结果");
  const auto content = message->find("content");
  if (content == message->end() || !content->is_string()) {
    throw SharedError::aiEnhancementFailed("无法解析 Ollama 返回结果");
  }
  co_return makeRunOutput(content->get<std::string>(), request.text, request.outputMode,
                          AIModelSpeedMeasurements::decodeTokensPerSecond(reply), doneReason);
}

awaitable<RefinexOutput> DefaultRefinex::streamOllamaChat(const AIProviderRunRequest& request,
                                                          const std::string& endpoint, AIDraftHandler onDraft) {
  StreamPlan plan;
  plan.ndjson = true;
  plan.firstTokenTimeoutMs = std::max<int64_t>(request.timeoutMs, 1000);
  platform::HttpRequest http;
  http.method = "POST";
  http.url = checkedOllamaEndpoint(endpoint);
  http.idleTimeout = std::chrono::milliseconds(plan.firstTokenTimeoutMs);
  http.headers.set("Content-Type", "application/json");
  http.body = ollamaBody(request, true);
  plan.start = std::chrono::steady_clock::now();
  AppLogger::app().info(
      fmt::format("[AI-ENH] stream_start provider={} model={} transport=ollama_ndjson firstTokenTimeoutMs={}",
                  AIProviders::displayName(request.provider), request.model, plan.firstTokenTimeoutMs));
  auto reply = StreamedReply::open(*http_, executor_, std::move(http));
  co_return co_await readStream(request, std::move(reply), plan, std::move(onDraft));
}

}  // namespace parlix
