// The own cloud: signed chat requests with their one retry after a lost connection, a
// rejected key or a skewed clock; and the account's shared key renewal, provider check,
// availability and enabling.
#include <nlohmann/json.hpp>

#include "Parlix/AI/DefaultRefinex.h"
#include "Parlix/AI/ParlixCloudAccount.h"
#include "Parlix/Settings/ParlixCloudAccountState.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Net/EndpointPolicy.h"
#include "Platform/Paths/Paths.h"
#include "Shared/Cloud/ParlixCloudSigning.h"
#include "Shared/Foundation/Base64.h"
#include "Shared/Foundation/OnceBox.h"
#include "tests/Parlix/AI/AITestSupport.h"
#include "tests/Support/TestRequestSigner.h"

namespace parlix::test {
namespace {

using fakes::FakeReply;
using fakes::FakeRequest;

nlohmann::json chatReply(std::string content) {
  return {{"choices", {{{"message", {{"content", std::move(content)}}}, {"finish_reason", "stop"}}}}};
}

std::string httpDate(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[64];
  std::strftime(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buffer;
}

// Whether a request carries a valid signature of its own method, path, timestamp and body.
bool signedBy(const TestRequestSigner& signer, const FakeRequest& request) {
  const auto timestamp = request.header("X-Parlix-Timestamp");
  const auto signature = request.header("X-Parlix-Signature");
  if (!timestamp || !signature) return false;
  const auto* body = reinterpret_cast<const uint8_t*>(request.body.data());
  const std::string message = ParlixCloudSigning::signingMessage(request.method, request.target, *timestamp,
                                                                 std::span<const uint8_t>(body, request.body.size()));
  std::string base64 = *signature;
  for (char& c : base64) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (base64.size() % 4) base64.push_back('=');
  const auto bytes = Base64::decode(base64);
  if (!bytes) return false;
  return signer.verifies(message, *bytes);
}

class ParlixCloudRunTest : public AIFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::EndpointPolicy::setOverride("parlix-cloud", server_.httpUrl("")));
  }
  void TearDown() override { platform::EndpointPolicy::setOverride("parlix-cloud", std::nullopt); }

  std::shared_ptr<DefaultRefinex> runner() {
    DefaultRefinex::Options options;
    options.measurements = &speeds_;
    options.clock = &clock_;
    options.parlixCloudAuth = [this]() -> awaitable<std::optional<DefaultRefinex::ParlixCloudAuth>> {
      co_return DefaultRefinex::ParlixCloudAuth{"key-1", signer_};
    };
    options.parlixCloudResign = [this](std::string rejected) -> awaitable<std::optional<std::string>> {
      resigned_.push_back(rejected);
      co_return renewedKey_;
    };
    return DefaultRefinex::create(io_.get_executor(), http_, std::move(options));
  }

  RefinexOutput runCloud() {
    auto request = runRequest(AIProvider::parlixCloud, "parlix-ai-1", "http://ignored.example/x");
    request.parlixCloudPurpose = ParlixCloudPurpose::minutes;
    return run(runner()->run(std::move(request)));
  }

  std::vector<FakeRequest> chats() {
    std::vector<FakeRequest> out;
    for (auto& r : server_.requests()) {
      if (r.path == "/v1/chat/completions") out.push_back(r);
    }
    return out;
  }

  std::shared_ptr<TestRequestSigner> signer_ = std::make_shared<TestRequestSigner>();
  ParlixCloudClock clock_;
  std::optional<std::string> renewedKey_;
  std::vector<std::string> resigned_;
};

TEST_F(ParlixCloudRunTest, RequestsAreSignedWithTheDeviceKey) {
  server_.onHttp("POST", "/v1/chat/completions", [](const FakeRequest&) { return FakeReply::json(200, chatReply("ok")); });
  EXPECT_EQ(runCloud().text, "ok");
  const auto sent = chats().at(0);
  EXPECT_TRUE(signedBy(*signer_, sent));
  EXPECT_EQ(sent.header("Authorization"), "Bearer key-1");
  EXPECT_EQ(sent.header("X-Parlix-Purpose"), "minutes");
  EXPECT_EQ(sent.header("User-Agent"), ParlixCloudSigning::userAgent());
  // Own-cloud requests carry plain text and no effort; their bound is capped.
  const auto body = sent.bodyJson();
  EXPECT_EQ(body["messages"][1]["content"], "USER");
  EXPECT_FALSE(body.contains("reasoning_effort"));
}

