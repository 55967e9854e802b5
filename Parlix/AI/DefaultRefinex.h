// The runner of every language-model provider reached over HTTP: OpenAI-compatible
// services, Anthropic, Ollama and the maker's own cloud.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Parlix/AI/AIProviderRunning.h"
#include "Parlix/Cloud/ParlixCloudClock.h"
#include "Platform/Net/HttpClient.h"
#include "Shared/Cloud/RequestSigner.h"

namespace parlix {

class AIModelSpeedMeasurements;
class StreamedReply;

// How a cloud runner is put together; every empty member takes the app's default.
struct DefaultRefinexOptions {
  // The own cloud's key and this device's signer.
  struct ParlixCloudAuth {
    std::string key;
    std::shared_ptr<RequestSigner> signer;
  };
  using AuthFunction = std::function<awaitable<std::optional<ParlixCloudAuth>>()>;
  // Given the key the cloud rejected: the key to use instead, or none.
  using ResignFunction = std::function<awaitable<std::optional<std::string>>(std::string rejectedKey)>;

  AuthFunction parlixCloudAuth;       // empty: the own-cloud account's credential
  ResignFunction parlixCloudResign;   // empty: the own-cloud account's renewal
  ParlixCloudClock* clock = nullptr;  // nullptr: the shared clock
  // Where speed samples go, on the main thread; nullptr: the shared store.
  AIModelSpeedMeasurements* measurements = nullptr;
};

// Safe to call concurrently from any thread: runs keep their state to themselves, and
// the one shared map (prewarmed origins) sits behind a lock. Draft callbacks are awaited
// one at a time, in order, before the stream is read on.
class DefaultRefinex final : public AIProviderRunning, public std::enable_shared_from_this<DefaultRefinex> {
 public:
  using ParlixCloudAuth = DefaultRefinexOptions::ParlixCloudAuth;
  using AuthFunction = DefaultRefinexOptions::AuthFunction;
  using ResignFunction = DefaultRefinexOptions::ResignFunction;
  using Options = DefaultRefinexOptions;

  // The app's runner over the shared HTTP client.
  static std::shared_ptr<DefaultRefinex> shared();
  static std::shared_ptr<DefaultRefinex> create(asio::any_io_executor executor,
                                                std::shared_ptr<platform::HttpClient> http, Options options = {});

  // Drafts for the OpenAI-compatible providers, Cloudflare, custom endpoints and Ollama.
  AIProviderRunCapabilities capabilities(AIProvider provider) const override;
  // Empty text: "empty_input" at once. Streams only with a draft callback and a provider
  // that can; logs one timing line; records speed samples of completed runs.
  awaitable<RefinexOutput> run(AIProviderRunRequest request, AIDraftHandler onDraft) override;
  using AIProviderRunning::run;
  // One GET per origin per 30 seconds, 1.5 seconds at most; never fails.
  awaitable<void> prewarmConnection(std::string url) override;

  // "<scheme>://<host>:<port>" with the scheme's default port; nullopt without a host.
  static std::optional<std::string> originKey(const std::string& url);

  struct Private {};
  DefaultRefinex(Private, asio::any_io_executor executor, std::shared_ptr<platform::HttpClient> http, Options options);

 private:
  awaitable<RefinexOutput> dispatch(const AIProviderRunRequest& request, AIDraftHandler onDraft);
  awaitable<RefinexOutput> sendChatCompletion(const AIProviderRunRequest& request, const std::string& endpoint);
  awaitable<RefinexOutput> streamChatCompletion(const AIProviderRunRequest& request, const std::string& endpoint,
                                                AIDraftHandler onDraft);
  awaitable<RefinexOutput> sendAnthropicMessages(const AIProviderRunRequest& request, const std::string& endpoint);
  awaitable<RefinexOutput> sendOllamaChat(const AIProviderRunRequest& request, const std::string& endpoint);
  awaitable<RefinexOutput> streamOllamaChat(const AIProviderRunRequest& request, const std::string& endpoint,
                                            AIDraftHandler onDraft);

  // How the shared stream loop reads one streamed reply.
  struct StreamPlan {
    bool ndjson = false;  // Ollama's JSON lines, else server-sent events
    bool selfCheck = false;
    int64_t firstTokenTimeoutMs = 1000;
    std::chrono::steady_clock::time_point start;
  };
  awaitable<RefinexOutput> readStream(const AIProviderRunRequest& request, std::shared_ptr<StreamedReply> reply,
                                      const StreamPlan& plan, AIDraftHandler onDraft);

  // Own cloud.
  awaitable<void> signParlixCloudRequest(platform::HttpRequest& request, const std::string& key,
                                         const std::shared_ptr<RequestSigner>& signer);
  awaitable<platform::HttpResponse> sendParlixCloudRequest(platform::HttpRequest request, std::string key,
                                                           std::shared_ptr<RequestSigner> signer);

  awaitable<void> recordSpeed(const AIProviderRunRequest& request, const RefinexOutput& output, double seconds);

  asio::any_io_executor executor_;
  std::shared_ptr<platform::HttpClient> http_;
  Options options_;
  std::mutex prewarmMutex_;
  std::map<std::string, std::chrono::steady_clock::time_point> connectionPrewarmedAt_;
};

}  // namespace parlix
