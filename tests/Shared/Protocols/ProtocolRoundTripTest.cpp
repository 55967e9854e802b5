// The three protocols over real sockets: arguments and replies arrive intact, errors
// keep their error-object form, wrong shapes and callers not allowed never reach the
// exported object, and endpoints cross.
#include <stdlib.h>
#include <unistd.h>

#include <future>

#include <gtest/gtest.h>

#include "Platform/IPC/Listener.h"
#include "Platform/IPC/ServiceLocation.h"
#include "Shared/Protocols/ServiceNames.h"
#include "tests/Shared/Protocols/Fakes.h"
#include "tests/Support/TestSupport.h"

namespace parlix {
namespace {

using namespace std::chrono_literals;

// Waits for a reply handler's values (and error) with a bound.
template <class... T>
struct Outcome {
  std::shared_ptr<std::promise<std::tuple<T..., std::optional<ErrorObject>>>> promise =
      std::make_shared<std::promise<std::tuple<T..., std::optional<ErrorObject>>>>();
  Reply<T...> reply() const {
    auto p = promise;
    return Reply<T...>([p](T... values, std::optional<ErrorObject> error) {
      p->set_value(std::make_tuple(std::move(values)..., std::move(error)));
    });
  }
  std::tuple<T..., std::optional<ErrorObject>> get() const {
    auto future = promise->get_future();
    if (future.wait_for(5s) != std::future_status::ready) throw std::runtime_error("no reply within 5 s");
    return future.get();
  }
};

class ProtocolRoundTripTest : public ::testing::Test {
 protected:
  template <class P>
  std::shared_ptr<platform::Connection> serve(std::shared_ptr<P> object, const std::string& base) {
    const std::string name = "com.tovan.parlix.test." + base + "." + std::to_string(::getpid());
    auto listener = platform::Listener::forService(name);
    listener->setExportedObject(exportedObject(object));
    listener->resume();
    listeners.push_back(listener);
    return platform::Connection::toService({name, "unused", {}});
  }
  // Counts this test executable as the app from here on (a test-build seam).
  static void actAsTheApp() {
    const auto self = platform::ServiceLocation::installFolder();
    ::setenv("PARLIX_TEST_APP_EXECUTABLE", "shared_protocols_tests", 1);
    ASSERT_TRUE(std::filesystem::exists(self / "shared_protocols_tests"));
  }
  void SetUp() override { ::unsetenv("PARLIX_TEST_APP_EXECUTABLE"); }
  void TearDown() override {
    for (auto& l : listeners) l->invalidate();
    ::unsetenv("PARLIX_TEST_APP_EXECUTABLE");
  }

