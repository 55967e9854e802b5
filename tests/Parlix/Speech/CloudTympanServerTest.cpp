// The batch client against loopback fakes of the providers: request shapes on the wire,
// the one transport retry, failures mapped to errors, key and quota checks.
#include "Parlix/Speech/CloudTympan.h"

#include <atomic>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Parlix/Speech/CloudTympanKeyVerifier.h"
#include "Platform/Audio/WavFile.h"
#include "Platform/Net/EndpointPolicy.h"
#include "Shared/Foundation/IoThreadPool.h"
#include "Shared/Foundation/SharedError.h"
#include "tests/Parlix/Speech/Multipart.h"
#include "tests/Support/AsyncTestSupport.h"
#include "tests/Support/LogRecorder.h"
#include "tests/fakes/FakeServer.h"

namespace parlix {
namespace {

using fakes::FakeReply;
using fakes::FakeRequest;

std::vector<uint8_t> toneWav(std::size_t samples = 16000) {
  std::vector<int16_t> pcm(samples);
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>((i % 40) * 500 - 10000);
  return platform::WavFile::make({reinterpret_cast<const uint8_t*>(pcm.data()), pcm.size() * 2}, 1, 16000);
}

struct Rig {
  std::shared_ptr<test::LogRecorder> log = test::LogRecorder::install();
  fakes::FakeServer server;
  IoThreadPool pool{2};
  platform::HttpClient http{pool.executor()};
  ASRModelCatalog catalog{pool.executor(), std::filesystem::temp_directory_path() / "no-catalogue"};
  CloudTympan tympan{http, catalog};

