// The app's client for transcribing a finished recording in one piece with an outside
// provider (Groq, ElevenLabs, Deepgram, OpenRouter, Soniox) over HTTPS with the user's own
// key, and for checking those keys and the ElevenLabs quota.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Parlix/Settings/ASREngine.h"
#include "Parlix/Settings/ASRModelCatalog.h"
#include "Parlix/Speech/CloudTympanError.h"
#include "Platform/Net/HttpClient.h"
#include "Shared/ASR/ASRAdvancedConfig.h"
#include "Shared/Foundation/Asio.h"

namespace parlix {

// The provider hosts. Each is a setting: test builds may point one at a loopback fake
// through its endpoint override (named here); shipped builds use the provider's host.
struct BatchProviderHosts {
  static constexpr std::string_view kGroq = "groq-api";
  static constexpr std::string_view kElevenLabs = "elevenlabs-api";
  static constexpr std::string_view kDeepgram = "deepgram-api";
  static constexpr std::string_view kOpenRouter = "openrouter-api";
  static constexpr std::string_view kSoniox = "soniox-api";
  // The resolved base URL of an engine's HTTP API, without a trailing slash; nullopt for
  // engines this client does not serve.
  static std::optional<std::string> base(ASREngine engine);
};

// The result of a key check: a confirmation text, or an error.
struct CloudTympanVerification {
  bool succeeded = false;
  std::string confirmation;
  std::exception_ptr error;

  static CloudTympanVerification success(std::string text) { return {true, std::move(text), nullptr}; }
  static CloudTympanVerification failure(std::exception_ptr error) { return {false, {}, std::move(error)}; }
};

// What reading the ElevenLabs subscription found.
struct ElevenLabsSubscriptionCheck {
  enum class Outcome { confirmed, failed, unconfirmed };
  Outcome outcome = Outcome::unconfirmed;
  std::string text;          // confirmed: the confirmation; unconfirmed: the reason
  std::exception_ptr error;  // failed
};

// No state of its own: every call keeps what it needs; calls may run concurrently. Each
// caller makes one, with the app's HTTP client and model catalogue. Calls run on the
// caller's executor and end with the caller's cancellation. Provider bodies and keys never
// reach the log or an error text: a body is logged as its length and FNV-1a hash, and an
// error carries at most its length.
class CloudTympan {
 public:
  // Checks an ElevenLabs key by opening a realtime session (default: 5 s limit).
  using RealtimeVerify = std::function<awaitable<void>(std::string apiKey)>;

  CloudTympan(platform::HttpClient& http, ASRModelCatalog& modelCatalog);

  RealtimeVerify elevenLabsRealtimeVerify;
  // How long a Soniox transcription may take to complete after it was created.
  std::chrono::milliseconds sonioxTranscriptionWait{20000};

  // `audioData`: a whole speech-format WAV file. Returns the provider's text; "" only when
  // the Groq silence gate skipped the upload. Throws CloudTympanError, the classifier's
  // SharedError for a refused request (401, 402, 403, 429, a full Soniox storage, ...),
  // the network's NetError, or the cancellation error. `endpoint` is not consulted.
  awaitable<std::string> transcribe(std::vector<uint8_t> audioData, ASREngine engine, std::string apiKey,
                                    std::optional<std::string> model, std::vector<std::string> languages,
                                    std::optional<std::string> endpoint,
                                    std::optional<ASRAdvancedConfig> advancedConfig);

  // Key checks; never throw (cancellation aside). `timeoutSeconds` bounds each request.
  awaitable<CloudTympanVerification> verifyAPIKey(ASREngine engine, std::string apiKey,
                                                  std::optional<std::string> endpoint, double timeoutSeconds);
  // At a dictation's start: only a used-up or nearly used-up quota fails; anything that
  // cannot be read lets the dictation go on.
  awaitable<CloudTympanVerification> checkElevenLabsQuotaAtStartup(std::string apiKey, double timeoutSeconds);
  awaitable<ElevenLabsSubscriptionCheck> checkElevenLabsSubscription(std::string apiKey, double timeoutSeconds);

  // Soniox's asynchronous flow: upload, create, poll (20 s), fetch, then delete both.
  awaitable<std::string> transcribeSonioxBatch(std::vector<uint8_t> audioData, std::string model,
                                               std::vector<std::string> languages, std::string apiKey,
                                               std::optional<ASRAdvancedConfig> advancedConfig);
  // Deletes finished transcriptions and files named "audio.wav" older than 5 minutes;
  // the number deleted. Never throws.
  awaitable<int> purgeSonioxStorage(std::string apiKey);
  // True when the object is gone (deleted now, or already). Never throws.
  awaitable<bool> deleteSonioxResource(std::string kind, std::string id, std::string apiKey);

