// The Tympan keep-alive against a scripted Tympan over the real IPC layer: the key map and
// its log lines, the reconnect budget, and termination.
#include <stdlib.h>

#include <filesystem>

#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Parlix/Keychain/KeyDiagnostics.h"
#include "Parlix/Keychain/KeychainError.h"
#include "Parlix/SpeechServices/TympanKeepAlive.h"
#include "Platform/Paths/Paths.h"
#include "Shared/Foundation/IoThreadPool.h"
#include "tests/Parlix/SpeechServices/FakeServices.h"
#include "tests/Support/LogRecorder.h"
#include "tests/Support/TestSupport.h"

namespace parlix::test {
namespace {

using namespace std::chrono_literals;

class TympanKeepAliveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("PARLIX_TEST_APP_EXECUTABLE", "parlix_speech_services_tests", 1);
    const auto empty = platform::Paths::cacheHome() / "no-services";
    std::filesystem::create_directories(empty);
    ::setenv("PARLIX_TEST_SERVICE_DIR", empty.c_str(), 1);
    logs = LogRecorder::install();
    tympan = FakeTympan::start();
  }
  void TearDown() override {
    if (keepAlive) asio::post(strand, asio::use_future([k = keepAlive] { k->terminate(); })).get();
    pool.stop();
    pool.join();
  }

  void start(std::map<std::string, std::string> stored, std::set<std::string> unreadable = {}) {
    TympanKeepAlive::Options options;
    options.reconnectDelaySeconds = 0.02;
    keepAlive = TympanKeepAlive::make(
        [stored, unreadable](std::string engine) -> awaitable<std::optional<std::string>> {
          if (unreadable.count(engine)) throw KeychainError::retrieveFailed(KeychainStatus::interactionNotAllowed);
          const auto it = stored.find(engine);
          co_return it == stored.end() ? std::nullopt : std::optional<std::string>(it->second);
        },
        strand, options);
    asio::post(strand, [k = keepAlive] { k->prewarmTympan(); });
  }
  std::vector<std::string> payloads() {
    std::lock_guard lock(tympan->mutex);
    return tympan->apiKeyPayloads;
  }

  IoThreadPool pool{1};
  asio::strand<asio::any_io_executor> strand = asio::make_strand(pool.executor());
  std::shared_ptr<LogRecorder> logs;
  std::shared_ptr<FakeTympan> tympan;
  std::shared_ptr<TympanKeepAlive> keepAlive;
};

TEST(KeyDiagnosticsTest, FingerprintsAndKeychainFailureClasses) {
  EXPECT_EQ(KeyDiagnostics::keyFingerprint(""), "empty");
  EXPECT_EQ(KeyDiagnostics::keyFingerprint("abc"), "ba7816bf");  // SHA-256("abc") begins so
  const struct {
    std::exception_ptr error;
    std::pair<std::string, std::string> expected;
  } cases[] = {
      {std::make_exception_ptr(KeychainError::retrieveFailed(KeychainStatus::interactionNotAllowed)),
       {"interactionNotAllowed", "keychain_reauth_required"}},
      {std::make_exception_ptr(KeychainError::retrieveFailed(KeychainStatus::itemNotFound)), {"itemNotFound", "notFound"}},
      {std::make_exception_ptr(KeychainError::retrieveFailed(KeychainStatus::userCanceled)), {"userCanceled", "retriable"}},
      {std::make_exception_ptr(KeychainError::retrieveFailed(KeychainStatus::authFailed)), {"authFailed", "authLocked"}},
      {std::make_exception_ptr(KeychainError::retrieveFailed(-2070)), {"status(-2070)", "fatal"}},
      {std::make_exception_ptr(KeychainError::invalidData()), {"invalidData", "fatal"}},
      {std::make_exception_ptr(std::runtime_error("x")), {"unknown", "fatal"}},
  };
  for (const auto& c : cases) EXPECT_EQ(KeyDiagnostics::classifyKeychainError(c.error), c.expected);
}

TEST_F(TympanKeepAliveTest, EveryStoredKeyIsHandedOverAndOnlyItsFingerprintIsLogged) {
  start({{"deepgram", "dg-secret-1"}, {"groq", ""}, {"elevenLabs", "el-secret-2"}}, {"soniox"});
  ASSERT_TRUE(eventually([&] { return payloads().size() == 1; }));
  EXPECT_EQ(nlohmann::json::parse(payloads()[0]),
            (nlohmann::json{{"deepgram", "dg-secret-1"}, {"elevenLabs", "el-secret-2"}}));
  ASSERT_TRUE(eventually([&] { return logs->count("✅ [KEY-INJECT] XPC setApiKeys delivered count=2") == 1; }));
  EXPECT_EQ(logs->count("[KEY-INJECT] found: deepgram=true soniox=false elevenLabs=true groq=false | hashes: deepgram=" +
                        KeyDiagnostics::keyFingerprint("dg-secret-1") + " soniox=error elevenLabs=" +
                        KeyDiagnostics::keyFingerprint("el-secret-2") + " groq=empty"),
            1u);
  EXPECT_EQ(logs->count("[KEY-INJECT] read errors: soniox=interactionNotAllowed/keychain_reauth_required"), 1u);
  EXPECT_TRUE(eventually([&] { return logs->count("✅ Tympan is running (pre-warmed)") == 1; }));
  EXPECT_EQ(logs->count("secret"), 0u);
}

TEST_F(TympanKeepAliveTest, ADroppedConnectionIsMadeAgainWithTheKeysAndASuccessResetsTheBudget) {
  start({});
  ASSERT_TRUE(eventually([&] { return payloads().size() == 1; }));
  EXPECT_EQ(payloads()[0], "{}");
  for (std::size_t round = 2; round <= 3; ++round) {
    tympan->dropClients();
    ASSERT_TRUE(eventually([&] { return payloads().size() == round; })) << round;
    ASSERT_TRUE(eventually([&] { return logs->count("✅ Tympan 保活重连成功，计数器已重置") == round - 1; }));
  }
  EXPECT_EQ(logs->count("⚠️ Tympan 保活连接断开，重连 1/5..."), 2u);
  EXPECT_EQ(logs->count("重连 2/5"), 0u);
}

TEST_F(TympanKeepAliveTest, WithTympanGoneForGoodTheKeepAliveGivesUpAfterFiveAttempts) {
  start({});
  ASSERT_TRUE(eventually([&] { return payloads().size() == 1; }));
  tympan->stop();
  ASSERT_TRUE(eventually([&] { return logs->count("❌ Tympan 保活连接重试 5 次后放弃") == 1; }));
  for (int n = 1; n <= 5; ++n) EXPECT_EQ(logs->count(fmt::format("重连 {}/5...", n)), 1u) << n;
}

}  // namespace
}  // namespace parlix::test