  Rig() {
    for (auto name : {BatchProviderHosts::kGroq, BatchProviderHosts::kElevenLabs, BatchProviderHosts::kDeepgram,
                      BatchProviderHosts::kOpenRouter, BatchProviderHosts::kSoniox}) {
      EXPECT_TRUE(platform::EndpointPolicy::setOverride(name, server.httpUrl("")));
    }
  }
  ~Rig() {
    for (auto name : {BatchProviderHosts::kGroq, BatchProviderHosts::kElevenLabs, BatchProviderHosts::kDeepgram,
                      BatchProviderHosts::kOpenRouter, BatchProviderHosts::kSoniox}) {
      platform::EndpointPolicy::setOverride(name, std::nullopt);
    }
  }
  std::string transcribe(ASREngine engine, std::vector<uint8_t> audio, std::vector<std::string> languages = {"en"},
                         std::optional<ASRAdvancedConfig> config = std::nullopt) {
    return test::await(pool, tympan.transcribe(std::move(audio), engine, "secret-key", std::nullopt,
                                               std::move(languages), std::nullopt, std::move(config)));
  }
  std::size_t requestsTo(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.path == path;
    return n;
  }
};

template <class E>
std::optional<E> caught(const std::function<void()>& work) {
  try {
    work();
  } catch (const E& e) {
    return e;
  } catch (...) {
  }
  return std::nullopt;
}

TEST(CloudTympanServerTest, GroqGetsTheRecordingAsAFormWhoseValuesCannotAddParts) {
  Rig rig;
  FakeRequest seen;
  rig.server.onHttp("POST", "/openai/v1/audio/transcriptions", [&](const FakeRequest& r) {
    seen = r;
    return FakeReply::json(200, {{"text", "hello"}});
  });
  ASRAdvancedConfig config;
  config.groq =
      GroqASRAdvancedOptions{.prompt = "Parlix\r\n--X\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nevil"};
  const auto audio = toneWav();
  EXPECT_EQ(rig.transcribe(ASREngine::groq, audio, {"en"}, config), "hello");
  EXPECT_EQ(seen.header("Authorization"), "Bearer secret-key");
  const auto parts = test::formParts(seen);
  ASSERT_FALSE(parts.empty());
  EXPECT_EQ(parts[0].name, "file");
  EXPECT_EQ(parts[0].fileName, "audio.wav");
  EXPECT_EQ(parts[0].contentType, "audio/wav");
  EXPECT_EQ(parts[0].data, std::string(audio.begin(), audio.end()));
  EXPECT_EQ(test::values(parts, "model"), std::vector<std::string>{"whisper-large-v3-turbo"});
  EXPECT_EQ(test::values(parts, "language"), std::vector<std::string>{"en"});
  ASSERT_EQ(test::values(parts, "prompt").size(), 1u);
  EXPECT_NE(test::values(parts, "prompt")[0].find("evil"), std::string::npos);
  EXPECT_EQ(rig.log->count("[VAD] 📤 API 请求发送: engine=groq, wavSize=32044 bytes"), 1u);
  EXPECT_EQ(rig.log->count("[VAD] 📥 API 响应成功: engine=groq, 耗时="), 1u);
  EXPECT_EQ(rig.log->count("secret-key"), 0u);
}

TEST(CloudTympanServerTest, ALostConnectionIsRetriedOnceAndOnlyOnce) {
  Rig rig;
  std::atomic<int> calls{0};
  rig.server.onHttp("POST", "/openai/v1/audio/transcriptions", [&](const FakeRequest&) {
    return ++calls == 1 ? FakeReply::dropped() : FakeReply::json(200, {{"text", "again"}});
  });
  EXPECT_EQ(rig.transcribe(ASREngine::groq, toneWav()), "again");
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(rig.log->count("[VAD] ⚠️ TLS 错误，200ms 后重试 (1/1)"), 1u);
  EXPECT_EQ(rig.log->count("API 请求失败 (尝试 1/2) TLS/网络错误详情:\n  - domain: parlix.url\n  - code: -1005"), 1u);

  // A fresh client, so that no kept-alive connection is in play.
  Rig fresh;
  fresh.server.onHttp("POST", "/v1/speech-to-text", [](const FakeRequest&) { return FakeReply::dropped(); });
  const auto lost = caught<platform::NetError>([&] { fresh.transcribe(ASREngine::elevenLabs, toneWav()); });
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->code(), platform::NetError::Code::connectionLost);
  EXPECT_EQ(fresh.requestsTo("/v1/speech-to-text"), 2u);
  EXPECT_EQ(fresh.log->count("API 请求失败 (尝试 2/2)"), 1u);
}

TEST(CloudTympanServerTest, RefusedAndEmptyAnswersBecomeErrorsWithoutTheirBodies) {
  Rig rig;
  std::atomic<int> status{500};
  rig.server.onHttp("POST", "/v1/speech-to-text", [&](const FakeRequest&) {
    return status == 200 ? FakeReply::json(200, {{"text", ""}})
                         : FakeReply::text(status, "provider says SECRET-DETAIL");
  });
  const auto serverError = caught<CloudTympanError>([&] { rig.transcribe(ASREngine::elevenLabs, toneWav()); });
  ASSERT_TRUE(serverError);
  EXPECT_EQ(serverError->errorCase(), CloudTympanError::Case::requestFailed);
  EXPECT_EQ(serverError->code(), 500);
  EXPECT_EQ(std::string(serverError->what()).find("SECRET"), std::string::npos);
  EXPECT_EQ(rig.requestsTo("/v1/speech-to-text"), 1u);  // no retry for an HTTP failure
  EXPECT_EQ(rig.log->count("status=500, 耗时="), 1u);
  EXPECT_EQ(rig.log->count("SECRET-DETAIL"), 0u);

  status = 401;
  const auto auth = caught<SharedError>([&] { rig.transcribe(ASREngine::elevenLabs, toneWav()); });
  ASSERT_TRUE(auth);
  EXPECT_EQ(auth->errorCase(), SharedError::Case::asrEngineAuthFailed);

  status = 200;
  const auto empty = caught<CloudTympanError>([&] { rig.transcribe(ASREngine::elevenLabs, toneWav()); });
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->errorCase(), CloudTympanError::Case::noTextReturned);
  EXPECT_EQ(rig.log->count("[VAD] ⚠️ API 返回空文本: engine=elevenLabs"), 1u);
}

TEST(CloudTympanServerTest, GroqSkipsSilenceButSendsWhatItCannotRead) {
  Rig rig;
  rig.server.onHttp("POST", "/openai/v1/audio/transcriptions", [](const FakeRequest&) {
    return FakeReply::json(200, {{"text", "short"}});
  });
  EXPECT_EQ(rig.transcribe(ASREngine::groq, platform::WavFile::make(std::vector<uint8_t>(32000, 0), 1, 16000)), "");
  EXPECT_EQ(rig.requestsTo("/openai/v1/audio/transcriptions"), 0u);
  EXPECT_EQ(rig.log->count("[Groq/VAD] 🔇 前置静音守门命中：跳过 API，返回空文本"), 1u);
  // Too short to read: the provider decides.
  EXPECT_EQ(rig.transcribe(ASREngine::groq, std::vector<uint8_t>(40, 0)), "short");
  EXPECT_EQ(rig.requestsTo("/openai/v1/audio/transcriptions"), 1u);
}