TEST_F(ParlixCloudRunTest, ARejectedKeyIsRenewedOnceAndTheRequestSentAgain) {
  int calls = 0;
  server_.onHttp("POST", "/v1/chat/completions", [&calls](const FakeRequest&) {
    if (++calls <= 2) return FakeReply::text(401, "").header("X-Parlix-Error", "invalid_api_key");
    return FakeReply::json(200, chatReply("ok"));
  });
  renewedKey_ = "key-2";
  // The retry with the new key is refused as well: it is not retried again.
  EXPECT_EQ(failureOf([&] { runCloud(); }), "other: Parlix Cloud 请求失败（HTTP 401）");
  ASSERT_EQ(chats().size(), 2u);
  EXPECT_EQ(resigned_, (std::vector<std::string>{"key-1"}));
  EXPECT_EQ(chats()[1].header("Authorization"), "Bearer key-2");
  EXPECT_TRUE(signedBy(*signer_, chats()[1]));
  EXPECT_EQ(log_->count("[AI-ENH] parlix_cloud resigned after invalid_api_key, retrying once"), 1u);
  EXPECT_EQ(log_->count("[AI-ENH] http_error provider=parlix_cloud model=parlix-ai-1 status=401"), 1u);
}

TEST_F(ParlixCloudRunTest, WithoutARenewalTheRefusalStands) {
  server_.onHttp("POST", "/v1/chat/completions", [](const FakeRequest&) {
    return FakeReply::text(401, "").header("X-Parlix-Error", "invalid_api_key");
  });
  try {
    runCloud();
    FAIL() << "no error";
  } catch (const ParlixCloudError& error) {
    EXPECT_EQ(error.status(), 401);
    EXPECT_EQ(error.code(), "invalid_api_key");
  }
  EXPECT_EQ(chats().size(), 1u);
}

TEST_F(ParlixCloudRunTest, ASkewedClockIsCorrectedOnceFromTheServersDate) {
  const auto serverNow = std::chrono::system_clock::now() + std::chrono::hours(1);
  server_.onHttp("POST", "/v1/chat/completions", [serverNow](const FakeRequest& r) {
    const int64_t stamp = std::stoll(r.header("X-Parlix-Timestamp").value_or("0"));
    const int64_t expected = std::chrono::duration_cast<std::chrono::seconds>(serverNow.time_since_epoch()).count();
    if (std::abs(stamp - expected) > 60) {
      return FakeReply::text(401, "").header("X-Parlix-Error", "clock_skew").header("Date", httpDate(serverNow));
    }
    return FakeReply::json(200, chatReply("on time"));
  });
  EXPECT_EQ(runCloud().text, "on time");
  EXPECT_EQ(chats().size(), 2u);
  EXPECT_NEAR(static_cast<double>(clock_.offsetSeconds()), 3600.0, 5.0);
  EXPECT_TRUE(signedBy(*signer_, chats()[1]));

  // Without a Date header there is nothing to correct by: no retry.
  server_.onHttp("POST", "/v1/chat/completions", [](const FakeRequest&) {
    return FakeReply::text(401, "").header("X-Parlix-Error", "clock_skew");
  });
  EXPECT_EQ(failureOf([&] { runCloud(); }), "other: Parlix Cloud 请求失败（HTTP 401）");
  EXPECT_EQ(chats().size(), 3u);
}

TEST_F(ParlixCloudRunTest, ALostConnectionIsRetriedOnceAndMayStillRenewTheKey) {
  int calls = 0;
  server_.onHttp("POST", "/v1/chat/completions", [&calls](const FakeRequest&) {
    ++calls;
    if (calls == 1) return FakeReply::dropped();
    if (calls == 2) return FakeReply::text(401, "").header("X-Parlix-Error", "invalid_api_key");
    return FakeReply::json(200, chatReply("third time"));
  });
  renewedKey_ = "key-2";
  EXPECT_EQ(runCloud().text, "third time");
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(log_->count("[AI-ENH] parlix_cloud connection lost, retrying once"), 1u);
}

