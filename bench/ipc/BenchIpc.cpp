// bench_ipc: round trip of one 3200-byte audio chunk with a small JSON reply through the
// orchestrator protocol (proxy → IPC layer → another process → reply), beside a raw
// blocking socket pair doing the same exchange. Both are measured in the same run, in
// alternating blocks, so machine load falls on both alike.
//
// Run without arguments. The service side is this executable started on demand with
// "--serve <name>".
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "Platform/IPC/Connection.h"
#include "Platform/IPC/Listener.h"
#include "Platform/IPC/ServiceLocation.h"
#include "Shared/Foundation/IoThreadPool.h"
#include "Shared/Protocols/OrchestratorProtocol.h"

namespace parlix {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunkBytes = 3200;
constexpr int kBlocks = 20;
constexpr int kCallsPerBlock = 500;
constexpr int kWarmup = 1000;
const std::string kReply = R"([{"streamId":"bench","text":"hello","isPartial":true}])";

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// The machine is shared: the load beside the figures says how busy it was.
std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// The service side: answers every chunk at once, on the connection's thread, and leaves
// when its client does.
class BenchOrchestrator final : public OrchestratorProtocol {
 public:
  void pushAudioRaw(std::string, Data, bool, std::int64_t, Reply<std::optional<Data>> reply) override {
    reply(dataFrom(kReply));
  }
  void startStream(Data, Reply<> reply) override { reply(); }
  void stopStream(std::string, Reply<> reply) override { reply(); }
  void route(Data, Reply<std::optional<Data>> reply) override { reply(std::nullopt); }
  void pingWithReply(Reply<> reply) override { reply(); }
  void testString(std::string, Reply<> reply) override { reply(); }
  void registerASREndpoint(ListenerEndpoint, Reply<> reply) override { reply(); }
  void testData(Data data, Reply<std::int64_t> reply) override { reply(static_cast<std::int64_t>(data.size())); }
  void resetEngineHealth(std::string, Reply<> reply) override { reply(); }
  void sendFinalizeWithStreamId(std::string, std::string, Reply<> reply) override { reply(); }
  void warmupEnginesWithReply(Reply<> reply) override { reply(); }
  void warmupEngines(std::optional<std::vector<std::string>>, Reply<> reply) override { reply(); }
};

int serve(const std::string& name) {
  auto listener = platform::Listener::forService(name);
  listener->setExportedObject(exportedObject(std::make_shared<BenchOrchestrator>()));
  listener->setAcceptHandler([listener](const std::shared_ptr<platform::Connection>& c) {
    c->setInvalidationHandler([listener] {
      listener->invalidate();
      ::_exit(0);
    });
    return true;
  });
  listener->resume();
  while (true) ::pause();
}

// The raw baseline's peer: a forked child that reads a chunk and writes the reply.
pid_t startRawEcho(int socket, int parentEnd) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::close(parentEnd);
  std::vector<char> chunk(kChunkBytes);
  while (true) {
    std::size_t got = 0;
    while (got < kChunkBytes) {
      const ssize_t n = ::read(socket, chunk.data() + got, kChunkBytes - got);
      if (n <= 0) ::_exit(0);
      got += static_cast<std::size_t>(n);
    }
    if (::write(socket, kReply.data(), kReply.size()) != static_cast<ssize_t>(kReply.size())) ::_exit(1);
  }
}

