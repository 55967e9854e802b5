// CloudTympan: model resolution and dispatch by provider, sending with one retry on
// transport failures, answer checking, text extraction and the redacted failure forms.
// Requests are built in CloudTympanRequests.cpp, key checks in CloudTympanKeys.cpp,
// Soniox in CloudTympanSoniox.cpp.
#include "Parlix/Speech/CloudTympan.h"

#include <fmt/format.h>

#include <boost/system/system_error.hpp>
#include <chrono>
#include <nlohmann/json.hpp>

#include "Parlix/Speech/Fnv1a.h"
#include "Platform/Net/EndpointPolicy.h"
#include "Shared/CloudASR/ElevenLabsRealtimeVerifier.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/ErrorObject.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/Stream/CloudASRFailureClassifier.h"
#include "Shared/Text/RegexHelpers.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

using Clock = std::chrono::steady_clock;
using platform::NetError;

constexpr double kRealtimeVerifyLimitSeconds = 5;

std::string rawValue(ASREngine engine) { return std::string(ASREngines::rawValue(engine)); }

std::string validUtf8OrEmpty(std::string_view body) {
  return UnicodeText::isValidUtf8(body) ? std::string(body) : std::string();
}

// How a failure looks in the transport log: the error-object form of any error, with the
// network layer's failures in the URL error domain.
struct TransportDetail {
  std::string domain;
  int64_t code = 0;
  std::string description;
  std::string underlying = "nil";
};

TransportDetail transportDetail(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const NetError& e) {
    int64_t code = -1;
    switch (e.code()) {
      case NetError::Code::tlsFailed: code = -1200; break;
      case NetError::Code::timedOut: code = URLErrorCode::timedOut; break;
      case NetError::Code::connectionLost: code = URLErrorCode::networkConnectionLost; break;
      case NetError::Code::cannotConnect: code = URLErrorCode::cannotConnectToHost; break;
      case NetError::Code::cancelled: code = -999; break;
      default: break;
    }
    return {std::string(kURLErrorDomain), code, e.what(), e.underlying().value_or("nil")};
  } catch (const CloudTympanError& e) {
    return {"CloudTympanError", static_cast<int64_t>(e.errorCase()), e.what()};
  } catch (...) {
    const ErrorObject object = toErrorObject(error);
    return {object.domain, object.code, object.localizedDescription};
  }
}

void logTransportFailure(const std::exception_ptr& error, const std::string& label, const std::string& url) {
  const TransportDetail detail = transportDetail(error);
  AppLogger::asr().error(fmt::format(
      "[VAD] ❌ {} TLS/网络错误详情:\n  - domain: {}\n  - code: {}\n  - localizedDescription: {}\n  - failingURL: "
      "{}\n  - underlyingError: {}",
      label, detail.domain, detail.code, detail.description, url.empty() ? "unknown" : url, detail.underlying));
}

awaitable<void> sleepFor(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(use_awaitable);
}

int64_t millisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string> BatchProviderHosts::base(ASREngine engine) {
  switch (engine) {
    case ASREngine::groq: return platform::EndpointPolicy::resolve(kGroq, "https://api.groq.com");
    case ASREngine::elevenLabs: return platform::EndpointPolicy::resolve(kElevenLabs, "https://api.elevenlabs.io");
    case ASREngine::deepgram: return platform::EndpointPolicy::resolve(kDeepgram, "https://api.deepgram.com");
    case ASREngine::openRouter: return platform::EndpointPolicy::resolve(kOpenRouter, "https://openrouter.ai");
    case ASREngine::soniox: return platform::EndpointPolicy::resolve(kSoniox, "https://api.soniox.com");
    default: return std::nullopt;
  }
}

CloudTympan::CloudTympan(platform::HttpClient& http, ASRModelCatalog& modelCatalog)
    : elevenLabsRealtimeVerify([](std::string apiKey) {
        return ElevenLabsRealtimeVerifier::verify(std::move(apiKey), kRealtimeVerifyLimitSeconds);
      }),
      http_(http),
      modelCatalog_(modelCatalog) {}

std::optional<std::string> CloudTympan::batchPath(ASREngine engine) {
  switch (engine) {
    case ASREngine::groq: return "/openai/v1/audio/transcriptions";
    case ASREngine::elevenLabs: return "/v1/speech-to-text";
    case ASREngine::deepgram: return "/v1/listen";
    case ASREngine::openRouter: return "/api/v1/audio/transcriptions";
    default: return std::nullopt;
  }
}

