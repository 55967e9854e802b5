// The test service and test clients of the IPC tests, one executable with three roles:
//   serve <name> <idle-exit-ms> [launch-log]   a named service with an anonymous listener
//   client <name> <launch-log> <idle-exit-ms>  connects (launching on demand), prints the service's pid
//   endpoint-client [uid]                      calls through the endpoint on fd 3, as `uid` if given
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "Platform/IPC/Connection.h"
#include "Platform/IPC/Listener.h"
#include "tests/Platform/IPC/TestHandler.h"

using namespace parlix::platform;

namespace {

int serve(const std::string& name, int idleExitMs, const std::string& launchLog) {
  if (!launchLog.empty()) {
    const std::string line = std::to_string(::getpid()) + "\n";
    const int fd = ::open(launchLog.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      [[maybe_unused]] auto n = ::write(fd, line.data(), line.size());
      ::close(fd);
    }
  }
  auto handler = std::make_shared<test::TestHandler>();
  auto anonymous = Listener::anonymous();
  handler->endpoint = anonymous->endpoint();
  std::atomic<int> active{0};
  std::atomic<long long> lastChange{0};
  auto now = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  lastChange = now();
  auto accept = [&](const std::shared_ptr<Connection>& c) {
    ++active;
    c->setInvalidationHandler([&] {
      --active;
      lastChange = now();
    });
    return true;
  };
  auto named = Listener::forService(name);
  for (auto& l : {named, anonymous}) {
    l->setExportedObject(handler);
    l->setAcceptHandler(accept);
    l->resume();
  }
  while (active > 0 || now() - lastChange < idleExitMs) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  named->invalidate();
  return 0;
}

int callPid(std::shared_ptr<Connection> connection) {
  std::promise<CallResult> done;
  connection->call(test::method("pid"), {}, [&](CallResult r) { done.set_value(std::move(r)); });
  auto result = done.get_future().get();
  connection->invalidate();
  if (result.error) {
    std::printf("error %lld %s\n", static_cast<long long>(result.error->code), result.error->failureReason.c_str());
    return 1;
  }
  std::printf("pid %d\n", std::get<std::int32_t>(result.values.at(0)));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string role = argc > 1 ? argv[1] : "";
  if (role == "serve" && argc >= 4) return serve(argv[2], std::atoi(argv[3]), argc > 4 ? argv[4] : "");
  if (role == "client" && argc >= 5) {
    return callPid(Connection::toService(test::testService(argv[2], argv[3], std::atoi(argv[4]))));
  }
  if (role == "endpoint-client") {
    if (argc > 2) {
      const auto uid = static_cast<uid_t>(std::atoi(argv[2]));
      if (::setgid(uid) != 0 || ::setuid(uid) != 0) return 2;
    }
    return callPid(Connection::toEndpoint(Endpoint(UniqueFd(3))));
  }
  std::fprintf(stderr, "usage: %s serve|client|endpoint-client ...\n", argv[0]);
  return 2;
}
