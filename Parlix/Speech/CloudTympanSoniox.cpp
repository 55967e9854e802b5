// CloudTympan: Soniox's asynchronous batch flow (upload, create, poll, fetch, clean up),
// and the purge of stale stored objects when the provider's storage is full.
#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <cctype>
#include <chrono>
#include <nlohmann/json.hpp>

#include "Parlix/Speech/CloudTympan.h"
#include "Platform/Net/Url.h"
#include "Shared/ASR/ASRLanguageMapper.h"
#include "Shared/ASR/GlobalASRConfig.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/CodableHelpers.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/Stream/CloudASRFailureClassifier.h"
#include "Shared/Stream/SonioxContextPayload.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

using Clock = std::chrono::steady_clock;
using platform::HttpFormPart;
using platform::HttpRequest;
using platform::HttpResponse;

constexpr auto kRequestIdle = std::chrono::seconds(60);
constexpr auto kPollPause = std::chrono::milliseconds(500);
constexpr auto kStaleAfter = std::chrono::seconds(300);
constexpr int kPageLimit = 5;
constexpr std::size_t kDeleteGroup = 8;

std::string bodyText(const std::string& body) { return UnicodeText::isValidUtf8(body) ? body : std::string(); }

nlohmann::json objectOf(const std::string& body) {
  auto json = nlohmann::json::parse(body, nullptr, false);
  return json.is_object() ? json : nlohmann::json();
}

std::optional<std::string> stringMember(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool isStorageLimit(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const SharedError& e) {
    return e.errorCase() == SharedError::Case::asrEngineStorageLimitReached;
  } catch (...) {
    return false;
  }
}

// The failure of a refused Soniox request: logged with its error type and the start of
// its message, answered with what the classifier makes of status and body.
std::exception_ptr sonioxRequestFailure(const std::string& stage, int status, const std::string& rawBody) {
  const std::string body = bodyText(rawBody);
  const nlohmann::json json = objectOf(body);
  const std::string type = stringMember(json, "error_type").value_or("unknown");
  const std::string message(UnicodeText::prefix(stringMember(json, "message").value_or(""), 160));
  AppLogger::asr().error(fmt::format("[Soniox] async_request_failed stage={} status={} error_type={} message={}", stage,
                                     status, type, message));
  return CloudTympan::makeHTTPFailure(ASREngine::soniox, status, body, CloudTympanError::Case::requestFailed);
}

// An ISO 8601 internet date-time, with or without fractional seconds.
std::optional<std::chrono::system_clock::time_point> internetDate(const std::string& text) {
  const auto t = text.find('T');
  const auto dot = text.find('.', t == std::string::npos ? 0 : t);
  if (t == std::string::npos || dot == std::string::npos) return CodableHelpers::parseIso8601(text);
  auto end = dot + 1;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  if (end == dot + 1) return std::nullopt;
  auto whole = CodableHelpers::parseIso8601(text.substr(0, dot) + text.substr(end));
  if (!whole) return std::nullopt;
  const std::string fraction = text.substr(dot + 1, std::min<std::size_t>(end - dot - 1, 9)) + std::string(9, '0');
  return *whole + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                      std::chrono::nanoseconds(std::stoll(fraction.substr(0, 9))));
}

std::string quotedList(const std::vector<std::string>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", \"" : "\"") + values[i] + "\"";
  return out + "]";
}

}  // namespace

awaitable<HttpResponse> CloudTympan::sonioxRequest(std::string method, std::string path, std::string apiKey,
                                                   std::string stage, std::optional<std::string> jsonBody,
                                                   std::vector<HttpFormPart> form) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = BatchProviderHosts::base(ASREngine::soniox).value_or("") + path;
  request.idleTimeout = kRequestIdle;
  request.headers.add("Authorization", "Bearer " + apiKey);
  if (jsonBody) {
    request.headers.add("Content-Type", "application/json");
    request.body = std::move(*jsonBody);
  }
  request.form = std::move(form);
  HttpResponse response = co_await http_.send(std::move(request));
  if (stage.empty()) co_return response;
  if (response.status() <= 0) throw CloudTympanError::requestFailed(-1, "无效响应");
  if (response.status() < 200 || response.status() > 299) {
    std::rethrow_exception(sonioxRequestFailure(stage, response.status(), response.body));
  }
  co_return response;
}

awaitable<std::string> CloudTympan::transcribeSonioxWithRecovery(std::vector<uint8_t> audioData, std::string model,
                                                                 std::vector<std::string> languages, std::string apiKey,
                                                                 std::optional<ASRAdvancedConfig> advancedConfig) {
  std::exception_ptr failure;
  try {
    co_return co_await transcribeSonioxBatch(audioData, model, languages, apiKey, advancedConfig);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!isStorageLimit(failure)) std::rethrow_exception(failure);
  const int deleted = co_await purgeSonioxStorage(apiKey);
  AppLogger::asr().notice(fmt::format("[Soniox] storage_limit_purge deleted={}", deleted));
  if (deleted == 0) std::rethrow_exception(failure);
  co_return co_await transcribeSonioxBatch(std::move(audioData), std::move(model), std::move(languages),
                                           std::move(apiKey), std::move(advancedConfig));
}