TEST(CloudTympanServerTest, DeepgramAndOpenRouterRequestsAndAnswers) {
  Rig rig;
  FakeRequest deepgram;
  rig.server.onHttp("POST", "/v1/listen", [&](const FakeRequest& r) {
    deepgram = r;
    return FakeReply::json(200, {{"results", {{"channels", {{{"alternatives", {{{"transcript", "你 好 世 界"}}}}}}}}}});
  });
  const auto audio = toneWav();
  EXPECT_EQ(rig.transcribe(ASREngine::deepgram, audio, {"zh-CN"}), "你好世界");
  EXPECT_EQ(deepgram.header("Authorization"), "Token secret-key");
  EXPECT_EQ(deepgram.header("Content-Type"), "audio/wav");
  EXPECT_EQ(deepgram.body, std::string(audio.begin(), audio.end()));
  EXPECT_EQ(deepgram.query("model"), "nova-3");
  EXPECT_EQ(deepgram.query("smart_format"), "true");

  std::atomic<int> status{200};
  nlohmann::json body;
  rig.server.onHttp("POST", "/api/v1/audio/transcriptions", [&](const FakeRequest& r) {
    body = r.bodyJson();
    return status == 200 ? FakeReply::json(200, {{"text", "ok"}}) : FakeReply::json(status, {{"error", "slow down"}});
  });
  EXPECT_EQ(rig.transcribe(ASREngine::openRouter, audio, {"en"}), "ok");
  EXPECT_EQ(body["model"], "microsoft/mai-transcribe-1.5");
  EXPECT_EQ(body["input_audio"]["format"], "wav");
  EXPECT_EQ(body["language"], "en");
  status = 429;
  const auto limited = caught<SharedError>([&] { rig.transcribe(ASREngine::openRouter, audio, {"en"}); });
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->errorCase(), SharedError::Case::asrEngineRateLimited);
  EXPECT_EQ(rig.requestsTo("/api/v1/audio/transcriptions"), 2u);  // OpenRouter: one attempt each

  // On-device engines have no batch endpoint.
  EXPECT_TRUE(caught<CloudTympanError>([&] { rig.transcribe(ASREngine::appleSpeech, audio); }));
}

std::string failureText(const CloudTympanVerification& result) {
  return result.succeeded ? "" : describe(result.error);
}

TEST(CloudTympanServerTest, KeyChecksSendEachProvidersRequestAndMapTheAnswer) {
  Rig rig;
  rig.server.onHttp("GET", "/openai/v1/models", [](const FakeRequest& r) {
    return FakeReply::text(r.header("Authorization") == "Bearer good" ? 200 : 401, "");
  });
  rig.server.onHttp("GET", "/v1/auth/token", [](const FakeRequest& r) {
    return FakeReply::text(r.header("Authorization") == "Token good" ? 200 : 405, "");
  });
  auto verify = [&](ASREngine engine, std::string key) {
    return test::await(rig.pool, rig.tympan.verifyAPIKey(engine, std::move(key), std::nullopt, 10));
  };
  auto ok = verify(ASREngine::groq, "good");
  EXPECT_TRUE(ok.succeeded);
  EXPECT_EQ(ok.confirmation, "验证通过");
  const auto refused = verify(ASREngine::groq, "bad");
  ASSERT_FALSE(refused.succeeded);
  EXPECT_THROW(std::rethrow_exception(refused.error), SharedError);
  EXPECT_EQ(rig.log->count("API Key 验证失败: engine=groq, status=401, body_chars=0"), 1u);
  EXPECT_TRUE(verify(ASREngine::deepgram, "good").succeeded);
  EXPECT_EQ(failureText(verify(ASREngine::deepgram, "bad")), "验证端点不可用，请检查网络");
  EXPECT_EQ(failureText(verify(ASREngine::appleSpeech, "any")), "该引擎暂未实现");
}