double rawRoundTrip(int socket, const std::vector<char>& chunk, std::vector<char>& reply) {
  const auto t0 = Clock::now();
  if (::write(socket, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) std::abort();
  std::size_t got = 0;
  while (got < reply.size()) {
    const ssize_t n = ::read(socket, reply.data() + got, reply.size() - got);
    if (n <= 0) std::abort();
    got += static_cast<std::size_t>(n);
  }
  return micros(Clock::now() - t0);
}

// Calls made from the reply handler of the previous call: a caller that continues where
// its reply arrives, on the connection's thread. This is the layer's own round trip.
std::vector<double> chainedRoundTrips(OrchestratorProxy& proxy, const Data& chunk, int count) {
  struct Chain {
    OrchestratorProxy& proxy;
    const Data& chunk;
    int remaining;
    std::vector<double> times;
    Clock::time_point t0;
    std::promise<void> done;
    void next() {
      t0 = Clock::now();
      proxy.pushAudioRaw("bench", chunk, false, 200,
                         Reply<std::optional<Data>>([this](std::optional<Data> data, std::optional<ErrorObject> error) {
                           times.push_back(micros(Clock::now() - t0));
                           if (error || !data) {
                             std::fprintf(stderr, "bench_ipc: a call failed\n");
                             std::exit(1);
                           }
                           if (--remaining > 0) {
                             next();
                           } else {
                             done.set_value();
                           }
                         }));
    }
  };
  Chain chain{proxy, chunk, count, {}, {}, {}};
  chain.times.reserve(static_cast<std::size_t>(count));
  auto finished = chain.done.get_future();
  chain.next();
  finished.wait();
  return chain.times;
}

// A caller that sleeps on its own thread until its reply arrives (one more wake-up).
double ipcRoundTrip(OrchestratorProxy& proxy, const Data& chunk) {
  std::atomic<int> state{0};  // 0 waiting, 1 replied, 2 failed
  const auto t0 = Clock::now();
  proxy.pushAudioRaw("bench", chunk, false, 200,
                     Reply<std::optional<Data>>([&](std::optional<Data> data, std::optional<ErrorObject> error) {
                       state.store(error || !data ? 2 : 1, std::memory_order_release);
                       state.notify_one();
                     }));
  state.wait(0, std::memory_order_acquire);
  const double us = micros(Clock::now() - t0);
  if (state.load() != 1) {
    std::fprintf(stderr, "bench_ipc: a call failed\n");
    std::exit(1);
  }
  return us;
}

// The same call awaited from a coroutine on an io_context thread (resumed through OnceBox).
double awaitedRoundTrip(asio::io_context& io, OrchestratorProxy& proxy, const Data& chunk) {
  std::atomic<int> done{0};
  Clock::time_point t0;
  auto push = [&](Reply<std::optional<Data>> r) { proxy.pushAudioRaw("bench", chunk, false, 200, std::move(r)); };
  asio::co_spawn(
      io,
      [&]() -> awaitable<void> {
        t0 = Clock::now();
        co_await awaitReply<std::optional<Data>>(push);
      },
      [&](std::exception_ptr) {
        done = 1;
        done.notify_one();
      });
  done.wait(0);
  return micros(Clock::now() - t0);
}

int run() {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 1;
  const pid_t echo = startRawEcho(pair[1], pair[0]);
  ::close(pair[1]);

  const std::string name = "com.tovan.parlix.bench." + std::to_string(::getpid());
  auto connection = platform::Connection::toService({name, "bench_ipc", {"--serve", name}});
  OrchestratorProxy proxy(connection);

  const std::vector<char> rawChunk(kChunkBytes, 1);
  std::vector<char> rawReply(kReply.size());
  const Data chunk(kChunkBytes, 1);
  std::vector<double> raw, ipc, awaited;
  for (int i = 0; i < kWarmup; ++i) {  // the first call launches the service
    rawRoundTrip(pair[0], rawChunk, rawReply);
    ipcRoundTrip(proxy, chunk);
  }
  std::vector<double> blocking;
  for (int block = 0; block < kBlocks; ++block) {
    for (int i = 0; i < kCallsPerBlock; ++i) raw.push_back(rawRoundTrip(pair[0], rawChunk, rawReply));
    const auto chained = chainedRoundTrips(proxy, chunk, kCallsPerBlock);
    ipc.insert(ipc.end(), chained.begin(), chained.end());
    for (int i = 0; i < kCallsPerBlock / 5; ++i) blocking.push_back(ipcRoundTrip(proxy, chunk));
  }
  {
    IoThreadPool pool(1);
    for (int i = 0; i < 2000; ++i) awaited.push_back(awaitedRoundTrip(pool.context(), proxy, chunk));
  }
  connection->invalidate();
  ::close(pair[0]);
  ::waitpid(echo, nullptr, 0);
  // This run's service name is used once: its launch lock and log go with it.
  std::error_code ignored;
  std::filesystem::remove(platform::ServiceLocation::lockPath(name), ignored);
  std::filesystem::remove(platform::ServiceLocation::socketFolder() / (name + ".log"), ignored);

  const double ipc50 = percentile(ipc, 0.50);
  const double raw50 = percentile(raw, 0.50);
  std::printf("calls: %zu ipc, %zu raw, %zu from a waiting thread, %zu awaited\n", ipc.size(), raw.size(),
              blocking.size(), awaited.size());
  std::printf("load_average: %s\n", loadAverage().c_str());
  std::printf("ipc_waiting_thread_p50_us: %.1f us\n", percentile(blocking, 0.50));
  std::printf("raw_p99_us: %.1f us\n", percentile(raw, 0.99));
  std::printf("ipc_awaited_p50_us: %.1f us\n", percentile(awaited, 0.50));
  std::printf("ipc_awaited_p99_us: %.1f us\n", percentile(awaited, 0.99));
  std::printf("ipc_p50_us: %.1f us\n", ipc50);
  std::printf("ipc_p99_us: %.1f us\n", percentile(ipc, 0.99));
  std::printf("raw_p50_us: %.1f us\n", raw50);
  std::printf("p50_ratio_vs_raw: %.2f x\n", ipc50 / raw50);
  return 0;
}

}  // namespace
}  // namespace parlix

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--serve") == 0) return parlix::serve(argv[2]);
  return parlix::run();
}