TEST_F(ParlixCloudRunTest, OtherRefusalsFailAtOnceWithoutTheBody) {
  server_.onHttp("POST", "/v1/chat/completions", [](const FakeRequest&) {
    return FakeReply::json(500, {{"error", {{"message", "secret detail"}}}});
  });
  EXPECT_EQ(failureOf([&] { runCloud(); }), "other: Parlix Cloud 请求失败（HTTP 500）");
  EXPECT_EQ(log_->count("status=500"), 1u);
  EXPECT_EQ(log_->count("secret detail"), 0u);
}

// ----- The account.

class ScriptedCloudBackend final : public ParlixCloudAccountBackend {
 public:
  awaitable<std::optional<std::string>> availability() override {
    if (availabilityFailure) std::rethrow_exception(availabilityFailure);
    co_return reportedAvailability;
  }
  awaitable<void> refresh() override {
    ++refreshes;
    if (refreshFailure) std::rethrow_exception(refreshFailure);
    co_return;
  }
  awaitable<ParlixCloudCredential> resign(ParlixCloudCredential current) override {
    ++resigns;
    // Stays pending until the test lets it go, so that callers can meet while it runs.
    co_await gate->wait();
    current.key = "renewed";
    co_return current;
  }
  awaitable<NewSigner> createSigner() override { co_return NewSigner{std::make_shared<TestRequestSigner>(), {1, 2, 3}}; }
  awaitable<Registration> registerDevice(std::shared_ptr<RequestSigner>) override {
    if (registerFailure) std::rethrow_exception(registerFailure);
    co_return Registration{"device-key", "wallet-1", "device-1"};
  }
  awaitable<void> saveCredential(ParlixCloudCredential credential) override {
    saved = std::move(credential);
    co_return;
  }
  std::shared_ptr<RequestSigner> restoreSigner(const std::vector<uint8_t>&) override {
    return std::make_shared<TestRequestSigner>();
  }

  std::optional<std::string> reportedAvailability;
  std::exception_ptr availabilityFailure;
  std::exception_ptr refreshFailure;
  std::exception_ptr registerFailure;
  int refreshes = 0;
  int resigns = 0;
  std::optional<ParlixCloudCredential> saved;
  std::shared_ptr<OnceBox<void>> gate = std::make_shared<OnceBox<void>>();
};

class ParlixCloudAccountTest : public AIFixture {
 protected:
  platform::UserDefaults defaults_{"com.tovan.parlix.account-test", platform::Paths::configHome() / "account-test"};
  std::shared_ptr<ScriptedCloudBackend> backend_ = std::make_shared<ScriptedCloudBackend>();
  ParlixCloudAccount account_{backend_, defaults_};
};

TEST_F(ParlixCloudAccountTest, CallersMeetingOneRejectedKeyShareOneRenewal) {
  EXPECT_EQ(run(account_.resign("old")), std::nullopt);  // no credential yet
  account_.setCredential(ParlixCloudCredential{"old", {9}, "w"});
  std::vector<std::optional<std::string>> keys;
  for (int i = 0; i < 2; ++i) {
    asio::co_spawn(io_, account_.resign("old"), [&keys](std::exception_ptr e, std::optional<std::string> key) {
      ASSERT_FALSE(e);
      keys.push_back(key);
    });
  }
  io_.restart();
  io_.poll();
  EXPECT_EQ(backend_->resigns, 1);
  backend_->gate->resume();
  EXPECT_TRUE(eventually([&] {
    io_.restart();
    io_.poll();
    return keys.size() == 2;
  }));
  EXPECT_EQ(keys, (std::vector<std::optional<std::string>>{"renewed", "renewed"}));
  EXPECT_EQ(account_.credential()->key, "renewed");
  // A key that was replaced meanwhile gives the current one without a request.
  EXPECT_EQ(run(account_.resign("old")), "renewed");
  EXPECT_EQ(backend_->resigns, 1);
}

