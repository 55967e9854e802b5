// The IPC layer between real processes: launch on demand (racing clients start one
// copy), peer death mid-call, a foreign uid refused, and an endpoint passed on to a
// third process.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "Platform/IPC/Connection.h"
#include "Platform/IPC/Listener.h"
#include "Platform/IPC/ServiceLocation.h"
#include "Platform/Paths/Paths.h"
#include "Platform/System/ProcessInfo.h"
#include "tests/Platform/IPC/IpcTestSupport.h"
#include "tests/Platform/IPC/ProcessHelpers.h"
#include "tests/Platform/IPC/TestHandler.h"
#include "tests/Support/TestSupport.h"

namespace parlix::platform {
namespace {

using parlix::test::eventually;
using test::callAndWait;
using test::pidOf;

int lineCount(const std::string& path) {
  std::ifstream in(path);
  int n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

std::string launchLog() { return (Paths::runtimeDir().parent_path() / ("launches-" + test::uniqueServiceName("log"))).string(); }

// Services the test started, stopped by pid at the end.
struct Started {
  std::vector<pid_t> pids;
  ~Started() {
    for (pid_t p : pids) {
      if (p > 0) ::kill(p, SIGTERM);
    }
  }
};

TEST(ProcessTest, TwoRacingClientsStartOneServiceThatExitsWhenIdle) {
  const std::string name = test::uniqueServiceName("race");
  const std::string log = launchLog();
  auto a = test::startChild(test::kServiceExecutable, {"client", name, log, "1500"});
  auto b = test::startChild(test::kServiceExecutable, {"client", name, log, "1500"});
  const auto [statusA, outA] = test::finish(a);
  const auto [statusB, outB] = test::finish(b);
  ASSERT_EQ(statusA, 0) << outA;
  ASSERT_EQ(statusB, 0) << outB;
  EXPECT_EQ(outA, outB);  // both talked to the same service process
  EXPECT_EQ(lineCount(log), 1);

  // That service leaves once its clients are gone (its idle time is 1.5 s).
  const pid_t service = std::stoi(outA.substr(4));
  Started started{{service}};
  EXPECT_TRUE(eventually([&] { return !ProcessInfo::processExists(service); }, std::chrono::seconds(5)));
}

TEST(ProcessTest, PeerDeathFailsPendingCallsAndTheNextCallRelaunches) {
  const std::string name = test::uniqueServiceName("death");
  const std::string log = launchLog();
  auto connection = Connection::toService(test::testService(name, log));
  std::atomic<int> interruptions{0}, invalidations{0};
  connection->setInterruptionHandler([&] { ++interruptions; });
  connection->setInvalidationHandler([&] { ++invalidations; });
  Started started;
  const pid_t first = pidOf(*connection);
  started.pids.push_back(first);
  ASSERT_GT(first, 0);

  auto pending = std::make_shared<std::promise<CallResult>>();
  connection->call(test::method("sleep"), {std::int64_t{5000}}, [pending](CallResult r) { pending->set_value(r); });
  const auto crash = callAndWait(*connection, "crash");
  ASSERT_TRUE(crash.error);
  EXPECT_EQ(crash.error->code, IpcError::kInvalid);
  auto future = pending->get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_EQ(future.get().error->code, IpcError::kInvalid);
  EXPECT_TRUE(eventually([&] { return interruptions == 1; }));

  const pid_t second = pidOf(*connection);
  started.pids.push_back(second);
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first);
  EXPECT_EQ(lineCount(log), 2);
  EXPECT_EQ(interruptions, 1);
  EXPECT_EQ(invalidations, 0);
  connection->invalidate();
  EXPECT_TRUE(eventually([&] { return invalidations == 1; }));
}

TEST(ProcessTest, AMissingServiceExecutableInvalidatesTheConnection) {
  ServiceDescriptor missing{test::uniqueServiceName("missing"), "no_such_service_executable", {}};
  auto connection = Connection::toService(missing);
  std::atomic<int> invalidations{0};
  connection->setInvalidationHandler([&] { ++invalidations; });
  const auto r = callAndWait(*connection, "pid");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->code, IpcError::kInvalid);
  EXPECT_NE(r.error->failureReason.find("service executable not found"), std::string::npos) << r.error->failureReason;
  EXPECT_TRUE(eventually([&] { return invalidations == 1; }));
}

TEST(ProcessTest, TestBuildsLaunchFromTheServiceFolderOverride) {
  const auto folder = Paths::runtimeDir().parent_path() / "override";
  std::filesystem::create_directories(folder);
  std::filesystem::create_symlink(ServiceLocation::installFolder() / test::kServiceExecutable, folder / "renamed_service");
  ServiceDescriptor renamed = test::testService(test::uniqueServiceName("override"));
  renamed.executable = "renamed_service";

  auto without = Connection::toService(renamed);
  EXPECT_EQ(callAndWait(*without, "pid").error->code, IpcError::kInvalid);

  ::setenv("PARLIX_TEST_SERVICE_DIR", folder.c_str(), 1);
  auto with = Connection::toService(renamed);
  Started started{{pidOf(*with)}};
  EXPECT_GT(started.pids[0], 0);
  with->invalidate();
  ::unsetenv("PARLIX_TEST_SERVICE_DIR");
}

TEST(ProcessTest, APeerOfAnotherUidIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  auto handler = std::make_shared<test::TestHandler>();
  auto listener = Listener::anonymous();
  listener->setExportedObject(handler);
  std::mutex mutex;
  std::vector<uid_t> refused;
  listener->setRefusalHandler([&](const PeerInfo& peer, const std::string&) {
    std::lock_guard lock(mutex);
    refused.push_back(peer.uid);
  });
  listener->resume();
  const int door = listener->endpoint().doorDescriptor();

  // The same client as our own user gets through; as nobody (65534) it is refused.
  const auto [okStatus, okOut] = test::finish(test::startChild(test::kServiceExecutable, {"endpoint-client"}, door));
  EXPECT_EQ(okStatus, 0) << okOut;
  EXPECT_EQ(okOut, "pid " + std::to_string(::getpid()) + "\n");
  const auto [status, out] = test::finish(test::startChild(test::kServiceExecutable, {"endpoint-client", "65534"}, door));
  EXPECT_EQ(status, 1) << out;
  EXPECT_EQ(out.rfind("error 4099", 0), 0u) << out;
  std::lock_guard lock(mutex);
  EXPECT_EQ(refused, std::vector<uid_t>{65534});
  EXPECT_EQ(handler->calls, std::vector<std::string>{"pid"});
  listener->invalidate();
}

TEST(ProcessTest, AnEndpointPassedOnToAThirdProcessIsUsedThereRepeatedly) {
  // This test process plays the app: it fetches the first service's anonymous endpoint
  // and hands it to the second service, which calls the first through it.
  auto first = Connection::toService(test::testService(test::uniqueServiceName("asr")));
  auto second = Connection::toService(test::testService(test::uniqueServiceName("orch")));
  Started started;
  const pid_t firstPid = pidOf(*first);
  const pid_t secondPid = pidOf(*second);
  started.pids = {firstPid, secondPid};
  ASSERT_NE(firstPid, secondPid);

  auto fetched = callAndWait(*first, "endpoint");
  ASSERT_FALSE(fetched.error) << fetched.error->failureReason;
  const Endpoint endpoint = std::get<Endpoint>(fetched.values.at(0));
  for (int i = 0; i < 3; ++i) {
    auto r = callAndWait(*second, "callThrough", {endpoint});
    ASSERT_FALSE(r.error) << r.error->description << " " << r.error->failureReason;
    // The first service saw the second one calling, not us.
    EXPECT_EQ(std::get<std::int32_t>(r.values.at(0)), secondPid);
  }
  // The endpoint still works from here as well.
  auto direct = Connection::toEndpoint(endpoint);
  EXPECT_EQ(pidOf(*direct), firstPid);
  direct->invalidate();
  first->invalidate();
  second->invalidate();
}

}  // namespace
}  // namespace parlix::platform
