// The Tympan executable through the real IPC layer: launched on demand by its service
// name, reached through its anonymous endpoint, recognising pipelined chunks in order,
// errors in their one object form, the app-only key installation, and the idle exit with
// status 0 after its logs are flushed.
#include <signal.h>

#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Platform/Defaults/UserDefaults.h"
#include "Platform/IPC/Connection.h"
#include "Platform/IPC/ServiceLauncher.h"
#include "Platform/IPC/ServiceLocation.h"
#include "Platform/Paths/Paths.h"
#include "Platform/System/ProcessInfo.h"
#include "Shared/Foundation/CodableHelpers.h"
#include "Shared/Protocols/ServiceNames.h"
#include "Shared/Protocols/TympanProtocol.h"
#include "Tympan/Testing/TestEngine.h"
#include "tests/Platform/IPC/ProcessHelpers.h"
#include "tests/Tympan/Service/ServiceTestSupport.h"

namespace parlix {
namespace {

using namespace std::chrono_literals;

// The services a test started (on demand or as children), stopped by pid at its end.
struct Started {
  std::vector<pid_t> pids;
  ~Started() {
    for (pid_t pid : pids) {
      if (pid > 0 && platform::ProcessInfo::processExists(pid)) ::kill(pid, SIGTERM);
    }
  }
};

class TympanProcessTest : public ::testing::Test {
 protected:
  // The service inherits the PARLIX_* variables of this process when it is launched.
  static void configure(const std::string& engines, const std::string& timing = "") {
    ::setenv("PARLIX_TEST_TYMPAN_ENGINES", engines.c_str(), 1);
    if (timing.empty()) {
      ::unsetenv("PARLIX_TEST_TYMPAN_TIMING");
    } else {
      ::setenv("PARLIX_TEST_TYMPAN_TIMING", timing.c_str(), 1);
    }
  }

  std::shared_ptr<TympanProxy> launchByName() {
    auto proxy = std::make_shared<TympanProxy>(connectToService(kTympanName));
    status(*proxy);  // connects, launching the service
    const auto peer = proxy->connection()->peer();
    started.pids.push_back(peer ? peer->pid : -1);
    return proxy;
  }

  template <class... T, class F>
  auto call(F send) {
    return test::await(pool, awaitReply<T...>(std::move(send)));
  }

  std::optional<Data> status(TympanProxy& proxy) {
    return call<std::optional<Data>>([&](Reply<std::optional<Data>> r) { proxy.getStatusWithReply(std::move(r)); });
  }

  std::shared_ptr<TympanProxy> throughEndpoint(TympanProxy& named) {
    const auto endpoint = call<std::optional<ListenerEndpoint>>(
        [&](Reply<std::optional<ListenerEndpoint>> r) { named.getListenerEndpointWithReply(std::move(r)); });
    EXPECT_TRUE(endpoint && endpoint->isValid());
    return std::make_shared<TympanProxy>(platform::Connection::toEndpoint(*endpoint));
  }

  void startSession(TympanProxy& proxy, const std::string& streamId, std::vector<std::string> engines) {
    call<>([&](Reply<> r) {
      proxy.startSessionWithStreamId(streamId, 16000, std::nullopt, std::move(engines), std::nullopt, std::nullopt,
                                     std::nullopt, std::nullopt, std::move(r));
    });
  }

  // Sends one chunk; the reply comes to the returned future.
  std::future<std::optional<Data>> push(TympanProxy& proxy, const std::string& streamId, const std::vector<uint8_t>& pcm,
                                        bool last, int64_t remainingMs) {
    auto promise = std::make_shared<std::promise<std::optional<Data>>>();
    proxy.recognizeWithStreamId(streamId, pcm, 16000, std::nullopt, std::nullopt, std::nullopt, false, std::nullopt,
                                std::nullopt, std::nullopt, last, remainingMs,
                                Reply<std::optional<Data>>([promise](std::optional<Data> data, std::optional<ErrorObject> error) {
                                  if (error) {
                                    promise->set_exception(std::make_exception_ptr(RemoteError(*error)));
                                  } else {
                                    promise->set_value(std::move(data));
                                  }
                                }));
    return promise->get_future();
  }

  static std::optional<ErrorObject> remoteError(const std::function<void()>& work) {
    try {
      work();
    } catch (const RemoteError& error) {
      return error.object();
    }
    return std::nullopt;
  }

