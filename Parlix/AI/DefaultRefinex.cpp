// The cloud runner: dispatch by provider, timing, speed samples and connection prewarm.
#include "Parlix/AI/DefaultRefinex.h"

#include <fmt/format.h>

#include "Parlix/AI/AIModelSpeedMeasurements.h"
#include "Parlix/AI/AIProviderError.h"
#include "Parlix/AI/AIProviderNetwork.h"
#include "Parlix/AI/OpenAIChatRequest.h"
#include "Parlix/AI/ParlixCloudAccount.h"
#include "Parlix/AI/ProviderEndpoints.h"
#include "Platform/Net/Url.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/MainActor.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

using Clock = std::chrono::steady_clock;

bool isDraftCapable(AIProvider provider) {
  switch (provider) {
    case AIProvider::openAI:
    case AIProvider::openRouter:
    case AIProvider::groq:
    case AIProvider::cerebras:
    case AIProvider::xAI:
    case AIProvider::gemini:
    case AIProvider::deepSeek:
    case AIProvider::cloudflare:
    case AIProvider::nvidia:
    case AIProvider::ollama:
    case AIProvider::customOpenAI: return true;
    default: return false;
  }
}

int64_t elapsedMs(Clock::time_point since) {
  return std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// The first draft's time of one run, set once by the draft wrapper.
struct FirstDraft {
  std::mutex mutex;
  std::optional<int64_t> ms;
};

std::string ollamaChatEndpoint(const std::string& base) {
  // The provider's default is already the chat endpoint; a root gets "api/chat".
  if (base.find("/api/chat") != std::string::npos) return base;
  return base + (base.ends_with('/') ? "" : "/") + "api/chat";
}

awaitable<bool> isCancelled() {
  const auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

std::shared_ptr<DefaultRefinex> DefaultRefinex::shared() {
  static const auto runner = create(AIProviderNetwork::executor(), AIProviderNetwork::httpClient());
  return runner;
}

std::shared_ptr<DefaultRefinex> DefaultRefinex::create(asio::any_io_executor executor,
                                                       std::shared_ptr<platform::HttpClient> http, Options options) {
  return std::make_shared<DefaultRefinex>(Private{}, std::move(executor), std::move(http), std::move(options));
}

DefaultRefinex::DefaultRefinex(Private, asio::any_io_executor executor, std::shared_ptr<platform::HttpClient> http,
                               Options options)
    : executor_(std::move(executor)), http_(std::move(http)), options_(std::move(options)) {
  if (!options_.parlixCloudAuth) {
    options_.parlixCloudAuth = []() -> awaitable<std::optional<ParlixCloudAuth>> {
      co_return co_await onMain(ParlixCloudAccount::shared().runAuthorization());
    };
  }
  if (!options_.parlixCloudResign) {
    options_.parlixCloudResign = [](std::string rejectedKey) -> awaitable<std::optional<std::string>> {
      co_return co_await onMain(ParlixCloudAccount::shared().resign(std::move(rejectedKey)));
    };
  }
  if (!options_.clock) options_.clock = &ParlixCloudClock::shared();
}

AIProviderRunCapabilities DefaultRefinex::capabilities(AIProvider provider) const {
  return isDraftCapable(provider) ? AIProviderRunCapabilities::draftStreaming() : AIProviderRunCapabilities::finalOnly();
}

awaitable<RefinexOutput> DefaultRefinex::run(AIProviderRunRequest request, AIDraftHandler onDraft) {
  if (request.text.empty()) co_return RefinexOutput{request.text, request.text, "empty_input", {}, {}};
  const auto started = Clock::now();
  auto firstDraft = std::make_shared<FirstDraft>();
  AIDraftHandler wrapped;
  if (onDraft && isDraftCapable(request.provider)) {
    wrapped = [firstDraft, started, onDraft = std::move(onDraft)](std::string draft) -> awaitable<void> {
      {
        std::lock_guard lock(firstDraft->mutex);
        if (!firstDraft->ms) firstDraft->ms = elapsedMs(started);
      }
      co_await onDraft(std::move(draft));
    };
  }
  auto timing = [&](const char* outcome, std::optional<std::size_t> outputChars) {
    std::optional<int64_t> draftMs;
    {
      std::lock_guard lock(firstDraft->mutex);
      draftMs = firstDraft->ms;
    }
    AppLogger::app().info(fmt::format(
        "[AI-ENH] enhancement_timing provider={} model={} systemChars={} userChars={} outputChars={} firstDraftMs={} "
        "totalMs={} outcome={}",
        AIProviders::rawValue(request.provider), request.model,
        UnicodeText::characterCount(request.promptMessages.system),
        UnicodeText::characterCount(request.promptMessages.user),
        outputChars ? std::to_string(*outputChars) : "none", draftMs ? std::to_string(*draftMs) : "none",
        elapsedMs(started), outcome));
  };
  std::optional<RefinexOutput> output;
  try {
    output = co_await dispatch(request, std::move(wrapped));
  } catch (...) {
    timing("failed", std::nullopt);
    throw;
  }
  timing("completed", UnicodeText::characterCount(output->text));
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  if (!(co_await isCancelled()) && !UnicodeText::trimmingWhitespaceAndNewlines(output->text).empty()) {
    co_await recordSpeed(request, *output, seconds);
  }
  co_return std::move(*output);
}

awaitable<void> DefaultRefinex::recordSpeed(const AIProviderRunRequest& request, const RefinexOutput& output,
                                            double seconds) {
  const std::string key = AIModelSpeedMeasurements::measurementKey(
      request.provider, request.model, request.baseURL, request.promptMessages.reasoningEffort, std::nullopt,
      request.promptMessages.inputAudioWAV.has_value());
  const bool recordsResponse = request.provider != AIProvider::ollama && request.provider != AIProvider::localMLX &&
                               request.outputMode == AIProviderRunRequest::OutputMode::enhancement;
  auto* store = options_.measurements;
  const auto speed = output.decodeTokensPerSecond;
  auto record = [store, key, recordsResponse, seconds, speed]() -> awaitable<void> {
    auto& measurements = store ? *store : AIModelSpeedMeasurements::shared();
    if (recordsResponse) measurements.recordResponseSeconds(seconds, key);
    measurements.recordDecodeSpeed(speed, key);
    co_return;
  };
  co_await onMain(record());
}

awaitable<RefinexOutput> DefaultRefinex::dispatch(const AIProviderRunRequest& request, AIDraftHandler onDraft) {
  const std::string base = request.baseURL && !request.baseURL->empty()
                               ? *request.baseURL
                               : ProviderEndpoints::defaultBaseURL(request.provider);
  const bool streams = static_cast<bool>(onDraft);
  switch (request.provider) {
    case AIProvider::openAI:
    case AIProvider::openRouter:
    case AIProvider::groq:
    case AIProvider::cerebras:
    case AIProvider::xAI:
    case AIProvider::gemini:
    case AIProvider::deepSeek:
    case AIProvider::nvidia:
      if (streams) co_return co_await streamChatCompletion(request, base, std::move(onDraft));
      co_return co_await sendChatCompletion(request, base);
    case AIProvider::cloudflare:
    case AIProvider::customOpenAI: {
      const std::string endpoint = OpenAIChatRequest::chatCompletionsURL(request);
      if (streams) co_return co_await streamChatCompletion(request, endpoint, std::move(onDraft));
      co_return co_await sendChatCompletion(request, endpoint);
    }
    case AIProvider::anthropic: co_return co_await sendAnthropicMessages(request, base);
    case AIProvider::ollama: {
      const std::string endpoint = ollamaChatEndpoint(base);
      if (streams) co_return co_await streamOllamaChat(request, endpoint, std::move(onDraft));
      co_return co_await sendOllamaChat(request, endpoint);
    }
    case AIProvider::parlixCloud:
      co_return co_await sendChatCompletion(request, ProviderEndpoints::defaultBaseURL(AIProvider::parlixCloud));
    case AIProvider::localMLX:
    case AIProvider::grokSubscription:
    case AIProvider::codexSubscription: break;
  }
  throw AIProviderError::unsupportedProvider(request.provider);
}

std::optional<std::string> DefaultRefinex::originKey(const std::string& url) {
  const auto parsed = platform::Url::parse(url);
  if (!parsed) return std::nullopt;
  const auto schemeEnd = url.find("://");
  const std::string scheme = url.substr(0, schemeEnd);
  const uint16_t port = parsed->port().value_or(scheme == "http" ? 80 : 443);
  return scheme + "://" + parsed->host() + ":" + std::to_string(port);
}

awaitable<void> DefaultRefinex::prewarmConnection(std::string url) {
  const auto parsed = platform::Url::parse(url);
  const auto key = originKey(url);
  if (!parsed || !key) co_return;
  {
    std::lock_guard lock(prewarmMutex_);
    const auto it = connectionPrewarmedAt_.find(*key);
    const auto now = Clock::now();
    if (it != connectionPrewarmedAt_.end() && now - it->second < std::chrono::seconds(30)) co_return;
    // Taken before sending, so that prewarms racing for one origin send one request.
    connectionPrewarmedAt_[*key] = now;
  }
  platform::HttpRequest request;
  request.url = url;
  request.headers.set("Accept", "application/json");
  request.idleTimeout = std::chrono::milliseconds(1500);
  request.totalTimeout = std::chrono::milliseconds(1500);
  const auto cloud = platform::Url::parse(ProviderEndpoints::parlixCloudBaseURL());
  if (cloud && cloud->host() == parsed->host()) request.headers.set("User-Agent", ParlixCloudSigning::userAgent());
  const auto sent = Clock::now();
  std::string status;
  try {
    const auto response = co_await http_->send(std::move(request));
    status = std::to_string(response.status() > 0 ? response.status() : -1);
  } catch (const std::exception&) {
    status = "error";  // a failed warm-up only costs the run its head start
  }
  AppLogger::app().info(fmt::format("[AI-ENH] connection_prewarm host={} status={} ms={}", parsed->host(), status,
                                    elapsedMs(sent)));
}

}  // namespace parlix