  std::vector<std::shared_ptr<platform::Listener>> listeners;
};

TEST_F(ProtocolRoundTripTest, ArgumentsAndRepliesCrossIntact) {
  auto fake = std::make_shared<test::FakeTympan>();
  TympanProxy tympan(serve(fake, "asr"));

  Outcome<std::optional<Data>> full, sparse;
  tympan.recognizeWithStreamId("stream-1", Data(3200, 7), 16000, "soniox", std::vector<std::string>{"soniox", "deepgram"},
                               "race", true, "zh", dataFrom("{}"), dataFrom("{}"), true, 1500, full.reply());
  const auto [results, error] = full.get();
  EXPECT_FALSE(error);
  ASSERT_TRUE(results);
  EXPECT_EQ(textOf(*results), R"([{"text":"hello"}])");
  EXPECT_EQ(fake->lastSelectedEngines, (std::vector<std::string>{"soniox", "deepgram"}));
  EXPECT_TRUE(fake->sawEngineConfigs && fake->sawAdvancedConfig);

  tympan.recognizeWithStreamId("stream-1", Data{}, 16000, std::nullopt, std::nullopt, std::nullopt, false,
                               std::nullopt, std::nullopt, std::nullopt, false, -1, sparse.reply());
  sparse.get();
  EXPECT_EQ(fake->lastSelectedEngines, std::vector<std::string>{"<absent>"});
  EXPECT_FALSE(fake->sawEngineConfigs || fake->sawAdvancedConfig);
  EXPECT_EQ(fake->calls(), (std::vector<std::string>{"recognize stream-1 3200 16000 soniox ai zh last 1500",
                                                     "recognize stream-1 0 16000 - noai - more -1"}));
}

TEST_F(ProtocolRoundTripTest, AnEmptyStatusReplyIsPresentAndNotAbsent) {
  auto tympanFake = std::make_shared<test::FakeTympan>();
  auto orchestratorFake = std::make_shared<test::FakeOrchestrator>();
  TympanProxy tympan(serve(tympanFake, "asr"));
  OrchestratorProxy orchestrator(serve(orchestratorFake, "orch"));

  Outcome<std::optional<Data>> status, route;
  tympan.getStatusWithReply(status.reply());
  const auto [statusData, statusError] = status.get();
  EXPECT_FALSE(statusError);
  ASSERT_TRUE(statusData.has_value());
  EXPECT_TRUE(statusData->empty());

  orchestrator.route(dataFrom(R"({"text":"hi"})"), route.reply());
  const auto [routeData, routeError] = route.get();
  EXPECT_FALSE(routeData.has_value());
  EXPECT_FALSE(routeError);
}

TEST_F(ProtocolRoundTripTest, ErrorsKeepTheirErrorObjectForm) {
  actAsTheApp();
  auto tympanFake = std::make_shared<test::FakeTympan>();
  tympanFake->cancelError = SharedError::streamNotFound("stream-9");
  auto refinexFake = std::make_shared<test::FakeRefinex>();
  TympanProxy tympan(serve(tympanFake, "asr"));
  RefinexProxy refinex(serve(refinexFake, "llm"));

  Outcome<> cancel, reset;
  int deliveryErrors = 0;
  tympan.cancelRecognition("stream-9", Reply<>([p = cancel.promise](std::optional<ErrorObject> e) {
                                          p->set_value(std::make_tuple(std::move(e)));
                                        },
                                        [&](const ErrorObject&) { ++deliveryErrors; }));
  const auto [cancelError] = cancel.get();
  ASSERT_TRUE(cancelError);
  EXPECT_EQ(*cancelError, SharedError::streamNotFound("stream-9").nsError());
  EXPECT_EQ(deliveryErrors, 0);  // the service's own error is a reply, not a delivery failure

  // A service that drops a reply unanswered still answers: xpcInvalidResponse.
  tympan.resetEngineHealth("soniox", reset.reply());
  const auto [resetError] = reset.get();
  ASSERT_TRUE(resetError);
  EXPECT_EQ(resetError->domain, SharedError::kDomain);
  EXPECT_EQ(resetError->code, 1002);

  // An error reply of a method with scalar values gives the defaults with the error.
  Outcome<std::int32_t, bool> refused, granted;
  refinex.prepareLocalMLXHardPreemption("   ", refused.reply());
  const auto [pid, active, error] = refused.get();
  EXPECT_EQ(pid, 0);
  EXPECT_FALSE(active);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->localizedDescription, "Invalid parameter: ASR priority reason must not be empty");
  refinex.prepareLocalMLXHardPreemption("register_enhancement", granted.reply());
  EXPECT_EQ(granted.get(), std::make_tuple(4242, true, std::optional<ErrorObject>()));
}

TEST_F(ProtocolRoundTripTest, WrongShapesNeverReachTheExportedObject) {
  auto fake = std::make_shared<test::FakeTympan>();
  auto connection = serve(fake, "asr");
  const auto& real = *TympanProtocol::table().interface().find("cancelRecognition:withReply:");
  platform::MethodSpec unknown = real;
  unknown.name = "launchMissiles:withReply:";

  const struct {
    const char* name;
    const platform::MethodSpec* method;
    std::vector<platform::Value> args;
    const char* expected;
  } kCases[] = {
      {"integer for a string", &real, {std::int64_t{5}}, "argument 0 (streamId) must be a string, got a 64-bit integer"},
      {"null for a string", &real, {std::monostate{}}, "must be a string, got null"},
      {"too many arguments", &real, {std::string("a"), std::string("b")}, "expected 1 arguments, got 2"},
      {"invalid UTF-8", &real, {std::string("\xC3\x28")}, "is not valid UTF-8"},
      {"unknown method", &unknown, {std::string("a")}, "unknown method launchMissiles:withReply:"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto promise = std::make_shared<std::promise<platform::CallResult>>();
    connection->call(*c.method, c.args, [promise](platform::CallResult r) { promise->set_value(std::move(r)); });
    auto future = promise->get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    const auto r = future.get();
    ASSERT_TRUE(r.error);
    EXPECT_TRUE(r.fromPeer);
    EXPECT_EQ(r.error->domain, SharedError::kDomain);
    EXPECT_EQ(r.error->code, 6001);
    EXPECT_NE(r.error->description.find(c.expected), std::string::npos) << r.error->description;
  }
  EXPECT_TRUE(fake->calls().empty());
}

TEST_F(ProtocolRoundTripTest, AppOnlyMethodsAcceptOnlyTheApp) {
  auto fake = std::make_shared<test::FakeTympan>();
  TympanProxy stranger(serve(fake, "asr.strangers"));
  Outcome<> refused;
  stranger.setApiKeys(dataFrom(R"({"soniox":"secret"})"), refused.reply());
  const auto [error] = refused.get();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 6001);
  EXPECT_EQ(error->localizedDescription, "Invalid parameter: setApiKeys:withReply: is accepted only from the Parlix app");
  EXPECT_TRUE(fake->calls().empty());

  // Peers are classified when they connect, by the listener's policy.
  actAsTheApp();
  TympanProxy app(serve(fake, "asr.app"));
  Outcome<> accepted;
  app.setApiKeys(dataFrom(R"({"soniox":"secret"})"), accepted.reply());
  EXPECT_FALSE(std::get<0>(accepted.get()));
  EXPECT_EQ(fake->calls(), std::vector<std::string>{R"(keys {"soniox":"secret"})"});
}

TEST_F(ProtocolRoundTripTest, AnEndpointFetchedFromTympanIsRegisteredWithNexiloAndConnects) {
  actAsTheApp();
  auto tympanFake = std::make_shared<test::FakeTympan>();
  auto anonymous = platform::Listener::anonymous();
  anonymous->setExportedObject(exportedObject(tympanFake));
  anonymous->resume();
  listeners.push_back(anonymous);
  tympanFake->endpoint = anonymous->endpoint();
  auto orchestratorFake = std::make_shared<test::FakeOrchestrator>();
  TympanProxy tympan(serve(tympanFake, "asr"));
  OrchestratorProxy orchestrator(serve(orchestratorFake, "orch"));

  Outcome<std::optional<ListenerEndpoint>> fetched;
  tympan.getListenerEndpointWithReply(fetched.reply());
  auto [endpoint, fetchError] = fetched.get();
  ASSERT_TRUE(endpoint && endpoint->isValid());
  Outcome<> registered;
  orchestrator.registerASREndpoint(*endpoint, registered.reply());
  EXPECT_FALSE(std::get<0>(registered.get()));
  ASSERT_TRUE(orchestratorFake->registered);

  TympanProxy throughEndpoint(platform::Connection::toEndpoint(*orchestratorFake->registered));
  Outcome<std::optional<Data>> status;
  throughEndpoint.getStatusWithReply(status.reply());
  EXPECT_TRUE(std::get<0>(status.get()).has_value());
}

TEST_F(ProtocolRoundTripTest, OneWayMessagesArriveAndPendingCallsFailAsInvalid) {
  actAsTheApp();
  auto refinexFake = std::make_shared<test::FakeRefinex>();
  RefinexProxy refinex(serve(refinexFake, "llm"));
  refinex.setLocalMLXASRWorkActive(true);
  Outcome<std::optional<std::string>> poll;
  refinex.pollLocalMLXEnhancementDraft("unknown", poll.reply());
  EXPECT_EQ(poll.get(), std::make_tuple(std::optional<std::string>(), std::optional<ErrorObject>()));
  EXPECT_EQ(refinexFake->calls(), (std::vector<std::string>{"asr active", "poll unknown"}));

  auto orchestratorFake = std::make_shared<test::FakeOrchestrator>();
  OrchestratorProxy orchestrator(serve(orchestratorFake, "orch"));
  auto delivery = std::make_shared<std::promise<ErrorObject>>();
  orchestrator.pushAudioRaw("s1", Data(3200, 1), false, 100,
                            Reply<std::optional<Data>>([](std::optional<Data>, std::optional<ErrorObject>) {},
                                                       [delivery](const ErrorObject& e) { delivery->set_value(e); }));
  ASSERT_TRUE(parlix::test::eventually([&] { return orchestratorFake->calls().size() == 1; }));
  orchestrator.connection()->invalidate();
  auto future = delivery->get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  const ErrorObject error = future.get();
  EXPECT_TRUE(ConnectionErrors::isInvalid(error));
  EXPECT_EQ(error.domain, ConnectionErrors::kDomain);
  EXPECT_EQ(error.code, 4099);
}

TEST_F(ProtocolRoundTripTest, ACoroutineAwaitsAReply) {
  auto refinexFake = std::make_shared<test::FakeRefinex>();
  RefinexProxy refinex(serve(refinexFake, "llm"));
  asio::io_context io;
  auto resident = [&](Reply<bool> r) { refinex.isLocalMLXModelResident("loaded", std::move(r)); };
  EXPECT_TRUE(parlix::test::runSync(io, awaitReply<bool>(resident)));

  auto halt = [&](Reply<std::optional<Data>> r) { refinex.haltLocalMLXWork("asr", std::move(r)); };
  try {
    parlix::test::runSync(io, awaitReply<std::optional<Data>>(halt));
    ADD_FAILURE() << "halting from a process that is not the app succeeded";
  } catch (const RemoteError& e) {
    EXPECT_EQ(e.object().code, 6001);
  }
}

}  // namespace
}  // namespace parlix