TEST_F(ParlixCloudAccountTest, ProviderCheckReadsTheCloudsRefusals) {
  const auto deactivated = run(account_.providerCheck());
  EXPECT_EQ(deactivated, AIModelVerificationResult::indeterminate("本机已停用，可以重新启用"));
  account_.setCredential(ParlixCloudCredential{"k", {}, "w"});
  EXPECT_EQ(run(account_.providerCheck()), AIModelVerificationResult::valid());
  using Code = AIEnhancementFailureCode;
  const std::string retry = "Parlix Cloud 操作失败，请稍后重试";
  const struct {
    int status;
    std::optional<std::string> code;
    AIModelVerificationResult expected;
  } kCases[] = {
      {403, "region_unavailable", AIModelVerificationResult::indeterminate("Parlix Cloud 在当前地区不可用")},
      {403, std::nullopt, AIModelVerificationResult::indeterminate(retry)},
      {401, "invalid_api_key", AIModelVerificationResult::indeterminate("本机已停用，可以重新启用")},
      {401, std::nullopt, AIModelVerificationResult::indeterminate(retry)},
      {404, std::nullopt, AIModelVerificationResult::invalid(retry, Code::unknown)},
      {400, std::nullopt, AIModelVerificationResult::invalid(retry, Code::incompatible)},
      {402, std::nullopt, AIModelVerificationResult::invalid(retry, Code::quotaExceeded)},
      {429, std::nullopt, AIModelVerificationResult::invalid(retry, Code::rateLimited)},
      {500, std::nullopt, AIModelVerificationResult::invalid(retry, Code::unknown)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.status);
    backend_->refreshFailure = std::make_exception_ptr(ParlixCloudError(c.status, c.code));
    EXPECT_EQ(run(account_.providerCheck()), c.expected);
  }
}

TEST_F(ParlixCloudAccountTest, AvailabilityIsStoredOrRemoved) {
  backend_->reportedAvailability = "open";
  run(account_.refreshAvailability());
  EXPECT_EQ(defaults_.stringValue("parlixCloudAvailability"), "open");
  backend_->availabilityFailure = std::make_exception_ptr(std::runtime_error("unreachable"));
  run(account_.refreshAvailability());
  EXPECT_EQ(defaults_.stringValue("parlixCloudAvailability"), "open");
  backend_->availabilityFailure = nullptr;
  backend_->reportedAvailability.reset();
  run(account_.refreshAvailability());
  EXPECT_EQ(defaults_.stringValue("parlixCloudAvailability"), std::nullopt);
  EXPECT_EQ(backend_->refreshes, 0);  // no credential, no refresh
}

TEST_F(ParlixCloudAccountTest, EnablingRegistersOnceAndReportsFailures) {
  defaults_.set(ParlixCloudAccount::kDeactivatedByUserKey, true);
  run(account_.enable(false));
  ASSERT_TRUE(account_.credential().has_value());
  EXPECT_EQ(account_.credential()->key, "device-key");
  EXPECT_EQ(backend_->saved, account_.credential());
  EXPECT_EQ(defaults_.boolValue(ParlixCloudAccount::kDeactivatedByUserKey), std::nullopt);
  EXPECT_TRUE(ParlixCloudAccountState::hasDeviceCredential());
  EXPECT_EQ(log_->count("[PARLIX_CLOUD] enabled automatic=false"), 1u);
  run(account_.enable(false));  // has a credential: nothing happens
  EXPECT_EQ(log_->count("enabled automatic"), 1u);

  ParlixCloudAccount fresh(backend_, defaults_);
  backend_->registerFailure = std::make_exception_ptr(ParlixCloudError(403, "region_unavailable"));
  run(fresh.enable(true));
  EXPECT_FALSE(fresh.credential().has_value());
  EXPECT_FALSE(fresh.isBusy());
  EXPECT_EQ(fresh.failure(), std::nullopt);
  EXPECT_EQ(log_->count("[PARLIX_CLOUD] auto enable failed: status=403 code=region_unavailable"), 1u);
  run(fresh.enable(false));
  EXPECT_EQ(fresh.failure(), "Parlix Cloud 在当前地区不可用");
  EXPECT_EQ(log_->count("[PARLIX_CLOUD] enable failed: status=403 code=region_unavailable"), 1u);
}

TEST(ParlixCloudUnavailableTest, TheAppWithoutTheCloudAccountFeatureReportsUnavailable) {
  auto& io = mainThreadContext();
  auto& account = ParlixCloudAccount::shared();
  EXPECT_EQ(runSync(io, account.providerCheck()), AIModelVerificationResult::indeterminate("本机已停用，可以重新启用"));
  EXPECT_EQ(runSync(io, account.runAuthorization()), std::nullopt);
  runSync(io, account.enable(false));
  EXPECT_FALSE(account.credential().has_value());
  EXPECT_EQ(account.failure(), "Parlix Cloud 操作失败，请稍后重试");
}

}  // namespace
}  // namespace parlix::test