  IoThreadPool pool{2};
  Started started;
};

TEST_F(TympanProcessTest, StatusProbeAnswersPresentEmptyDataOnBothListeners) {
  configure(R"({"deepgram":{}})");
  auto named = launchByName();
  const auto probe = status(*named);
  ASSERT_TRUE(probe.has_value());
  EXPECT_TRUE(probe->empty());

  auto anonymous = throughEndpoint(*named);
  const auto again = status(*anonymous);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->empty());
}

TEST_F(TympanProcessTest, PipelinedChunksThroughTheEndpointEndWithTheWholeTranscript) {
  configure(R"({"deepgram":{"processDelayMs":2},"soniox":{}})");
  auto named = launchByName();
  auto asr = throughEndpoint(*named);
  startSession(*asr, "process-stream-1", {"deepgram"});

  std::vector<std::vector<uint8_t>> chunks;
  for (int i = 0; i < 20; ++i) chunks.push_back(test::speech(1600, i + 1));  // 100 ms each
  // Every chunk is sent before any reply is read, as a client pushing live audio does.
  std::vector<std::future<std::optional<Data>>> replies;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const bool last = i + 1 == chunks.size();
    replies.push_back(push(*asr, "process-stream-1", chunks[i], last, last ? 1000 : 0));
  }
  for (std::size_t i = 0; i + 1 < replies.size(); ++i) ASSERT_TRUE(replies[i].get().has_value());
  const auto data = replies.back().get();
  ASSERT_TRUE(data);
  const auto results = CodableHelpers::decode<std::vector<AsrResult>>(textOf(*data));
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results.back().text, TestEngine::transcriptFor(chunks));
  EXPECT_EQ(results.back().isPartial, false);
  EXPECT_EQ(results.back().engineType, "deepgram");
}

TEST_F(TympanProcessTest, ErrorsCrossInTheSharedErrorObjectForm) {
  configure(R"({"deepgram":{}})");
  auto named = launchByName();
  startSession(*named, "bad-audio", {"deepgram"});
  const auto error = remoteError([&] { push(*named, "bad-audio", std::vector<uint8_t>(3, 1), false, 0).get(); });
  ASSERT_TRUE(error);
  const ErrorObject expected = SharedError::audioInvalidFormat("Data size 3 not aligned to frame size 2").nsError();
  EXPECT_EQ(error->domain, expected.domain);
  EXPECT_EQ(error->code, expected.code);
  EXPECT_EQ(error->localizedDescription, expected.localizedDescription);

  const auto unknown = remoteError([&] {
    call<>([&](Reply<> r) { named->resetEngineHealth("no_such_engine", std::move(r)); });
  });
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*unknown, SharedError::invalidParameter("Unknown engine type: no_such_engine").nsError());
}

TEST_F(TympanProcessTest, ApiKeysAreTakenOnlyFromTheApp) {
  configure("{}");
  auto named = launchByName();
  auto setKeys = [&](TympanProxy& proxy) {
    return remoteError([&] { call<>([&](Reply<> r) { proxy.setApiKeys(dataFrom(R"({"deepgram":"k"})"), std::move(r)); }); });
  };
  const auto refused = setKeys(*named);
  ASSERT_TRUE(refused);
  EXPECT_THAT(refused->localizedDescription, ::testing::HasSubstr("accepted only from the Parlix app"));

  // A service started while this test counts as the app takes them.
  named->connection()->invalidate();
  for (pid_t pid : started.pids) ::kill(pid, SIGTERM);
  ASSERT_TRUE(test::eventually([&] { return !platform::ProcessInfo::processExists(started.pids.back()); }));
  ::setenv("PARLIX_TEST_APP_EXECUTABLE", "tympan_service_tests", 1);
  auto asApp = launchByName();
  EXPECT_FALSE(setKeys(*asApp));
  ::unsetenv("PARLIX_TEST_APP_EXECUTABLE");
}

std::string readLogs() {
  std::string all;
  const auto folder = platform::Paths::logs();
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    all += text.str();
  }
  return all;
}

TEST_F(TympanProcessTest, IdleServiceExitsWithStatusZeroAfterItsWindowWithItsLogsWritten) {
  configure(R"({"deepgram":{}})", R"({"idleTickMs":50,"idleTimeoutMs":400})");
  // Every line is written (no sampling), so the exit line shows whether the logs were
  // flushed before the process ended.
  platform::UserDefaults(std::string(kTympanName)).set("logging.sample.forceAll", true);
  auto child = platform::test::startChild("Tympan", {});
  started.pids.push_back(child.pid);
  const auto socket = platform::ServiceLocation::socketPath(kTympanName);
  ASSERT_TRUE(test::eventually([&] {
    int error = 0;
    return platform::ServiceLauncher::tryConnect(socket, error).isValid();
  }));

  // While a client is connected the service stays, however long it is quiet.
  auto client = std::make_shared<TympanProxy>(connectToService(kTympanName));
  status(*client);
  std::this_thread::sleep_for(800ms);
  ASSERT_TRUE(platform::ProcessInfo::processExists(child.pid));
  client->connection()->invalidate();

  const auto left = std::chrono::steady_clock::now();
  const auto [exitStatus, output] = platform::test::finish(child);
  EXPECT_EQ(exitStatus, 0) << output;
  EXPECT_LT(std::chrono::steady_clock::now() - left, 3s);
  EXPECT_THAT(readLogs(), ::testing::HasSubstr("Tympan 空闲超时"));
}

}  // namespace
}  // namespace parlix
