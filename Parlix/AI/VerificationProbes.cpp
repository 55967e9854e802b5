// The small requests that check a model or a key: one-token probes, the concurrent
// probing of a custom endpoint's roots, and the Cloudflare and NVIDIA key checks.
#include <algorithm>
#include <variant>

#include <nlohmann/json.hpp>

#include "Parlix/AI/AIProviderError.h"
#include "Parlix/AI/DefaultAIProviderService.h"
#include "Parlix/AI/ProviderBaseURLs.h"
#include "Parlix/AI/ProviderEndpoints.h"
#include "Platform/Net/Url.h"
#include "Shared/Foundation/OnceBox.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

using Result = AIModelVerificationResult;
using Outcome = DefaultAIProviderService::EndpointProbeOutcome;
using nlohmann::json;

const nlohmann::json& probeMessages() {
  static const nlohmann::json messages = nlohmann::json::array({{{"role", "user"}, {"content", "hi"}}});
  return messages;
}

std::optional<std::string> errorMessage(const std::string& body) {
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  if (const auto error = json.find("error"); error != json.end() && error->is_object()) {
    if (const auto m = error->find("message"); m != error->end() && m->is_string()) return m->get<std::string>();
  }
  if (const auto m = json.find("message"); m != json.end() && m->is_string()) return m->get<std::string>();
  return std::nullopt;
}

Result modelCheckResult(const platform::HttpResponse& response) {
  const int status = response.status();
  if (status >= 200 && status <= 299) return Result::valid();
  switch (status) {
    case 401: return Result::invalid("API Key 无效");
    case 402: return Result::invalid("账户余额/配额不足");
    case 403: {
      std::string message = "HTTP 403";
      if (auto text = errorMessage(response.body)) message += "（" + *text + "）";
      return Result::invalid(message, AIEnhancementFailureCode::incompatible);
    }
    case 404: return Result::invalid("模型在该供应商不存在");
    case 429: return Result::invalid(errorMessage(response.body).value_or("限流中"));
    default: return Result::invalid(errorMessage(response.body).value_or("HTTP " + std::to_string(status)));
  }
}

AIKeyVerificationResult keyCheckResult(int status, std::optional<std::vector<std::string>> models,
                                       std::optional<std::string> resolvedBaseURL) {
  if (status >= 200 && status <= 299) return AIKeyVerificationResult::valid(std::move(models), std::nullopt, std::move(resolvedBaseURL));
  switch (status) {
    case 401: return AIKeyVerificationResult::invalid("API Key 无效");
    case 402: return AIKeyVerificationResult::invalid("账户余额/配额不足");
    case 403: return AIKeyVerificationResult::invalid("API Key 权限不足");
    case 429: return AIKeyVerificationResult::invalid("请求被限流，暂时无法验证 API Key");
    default: return AIKeyVerificationResult::invalid("连接验证失败：HTTP " + std::to_string(status));
  }
}

std::string networkMessage(const std::exception& error) { return std::string("网络错误：") + error.what(); }

// POSTs one probe; a transport failure or a reply that is not HTTP is already the answer.
awaitable<std::variant<platform::HttpResponse, Result>> postProbe(platform::HttpClient& http, std::string url,
                                                                  platform::HttpHeaders headers, json body,
                                                                  std::chrono::seconds timeout) {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.idleTimeout = timeout;
  request.headers = std::move(headers);
  request.headers.set("Content-Type", "application/json");
  request.body = body.dump();
  std::optional<platform::HttpResponse> response;
  try {
    response = co_await http.send(std::move(request));
  } catch (const platform::NetError& error) {
    co_return Result::invalid(networkMessage(error));
  }
  if (response->status() <= 0) co_return Result::invalid("无效响应");
  co_return std::move(*response);
}

// The outcome of the catalogue behind a Cloudflare or NVIDIA key check.
template <class Fetch>
awaitable<std::variant<std::vector<AIModelCatalogEntry>, AIKeyVerificationResult>> catalogOrAnswer(Fetch fetch) {
  std::exception_ptr failure;
  std::vector<AIModelCatalogEntry> entries;
  try {
    entries = co_await fetch();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return entries;
  try {
    std::rethrow_exception(failure);
  } catch (const AIProviderError& error) {
    if (error.errorCase() == AIProviderError::Case::httpError) {
      co_return keyCheckResult(static_cast<int>(error.statusCode()), std::nullopt, std::nullopt);
    }
    co_return AIKeyVerificationResult::invalid(error.what());
  } catch (const std::exception& error) {
    co_return AIKeyVerificationResult::invalid(networkMessage(error));
  }
}

}  // namespace

awaitable<AIModelVerificationResult> DefaultAIProviderService::probeAnthropicModel(std::string model,
                                                                                   std::string apiKey) {
  std::string url = ProviderEndpoints::apiHost(AIProvider::anthropic) + "/v1/messages";
  platform::HttpHeaders headers{{"x-api-key", apiKey}, {"anthropic-version", "2023-06-01"}};
  json body{{"model", model}, {"max_tokens", 1}, {"messages", probeMessages()}};
  auto reply = co_await postProbe(*http_, std::move(url), std::move(headers), std::move(body), std::chrono::seconds(10));
  if (auto* answer = std::get_if<Result>(&reply)) co_return std::move(*answer);
  co_return modelCheckResult(std::get<platform::HttpResponse>(reply));
}