  // ---- helpers (stateless; any thread)
  // The classifier's SharedError for a failure it recognises, else CloudTympanError of
  // `kind` (requestFailed or httpError) with the status and the classifier's message.
  static std::exception_ptr makeHTTPFailure(ASREngine engine, int64_t statusCode, std::string_view body,
                                            CloudTympanError::Case kind);
  // "body_chars=<n>, body_hash=fnv1a64:<16 hex>".
  static std::string responseBodySummary(std::string_view body);
  // "Bearer <key>", or "Token <key>" for Deepgram.
  static std::string authorizationHeader(ASREngine engine, std::string_view apiKey);
  static std::string extractTranscriptText(std::string_view data);
  static std::string extractDeepgramTranscript(std::string_view data);
  // Removes white space between Han characters, around full-width punctuation and
  // between ASCII digits.
  static std::string normalizeCJKSpacing(std::string_view text);
  // Whether a WAV recording is too short or too quiet to hold speech (the Groq gate);
  // anything unreadable counts as not silent.
  static bool isLikelySilentWAV(std::span<const uint8_t> wav);
  static std::vector<std::string> sanitizeTimestampGranularities(const std::optional<std::vector<std::string>>& values);
  static std::vector<std::string> sanitizeKeyterms(const std::vector<std::string>& terms);
  static std::vector<std::string> normalizeStringList(const std::optional<std::vector<std::string>>& values);
  static bool isRetryableTransportError(const std::exception_ptr& error);
  // The batch path of an engine; nullopt for engines without one (Soniox uses its own).
  static std::optional<std::string> batchPath(ASREngine engine);
  // `url` with every "api_key=<value>" shown as "api_key=REDACTED".
  static std::string redactedURL(std::string_view url);

  // What makeBatchRequest() builds: the request and which parser reads the answer.
  struct BatchRequest {
    platform::HttpRequest request;
    bool deepgramParser = false;
  };
  struct BatchInputs {
    const std::vector<uint8_t>& audio;
    ASREngine engine;
    const std::string& apiKey;
    const std::string& model;
    const std::string& language;
    const std::vector<std::string>& languages;
    const std::optional<ASRAdvancedConfig>& advancedConfig;
    const ASRResolvedModelCapabilities& capabilities;
  };
  // Groq, ElevenLabs and Deepgram. Throws CloudTympanError (unsupportedLanguages,
  // invalidEndpoint).
  static BatchRequest makeBatchRequest(const BatchInputs& inputs);
  // OpenRouter's JSON body.
  static nlohmann::json openRouterBody(const BatchInputs& inputs);

 private:
  awaitable<std::string> defaultBatchModel(ASREngine engine);
  awaitable<std::string> send(BatchRequest batch, ASREngine engine);
  awaitable<std::string> transcribeOpenRouter(const BatchInputs& inputs);
  awaitable<std::string> transcribeSonioxWithRecovery(std::vector<uint8_t> audioData, std::string model,
                                                      std::vector<std::string> languages, std::string apiKey,
                                                      std::optional<ASRAdvancedConfig> advancedConfig);
  awaitable<CloudTympanVerification> verifyElevenLabsKey(std::string apiKey, double timeoutSeconds);

  // Soniox steps.
  awaitable<platform::HttpResponse> sonioxRequest(std::string method, std::string path, std::string apiKey,
                                                  std::string stage, std::optional<std::string> jsonBody,
                                                  std::vector<platform::HttpFormPart> form);
  awaitable<std::string> uploadSonioxFile(const std::vector<uint8_t>& audioData, const std::string& apiKey);
  awaitable<std::string> createSonioxTranscription(const std::string& fileID, const std::string& model,
                                                   const std::vector<std::string>& languages, const std::string& apiKey,
                                                   const std::optional<ASRAdvancedConfig>& advancedConfig);
  awaitable<void> waitForSonioxTranscription(const std::string& id, const std::string& apiKey);
  awaitable<std::string> fetchSonioxTranscript(const std::string& id, const std::string& apiKey);
  awaitable<void> cleanupSonioxResources(std::string fileID, std::optional<std::string> transcriptionID,
                                         std::string apiKey);
  awaitable<int> purgeSonioxResource(std::string kind, std::string apiKey, std::chrono::system_clock::time_point cutoff,
                                     bool transcriptions);

  platform::HttpClient& http_;
  ASRModelCatalog& modelCatalog_;
};

}  // namespace parlix