awaitable<std::string> CloudTympan::defaultBatchModel(ASREngine engine) {
  switch (engine) {
    case ASREngine::groq: co_return "whisper-large-v3-turbo";
    case ASREngine::elevenLabs: co_return "scribe_v2";
    case ASREngine::deepgram: co_return "nova-3";
    case ASREngine::soniox: co_return "stt-async-v5";
    case ASREngine::openRouter: {
      const auto fromCatalogue = co_await modelCatalog_.defaultModelID(engine);
      co_return fromCatalogue.value_or("microsoft/mai-transcribe-1.5");
    }
    default: co_return std::string();
  }
}

awaitable<std::string> CloudTympan::transcribe(std::vector<uint8_t> audioData, ASREngine engine, std::string apiKey,
                                               std::optional<std::string> model, std::vector<std::string> languages,
                                               std::optional<std::string>,
                                               std::optional<ASRAdvancedConfig> advancedConfig) {
  const std::string language = languages.empty() ? std::string() : languages.front();
  std::string requested(model ? UnicodeText::trimmingWhitespaceAndNewlines(*model) : std::string_view());
  if (requested.empty()) requested = co_await defaultBatchModel(engine);
  const auto [resolvedID, capabilities] = co_await modelCatalog_.resolveModel(engine, requested, std::nullopt);
  const std::string chosen = resolvedID.value_or(requested);
  if (!capabilities) throw CloudTympanError::invalidEndpoint();

  const BatchInputs inputs{audioData, engine, apiKey, chosen, language, languages, advancedConfig, *capabilities};
  switch (engine) {
    case ASREngine::groq:
      if (isLikelySilentWAV(audioData)) {
        AppLogger::asr().notice("[Groq/VAD] 🔇 前置静音守门命中：跳过 API，返回空文本");
        co_return std::string();
      }
      break;
    case ASREngine::openRouter: {
      std::string text = co_await transcribeOpenRouter(inputs);
      if (text.empty()) throw CloudTympanError::noTextReturned();
      co_return text;
    }
    case ASREngine::soniox: {
      std::string text =
          co_await transcribeSonioxWithRecovery(std::move(audioData), chosen, languages, apiKey, advancedConfig);
      if (text.empty()) throw CloudTympanError::noTextReturned();
      co_return text;
    }
    case ASREngine::elevenLabs:
    case ASREngine::deepgram: break;
    default: throw CloudTympanError::invalidEndpoint();
  }
  BatchRequest batch = makeBatchRequest(inputs);
  AppLogger::asr().notice(
      fmt::format("[VAD] 📤 API 请求发送: engine={}, wavSize={} bytes", rawValue(engine), audioData.size()));
  co_return co_await send(std::move(batch), engine);
}

awaitable<std::string> CloudTympan::send(BatchRequest batch, ASREngine engine) {
  const auto start = Clock::now();
  const std::string name = rawValue(engine);
  const std::string url = redactedURL(batch.request.url);
  for (int attempt = 1;; ++attempt) {
    std::exception_ptr failure;
    try {
      const platform::HttpResponse response = co_await http_.send(batch.request);
      const int64_t elapsed = millisSince(start);
      if (response.status() <= 0) {
        AppLogger::asr().error(fmt::format("[VAD] ❌ API 响应无效: engine={}, 耗时={}ms", name, elapsed));
        throw CloudTympanError::requestFailed(-1, "无效响应");
      }
      if (response.status() < 200 || response.status() > 299) {
        const std::string body = validUtf8OrEmpty(response.body);
        AppLogger::asr().error(fmt::format("[VAD] ❌ API 失败: engine={}, status={}, 耗时={}ms, {}", name,
                                           response.status(), elapsed, responseBodySummary(body)));
        std::rethrow_exception(makeHTTPFailure(engine, response.status(), body, CloudTympanError::Case::requestFailed));
      }
      std::string text =
          batch.deepgramParser ? extractDeepgramTranscript(response.body) : extractTranscriptText(response.body);
      if (!text.empty()) {
        AppLogger::asr().notice(fmt::format("[VAD] 📥 API 响应成功: engine={}, 耗时={}ms, text_chars={}", name, elapsed,
                                            UnicodeText::characterCount(text)));
        co_return text;
      }
      AppLogger::asr().warning(fmt::format("[VAD] ⚠️ API 返回空文本: engine={}, 耗时={}ms", name, elapsed));
      throw CloudTympanError::noTextReturned();
    } catch (...) {
      failure = std::current_exception();
    }
    if (isCancellation(failure)) std::rethrow_exception(failure);
    logTransportFailure(failure, fmt::format("API 请求失败 (尝试 {}/2)", attempt), url);
    if (attempt > 1 || !isRetryableTransportError(failure)) std::rethrow_exception(failure);
    AppLogger::asr().warning(fmt::format("[VAD] ⚠️ TLS 错误，200ms 后重试 ({}/1)", attempt));
    co_await sleepFor(std::chrono::milliseconds(200));
  }
}