awaitable<std::string> CloudTympan::transcribeSonioxBatch(std::vector<uint8_t> audioData, std::string model,
                                                          std::vector<std::string> languages, std::string apiKey,
                                                          std::optional<ASRAdvancedConfig> advancedConfig) {
  const std::string fileID = co_await uploadSonioxFile(audioData, apiKey);
  std::optional<std::string> transcriptionID;
  std::exception_ptr failure;
  std::string text;
  try {
    transcriptionID = co_await createSonioxTranscription(fileID, model, languages, apiKey, advancedConfig);
    co_await waitForSonioxTranscription(*transcriptionID, apiKey);
    text = co_await fetchSonioxTranscript(*transcriptionID, apiKey);
  } catch (...) {
    failure = std::current_exception();
  }
  // What the run left on the provider goes, whatever the outcome.
  co_await cleanupSonioxResources(fileID, transcriptionID, apiKey);
  if (failure) std::rethrow_exception(failure);
  co_return text;
}

awaitable<std::string> CloudTympan::uploadSonioxFile(const std::vector<uint8_t>& audioData, const std::string& apiKey) {
  std::vector<HttpFormPart> form{{"file", std::string(audioData.begin(), audioData.end()), "audio.wav", "audio/wav"}};
  const HttpResponse response =
      co_await sonioxRequest("POST", "/v1/files", apiKey, "upload", std::nullopt, std::move(form));
  const auto id = stringMember(objectOf(response.body), "id");
  if (!id || id->empty()) throw CloudTympanError::requestFailed(response.status(), "上传文件失败");
  co_return *id;
}

awaitable<std::string> CloudTympan::createSonioxTranscription(const std::string& fileID, const std::string& model,
                                                              const std::vector<std::string>& languages,
                                                              const std::string& apiKey,
                                                              const std::optional<ASRAdvancedConfig>& advancedConfig) {
  nlohmann::json body = {{"model", model}, {"file_id", fileID}};
  std::vector<std::string> hints;
  for (const auto& code : languages) {
    if (auto hint = ASRLanguageMapper::convert(code, LanguageCodeFormat::iso639_1)) hints.push_back(std::move(*hint));
  }
  if (!hints.empty()) {
    body["language_hints"] = hints;
    body["language_hints_strict"] = hints.size() == 1;
    AppLogger::asr().notice(fmt::format("[Soniox] 批处理多语言: {} -> {} (strict={})", quotedList(languages),
                                        quotedList(hints), hints.size() == 1 ? "true" : "false"));
  }
  const GlobalASRConfig config =
      GlobalASRConfig::from(advancedConfig, languages.empty() ? std::string() : languages.front(), EngineType::soniox);
  const auto& options = config.sonioxAdvanced;
  const SonioxContextPayload payload = SonioxContextPayloadBuilder::build(
      options ? options->contextGeneral.value_or(std::vector<ASRContextGeneralItem>{})
              : std::vector<ASRContextGeneralItem>{},
      options ? options->contextTerms.value_or(std::vector<std::string>{}) : std::vector<std::string>{},
      EngineType::soniox);
  if (!payload.isEmpty()) {
    body["context"] = payload.dictionary();
    AppLogger::asr().notice(
        fmt::format("[Soniox] 批处理 context: general={}, terms={}, tokens={}/7000, droppedGeneral={}, droppedTerms={}",
                    payload.general.size(), payload.terms.size(), payload.totalTokens(), payload.droppedGeneralCount,
                    payload.droppedTermsCount));
  }
  const HttpResponse response = co_await sonioxRequest("POST", "/v1/transcriptions", apiKey, "create", body.dump(), {});
  const auto id = stringMember(objectOf(response.body), "id");
  if (!id || id->empty()) throw CloudTympanError::requestFailed(response.status(), "创建转写失败");
  co_return *id;
}

awaitable<void> CloudTympan::waitForSonioxTranscription(const std::string& id, const std::string& apiKey) {
  const auto deadline = Clock::now() + sonioxTranscriptionWait;
  for (;;) {
    if (Clock::now() >= deadline) throw CloudTympanError::requestFailed(408, "Soniox transcription timeout");
    const HttpResponse response = co_await sonioxRequest("GET", "/v1/transcriptions/" + platform::percentEncode(id),
                                                         apiKey, "poll", std::nullopt, {});
    const nlohmann::json json = objectOf(response.body);
    const auto status = stringMember(json, "status");
    if (status == "completed") co_return;
    if (status == "error") {
      const std::string message = stringMember(json, "error_message").value_or("Soniox transcription failed");
      const auto classified = CloudASRFailureClassifier::classifyText(EngineType::soniox, message);
      if (classified && classified->sharedError) throw *classified->sharedError;
      throw CloudTympanError::requestFailed(response.status(), classified ? classified->message : message);
    }
    asio::steady_timer pause(co_await asio::this_coro::executor, kPollPause);
    co_await pause.async_wait(use_awaitable);
  }
}