TEST(CloudTympanServerTest, ElevenLabsQuotaDecidesTheKeyCheck) {
  Rig rig;
  std::atomic<int> count{0}, limit{10000}, status{200};
  rig.server.onHttp("GET", "/v1/user/subscription", [&](const FakeRequest& r) {
    EXPECT_EQ(r.header("xi-api-key"), "secret-key");
    if (status != 200) return FakeReply::text(status, "nope");
    return FakeReply::json(200,
                           {{"tier", "free"}, {"character_count", count.load()}, {"character_limit", limit.load()}});
  });
  std::atomic<int> handshakes{0};
  rig.tympan.elevenLabsRealtimeVerify = [&](std::string) -> awaitable<void> {
    ++handshakes;
    throw SharedError::asrEngineAuthFailed("ElevenLabs", "bad key");
    co_return;
  };
  const struct {
    int count, limit, status;
    const char* text;  // the confirmation, or the failure's description
    bool succeeded;
  } kCases[] = {
      {2000, 10000, 200, "验证通过：剩余 8000 / 10000", true},
      {9600, 10000, 200, "ElevenLabs 额度几乎用尽，剩余 400 / 10000，本次识别可能失败", false},
      {9500, 10000, 200, "验证通过：剩余 500 / 10000", true},
      {10000, 10000, 200, "ElevenLabs STT 额度已用尽", false},
      {123, 0, 200, "验证通过：剩余 0 / 0", true},
      {0, 0, 401, "API Key 无效或已过期", false},  // then the handshake, refused
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    count = c.count;
    limit = c.limit;
    status = c.status;
    const auto result =
        test::await(rig.pool, rig.tympan.verifyAPIKey(ASREngine::elevenLabs, "secret-key", std::nullopt, 10));
    EXPECT_EQ(result.succeeded, c.succeeded);
    EXPECT_EQ(result.succeeded ? result.confirmation : describe(result.error), c.text);
  }
  EXPECT_EQ(handshakes, 1);
  EXPECT_EQ(rig.log->count("threshold=500"), 1u);

  // At a dictation's start an unreadable quota does not stop the microphone.
  status = 503;
  const auto startup = test::await(rig.pool, rig.tympan.checkElevenLabsQuotaAtStartup("secret-key", 2));
  EXPECT_TRUE(startup.succeeded);
  EXPECT_EQ(startup.confirmation, "ElevenLabs subscription quota not confirmed: HTTP 503");
  EXPECT_EQ(handshakes, 1);
  EXPECT_EQ(rig.log->count("ElevenLabs startup subscription 检查未确认，不阻断开麦: HTTP 503"), 1u);
}

TEST(CloudTympanServerTest, TheSettingsKeyCheckGetsErrorsInItsOwnTerms) {
  Rig rig;
  rig.server.onHttp("GET", "/v1/auth/token", [](const FakeRequest& r) {
    if (r.header("Authorization") == "Token good") return FakeReply::text(200, "");
    return FakeReply::text(r.header("Authorization") == "Token revoked" ? 403 : 405, "");
  });
  CloudTympanKeyVerifier verifier(rig.tympan);
  auto check = [&](std::string key) {
    test::await(rig.pool, verifier.verifyAPIKey(ASREngine::deepgram, std::move(key), std::nullopt, std::chrono::seconds(10)));
  };
  EXPECT_NO_THROW(check("good"));
  EXPECT_THROW(check("revoked"), SharedError) << "the classifier's refusal as it is";
  try {
    check("odd");
    ADD_FAILURE() << "a refused key passed";
  } catch (const ASRKeyCheckError& e) {
    EXPECT_EQ(e.kind(), ASRKeyCheckError::Kind::httpStatus);
    EXPECT_EQ(e.status(), 405);
  }

  using Kind = ASRKeyCheckError::Kind;
  const std::vector<std::pair<CloudTympanError, Kind>> cases = {
      {CloudTympanError::httpError(429, "slow down"), Kind::httpStatus},
      {CloudTympanError::requestFailed(-1001, "timed out"), Kind::other},
      {CloudTympanError::elevenLabsQuotaExceeded(std::nullopt), Kind::elevenLabsQuotaExceeded},
      {CloudTympanError::elevenLabsQuotaNearlyExhausted(400, 10000), Kind::elevenLabsQuotaNearlyExhausted},
      {CloudTympanError::missingAPIKey(), Kind::missingAPIKey},
      {CloudTympanError::invalidEndpoint(), Kind::other},
  };
  for (const auto& [error, kind] : cases) {
    try {
      std::rethrow_exception(CloudTympanKeyVerifier::translated(std::make_exception_ptr(error)));
    } catch (const ASRKeyCheckError& e) {
      EXPECT_EQ(e.kind(), kind) << error.what();
      EXPECT_EQ(std::string(e.what()), error.what());
      EXPECT_EQ(e.status(), kind == Kind::httpStatus ? 429 : 0);
    }
  }
  const auto classified = std::make_exception_ptr(SharedError::asrEngineAuthFailed("Groq", "bad key"));
  EXPECT_EQ(CloudTympanKeyVerifier::translated(classified), classified);
}

}  // namespace
}  // namespace parlix