bool CloudTympan::isRetryableTransportError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const NetError& e) {
    return e.code() == NetError::Code::tlsFailed || e.code() == NetError::Code::timedOut ||
           e.code() == NetError::Code::connectionLost;
  } catch (...) {
    return false;
  }
}

std::exception_ptr CloudTympan::makeHTTPFailure(ASREngine engine, int64_t statusCode, std::string_view body,
                                                CloudTympanError::Case kind) {
  auto failure = [&](std::string message) {
    return std::make_exception_ptr(kind == CloudTympanError::Case::httpError
                                       ? CloudTympanError::httpError(statusCode, std::move(message))
                                       : CloudTympanError::requestFailed(statusCode, std::move(message)));
  };
  // Every engine of this client has an engine type for the classifier.
  const CloudASRFailureClassification classification =
      CloudASRFailureClassifier::classifyHTTP(ASREngines::engineType(engine), statusCode, body);
  if (classification.sharedError) return std::make_exception_ptr(*classification.sharedError);
  return failure(classification.message);
}

std::string CloudTympan::responseBodySummary(std::string_view body) {
  return fmt::format("body_chars={}, body_hash=fnv1a64:{}", UnicodeText::characterCount(body), fnv1a64Hex(body));
}

std::string CloudTympan::authorizationHeader(ASREngine engine, std::string_view apiKey) {
  return (engine == ASREngine::deepgram ? "Token " : "Bearer ") + std::string(apiKey);
}

std::string CloudTympan::redactedURL(std::string_view url) {
  static const auto apiKey = RegularExpression::make("api_key=([^&]+)");
  return RegexHelpers::replacingMatches(apiKey, url, "api_key=REDACTED");
}

std::string CloudTympan::extractTranscriptText(std::string_view data) {
  const auto json = nlohmann::json::parse(data, nullptr, false);
  if (json.is_discarded()) {
    if (!UnicodeText::isValidUtf8(data)) return {};
    return std::string(UnicodeText::trimmingWhitespaceAndNewlines(data));
  }
  if (!json.is_object()) return {};
  for (const char* key : {"text", "transcript", "transcription"}) {
    const auto* value = member(json, key);
    if (value && value->is_string() && !value->get_ref<const std::string&>().empty()) return value->get<std::string>();
  }
  if (const auto* candidates = member(json, "candidates");
      candidates && candidates->is_array() && !candidates->empty() &&
      std::all_of(candidates->begin(), candidates->end(), [](const auto& c) { return c.is_object(); })) {
    const auto* content = member(candidates->front(), "content");
    const auto* parts = content ? member(*content, "parts") : nullptr;
    std::vector<std::string> texts;
    if (parts && parts->is_array()) {
      for (const auto& part : *parts) {
        const auto* text = member(part, "text");
        if (text && text->is_string()) texts.push_back(text->get<std::string>());
      }
    }
    if (!texts.empty() && !texts.front().empty()) return texts.front();
  }
  if (const auto* transcripts = member(json, "transcripts"); transcripts && transcripts->is_array()) {
    std::string joined;
    for (const auto& entry : *transcripts) {
      const auto* text = member(entry, "text");
      if (!text || !text->is_string()) continue;
      const std::string_view trimmed = UnicodeText::trimmingWhitespaceAndNewlines(text->get_ref<const std::string&>());
      if (trimmed.empty()) continue;
      if (!joined.empty()) joined += '\n';
      joined += trimmed;
    }
    return joined;
  }
  return {};
}

std::string CloudTympan::extractDeepgramTranscript(std::string_view data) {
  const auto json = nlohmann::json::parse(data, nullptr, false);
  const auto* results = member(json, "results");
  const auto* channels = results ? member(*results, "channels") : nullptr;
  if (!channels || !channels->is_array() || channels->empty()) return {};
  const auto* alternatives = member(channels->front(), "alternatives");
  if (!alternatives || !alternatives->is_array() || alternatives->empty()) return {};
  const auto* transcript = member(alternatives->front(), "transcript");
  if (!transcript || !transcript->is_string()) return {};
  return normalizeCJKSpacing(transcript->get_ref<const std::string&>());
}

}  // namespace parlix