awaitable<std::string> CloudTympan::fetchSonioxTranscript(const std::string& id, const std::string& apiKey) {
  const HttpResponse response = co_await sonioxRequest(
      "GET", "/v1/transcriptions/" + platform::percentEncode(id) + "/transcript", apiKey, "fetch", std::nullopt, {});
  co_return stringMember(objectOf(response.body), "text").value_or("");
}

awaitable<void> CloudTympan::cleanupSonioxResources(std::string fileID, std::optional<std::string> transcriptionID,
                                                    std::string apiKey) {
  if (transcriptionID) co_await deleteSonioxResource("transcriptions", *transcriptionID, apiKey);
  co_await deleteSonioxResource("files", fileID, apiKey);
}

awaitable<bool> CloudTympan::deleteSonioxResource(std::string kind, std::string id, std::string apiKey) {
  std::exception_ptr error;
  HttpResponse response;
  try {
    response =
        co_await sonioxRequest("DELETE", "/v1/" + platform::percentEncode(kind) + "/" + platform::percentEncode(id),
                               apiKey, std::string(), std::nullopt, {});
  } catch (...) {
    error = std::current_exception();
  }
  if (isCancellation(error)) std::rethrow_exception(error);
  if (error) {
    AppLogger::asr().warning(fmt::format("[Soniox] cleanup_failed resource={} error={}", kind, describe(error)));
    co_return false;
  }
  if ((response.status() >= 200 && response.status() <= 299) || response.status() == 404) co_return true;
  AppLogger::asr().warning("[Soniox] cleanup_failed resource=" + kind);
  co_return false;
}

awaitable<int> CloudTympan::purgeSonioxStorage(std::string apiKey) {
  const auto cutoff = std::chrono::system_clock::now() - kStaleAfter;
  const int transcriptions = co_await purgeSonioxResource("transcriptions", apiKey, cutoff, true);
  const int files = co_await purgeSonioxResource("files", apiKey, cutoff, false);
  co_return transcriptions + files;
}

awaitable<int> CloudTympan::purgeSonioxResource(std::string kind, std::string apiKey,
                                                std::chrono::system_clock::time_point cutoff, bool transcriptions) {
  std::vector<std::string> ids;
  std::optional<std::string> cursor;
  for (int pages = 0;;) {
    std::string path = "/v1/" + kind + "?limit=1000";
    if (cursor) path += "&cursor=" + platform::percentEncode(*cursor);
    std::exception_ptr error;
    HttpResponse response;
    try {
      response = co_await sonioxRequest("GET", path, apiKey, std::string(), std::nullopt, {});
    } catch (...) {
      error = std::current_exception();
    }
    if (isCancellation(error)) std::rethrow_exception(error);
    const nlohmann::json json = error ? nlohmann::json() : objectOf(response.body);
    const auto list = json.is_object() ? json.find(kind) : json.end();
    const bool readable = !error && response.status() >= 200 && response.status() <= 299 && json.is_object() &&
                          list != json.end() && list->is_array() &&
                          std::all_of(list->begin(), list->end(), [](const auto& e) { return e.is_object(); });
    if (!readable) {
      AppLogger::asr().warning("[Soniox] purge_list_failed resource=" + kind);
      break;
    }
    for (const auto& entry : *list) {
      const auto created = stringMember(entry, "created_at");
      const auto when = created ? internetDate(*created) : std::nullopt;
      const auto status = stringMember(entry, "status");
      const auto id = stringMember(entry, "id");
      if (stringMember(entry, "filename") != "audio.wav" || !when || *when >= cutoff || !id) continue;
      if (transcriptions && status != "completed" && status != "error") continue;
      ids.push_back(*id);
    }
    const auto next = stringMember(json, "next_page_cursor");
    if (!next || next->empty() || ++pages >= kPageLimit) break;
    cursor = next;
  }

  int deleted = 0;
  const auto executor = co_await asio::this_coro::executor;
  for (std::size_t start = 0; start < ids.size(); start += kDeleteGroup) {
    // A group's deletions run side by side; the next group waits for the whole group.
    std::vector<decltype(asio::co_spawn(executor, deleteSonioxResource(kind, ids[start], apiKey), asio::deferred))>
        operations;
    for (std::size_t i = start; i < std::min(ids.size(), start + kDeleteGroup); ++i) {
      operations.push_back(asio::co_spawn(executor, deleteSonioxResource(kind, ids[i], apiKey), asio::deferred));
    }
    auto group = asio::experimental::make_parallel_group(std::move(operations));
    auto [order, errors, results] =
        co_await group.async_wait(asio::experimental::wait_for_all(), asio::as_tuple(use_awaitable));
    for (std::size_t i = 0; i < results.size(); ++i) deleted += !errors[i] && results[i] ? 1 : 0;
  }
  if (!ids.empty()) {
    AppLogger::asr().notice(fmt::format("[Soniox] purge resource={} stale={} deleted={}", kind, ids.size(), deleted));
  }
  co_return deleted;
}

}  // namespace parlix