awaitable<AIModelVerificationResult> DefaultAIProviderService::probeOllamaModel(std::string model,
                                                                                std::optional<std::string> baseURL) {
  std::string base = baseURL ? std::string(UnicodeText::trimmingWhitespaceAndNewlines(*baseURL)) : "";
  if (base.empty()) base = "http://localhost:11434";
  if (base.find("/api/chat") == std::string::npos) base += base.ends_with('/') ? "api/chat" : "/api/chat";
  if (!platform::Url::parse(base)) co_return Result::invalid("无效的 API 端点");
  json body{{"model", model}, {"messages", probeMessages()}, {"stream", false}};
  auto reply = co_await postProbe(*http_, std::move(base), platform::HttpHeaders(), std::move(body), std::chrono::seconds(8));
  if (auto* answer = std::get_if<Result>(&reply)) co_return std::move(*answer);
  const auto& response = std::get<platform::HttpResponse>(reply);
  const int status = response.status();
  if (status == 429) co_return Result::invalid(errorMessage(response.body).value_or("限流中"));
  if (status < 200 || status > 299) {
    co_return Result::invalid(errorMessage(response.body).value_or("HTTP " + std::to_string(status)));
  }
  co_return Result::valid();
}

awaitable<AIModelVerificationResult> DefaultAIProviderService::probeChatCompletion(std::string model,
                                                                                   std::string apiKey,
                                                                                   std::string url) {
  if (!ProviderEndpoints::isAllowedForKey(url)) {
    co_return Result::invalid(std::string(ProviderEndpoints::kInsecureEndpointMessage));
  }
  platform::HttpHeaders headers{{"Authorization", "Bearer " + apiKey}};
  json request{{"model", model}, {"messages", probeMessages()}, {"max_tokens", 1}};
  auto reply = co_await postProbe(*http_, std::move(url), std::move(headers), std::move(request), std::chrono::seconds(10));
  if (auto* answer = std::get_if<Result>(&reply)) co_return std::move(*answer);
  const auto* response = &std::get<platform::HttpResponse>(reply);
  const int status = response->status();
  if (status < 200 || status > 299) co_return modelCheckResult(*response);
  const auto body = nlohmann::json::parse(response->body, nullptr, false);
  const auto choices = body.is_object() ? body.find("choices") : body.end();
  if (body.is_object() && choices != body.end() && choices->is_array()) co_return modelCheckResult(*response);
  co_return Result::invalid("端点响应不是 OpenAI 兼容格式");
}

awaitable<DefaultAIProviderService::EndpointProbe> DefaultAIProviderService::probeEndpoint(int rank, std::string root,
                                                                                           std::string apiKey) {
  EndpointProbe probe{rank, root, {}};
  platform::HttpRequest request;
  request.url = root + "/models";
  request.idleTimeout = std::chrono::seconds(10);
  request.headers = {{"Authorization", "Bearer " + apiKey}};
  std::optional<platform::HttpResponse> response;
  try {
    response = co_await http_->send(std::move(request));
  } catch (const platform::NetError& error) {
    probe.outcome = {Outcome::Kind::transport, {}, 0, error.what()};
    co_return probe;
  }
  const int status = response->status();
  if (status <= 0 || (status >= 300 && status <= 399)) {
    // Redirects are never followed, so a key never reaches another place; a redirected
    // list is no catalogue.
    probe.outcome = {Outcome::Kind::invalidResponse, {}, 0, {}};
  } else if (status < 200 || status > 299) {
    probe.outcome = {Outcome::Kind::http, {}, status, {}};
  } else if (auto entries = parseOpenAICompatibleCatalog(response->body)) {
    probe.outcome = {Outcome::Kind::success, std::move(*entries), 0, {}};
  } else {
    probe.outcome = {Outcome::Kind::invalidResponse, {}, 0, {}};
  }
  co_return probe;
}

awaitable<std::vector<DefaultAIProviderService::EndpointProbe>> DefaultAIProviderService::probeEndpoints(
    std::vector<std::string> roots, std::string apiKey) {
  // Every candidate at once; the decision looks at them in rank order.
  struct Collector {
    std::mutex mutex;
    std::vector<EndpointProbe> probes;
    std::size_t left = 0;
    std::shared_ptr<OnceBox<void>> done = std::make_shared<OnceBox<void>>();
  };
  auto collector = std::make_shared<Collector>();
  collector->left = roots.size();
  if (roots.empty()) co_return std::vector<EndpointProbe>{};
  auto self = shared_from_this();
  for (std::size_t rank = 0; rank < roots.size(); ++rank) {
    asio::co_spawn(executor_, self->probeEndpoint(static_cast<int>(rank), roots[rank], apiKey),
                   [collector](std::exception_ptr error, EndpointProbe probe) {
                     std::lock_guard lock(collector->mutex);
                     if (!error) collector->probes.push_back(std::move(probe));
                     if (--collector->left == 0) collector->done->resume();
                   });
  }
  co_await collector->done->wait();
  std::vector<EndpointProbe> probes;
  {
    std::lock_guard lock(collector->mutex);
    probes = std::move(collector->probes);
  }
  std::sort(probes.begin(), probes.end(), [](const auto& a, const auto& b) { return a.rank < b.rank; });
  co_return probes;
}

awaitable<AIKeyVerificationResult> DefaultAIProviderService::verifyCustomEndpointKey(std::string apiKey,
                                                                                     std::optional<std::string> baseURL) {
  auto roots = ProviderBaseURLs::candidateRoots(baseURL);
  if (roots.empty()) co_return AIKeyVerificationResult::invalid("无效的 URL");
  // The key goes only to places it may go: over TLS, or to this machine.
  std::erase_if(roots, [](const std::string& root) { return !ProviderEndpoints::isAllowedForKey(root); });
  if (roots.empty()) co_return AIKeyVerificationResult::invalid(std::string(ProviderEndpoints::kInsecureEndpointMessage));
  const auto probes = co_await probeEndpoints(std::move(roots), std::move(apiKey));
  auto any = [&](Outcome::Kind kind, int status = 0) {
    return std::find_if(probes.begin(), probes.end(), [&](const EndpointProbe& p) {
             return p.outcome.kind == kind && (status == 0 || p.outcome.statusCode == status);
           }) != probes.end();
  };
  for (const auto& probe : probes) {
    if (probe.outcome.kind != Outcome::Kind::success) continue;
    auto ids = usableModelIDs(probe.outcome.entries);
    std::optional<std::string> message;
    if (ids.empty()) message = "API Key 有效，但未返回可用文本模型";
    co_return AIKeyVerificationResult::valid(std::move(ids), std::move(message), probe.root);
  }
  if (any(Outcome::Kind::http, 429)) co_return AIKeyVerificationResult::invalid("端点被限流，暂时无法确认 URL 与 API Key");
  if (any(Outcome::Kind::http, 401)) co_return AIKeyVerificationResult::invalid("API Key 无效");
  if (any(Outcome::Kind::http, 403)) co_return AIKeyVerificationResult::invalid("API Key 权限不足");
  if (any(Outcome::Kind::http, 402)) co_return AIKeyVerificationResult::invalid("账户余额/配额不足");
  for (const auto& probe : probes) {
    if (probe.outcome.kind == Outcome::Kind::transport) {
      co_return AIKeyVerificationResult::invalid("网络错误：" + probe.outcome.description);
    }
  }
  if (any(Outcome::Kind::invalidResponse)) co_return AIKeyVerificationResult::invalid("端点响应不是 OpenAI 兼容模型目录");
  co_return AIKeyVerificationResult::invalid("未找到可用的 OpenAI 兼容端点");
}

awaitable<AIKeyVerificationResult> DefaultAIProviderService::verifyCloudflareKey(std::string apiKey,
                                                                                 std::optional<std::string> baseURL) {
  auto root = ProviderBaseURLs::cloudflareAccountRoot(baseURL);
  if (!root) co_return AIKeyVerificationResult::invalid("无效的 URL");
  auto self = shared_from_this();
  auto fetch = [self, apiKey, root = *root]() { return self->fetchCloudflareModelPages(apiKey, root); };
  auto outcome = co_await catalogOrAnswer(std::move(fetch));
  if (auto* answer = std::get_if<AIKeyVerificationResult>(&outcome)) co_return std::move(*answer);
  auto ids = usableModelIDs(std::get<0>(outcome));
  std::optional<std::string> message;
  if (ids.empty()) message = "API Key 有效，但未返回可用文本模型";
  co_return AIKeyVerificationResult::valid(std::move(ids), std::move(message), *root);
}

awaitable<AIKeyVerificationResult> DefaultAIProviderService::verifyNVIDIAKey(std::string apiKey) {
  auto self = shared_from_this();
  auto fetch = [self, apiKey]() { return self->fetchModelCatalog(AIProvider::nvidia, apiKey, std::nullopt); };
  auto outcome = co_await catalogOrAnswer(std::move(fetch));
  if (auto* answer = std::get_if<AIKeyVerificationResult>(&outcome)) co_return std::move(*answer);
  auto ids = usableModelIDs(std::get<0>(outcome));
  if (ids.empty()) co_return AIKeyVerificationResult::invalid("此服务暂未返回可用文本模型");
  const std::string preferred = "meta/llama-3.1-8b-instruct";
  const std::string model = std::find(ids.begin(), ids.end(), preferred) != ids.end() ? preferred : ids.front();
  std::string url = ProviderEndpoints::apiHost(AIProvider::nvidia) + "/v1/chat/completions";
  const auto probe = co_await probeChatCompletion(model, apiKey, std::move(url));
  if (probe.isVerified) co_return AIKeyVerificationResult::valid(std::move(ids), probe.message);
  co_return AIKeyVerificationResult::invalid(probe.message.value_or("验证失败"));
}

}  // namespace parlix
