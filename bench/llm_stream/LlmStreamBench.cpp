// bench_llm_stream: how long the first draft of a streamed rewrite takes to reach the app
// once the provider has written its first delta, and what reading one delta costs.
//
// A loopback server (plain sockets on a thread of its own) answers each chat request with
// server-sent events: the reply head, a short pause, then 500 content deltas and the end
// marker. It notes the time just before it writes the first delta; the draft callback
// notes the time it receives the first draft. The difference, over 50 runs, is the
// client's overhead: transfer, line splitting, parsing and the hand-over to the caller.
// The parse cost is the line parser alone over the same 500 deltas, repeated.
//
// Run without arguments.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "Parlix/AI/AIEnhancementStreamDelta.h"
#include "Parlix/AI/AIModelSpeedMeasurements.h"
#include "Parlix/AI/DefaultRefinex.h"
#include "Shared/Foundation/IoThreadPool.h"
#include "Shared/Foundation/MainActor.h"

namespace parlix {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDeltas = 500;
constexpr int kRuns = 50;
constexpr int kWarmupRuns = 5;
constexpr int kParseRepeats = 200;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_llm_stream: %s\n", what.c_str());
  std::exit(1);
}

std::string deltaLine(int i) {
  const nlohmann::json chunk = {
      {"id", "chatcmpl-bench"},
      {"object", "chat.completion.chunk"},
      {"choices", {{{"index", 0}, {"delta", {{"content", "词" + std::to_string(i) + " "}}}, {"finish_reason", nullptr}}}}};
  return "data: " + chunk.dump() + "\n\n";
}

std::string chunked(const std::string& piece) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
  return size + piece + "\r\n";
}

bool writeAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Answers every request of every connection with the stream; one connection at a time.
class StreamServer {
 public:
  StreamServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 4) != 0) {
      fail("cannot listen on loopback");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    for (int i = 0; i < kDeltas; ++i) deltas_.push_back(chunked(deltaLine(i)));
    const nlohmann::json finish = {{"choices", {{{"index", 0}, {"delta", nlohmann::json::object()}, {"finish_reason", "stop"}}}}};
    tail_ = chunked("data: " + finish.dump() + "\n\n") + chunked("data: [DONE]\n\n") + "0\r\n\r\n";
    thread_ = std::thread([this] { serve(); });
  }

  ~StreamServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/chat/completions"; }
  Clock::time_point firstDeltaWritten() const { return Clock::time_point(Clock::duration(firstDelta_.load())); }

 private:
  void serve() {
    while (!stopping_) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      while (answer(fd)) {
      }
      ::close(fd);
    }
  }

  // Reads one request (head and Content-Length body) and streams the reply.
  bool answer(int fd) {
    std::string request;
    char buffer[8192];
    std::size_t headEnd = std::string::npos;
    std::size_t bodyLength = 0;
    for (;;) {
      if (headEnd != std::string::npos && request.size() >= headEnd + 4 + bodyLength) break;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      request.append(buffer, static_cast<std::size_t>(n));
      if (headEnd == std::string::npos && (headEnd = request.find("\r\n\r\n")) != std::string::npos) {
        std::string head = request.substr(0, headEnd);
        std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
        if (const auto at = head.find("content-length:"); at != std::string::npos) {
          bodyLength = std::stoul(head.substr(at + 15));
        }
      }
    }
    if (!writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n")) {
      return false;
    }
    // The client is now waiting for its first token, as it is for a real provider.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    firstDelta_ = Clock::now().time_since_epoch().count();
    if (!writeAll(fd, deltas_[0])) return false;
    for (int i = 1; i < kDeltas; ++i) {
      if (!writeAll(fd, deltas_[static_cast<std::size_t>(i)])) return false;
    }
    return writeAll(fd, tail_);
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::vector<std::string> deltas_;
  std::string tail_;
  std::atomic<bool> stopping_{false};
  std::atomic<Clock::rep> firstDelta_{0};
  std::thread thread_;
};

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

}  // namespace
}  // namespace parlix

int main() {
  using namespace parlix;
  IoThreadPool pool(2);
  MainActor::install(pool.executor());
  auto http = std::make_shared<platform::HttpClient>(pool.executor());
  AIModelSpeedMeasurements speeds(nullptr);
  DefaultRefinex::Options options;
  options.measurements = &speeds;
  auto runner = DefaultRefinex::create(pool.executor(), http, options);
  StreamServer server;

  std::vector<double> overheadsMs;
  std::vector<double> totalsMs;
  for (int run = 0; run < kWarmupRuns + kRuns; ++run) {
    auto request = AIProviderRunRequest::make("bench text", AIProvider::openAI, "gpt-4o-mini", server.url(), "sk-bench",
                                              30000, {"system", "user", {}, {}, {}}, std::nullopt,
                                              AIProviderRunRequest::OutputMode::enhancement);
    auto firstDraft = std::make_shared<std::atomic<Clock::rep>>(0);
    auto drafts = std::make_shared<std::atomic<int>>(0);
    AIDraftHandler onDraft = [firstDraft, drafts](std::string) -> awaitable<void> {
      if (drafts->fetch_add(1) == 0) firstDraft->store(Clock::now().time_since_epoch().count());
      co_return;
    };
    const auto started = Clock::now();
    auto output = asio::co_spawn(pool.executor(), runner->run(std::move(request), std::move(onDraft)), asio::use_future);
    const RefinexOutput result = output.get();
    const auto ended = Clock::now();
    if (drafts->load() != kDeltas) fail("expected one draft per delta, got " + std::to_string(drafts->load()));
    if (result.text.empty()) fail("empty result");
    if (run < kWarmupRuns) continue;
    const auto first = Clock::time_point(Clock::duration(firstDraft->load()));
    overheadsMs.push_back(std::chrono::duration<double, std::milli>(first - server.firstDeltaWritten()).count());
    totalsMs.push_back(std::chrono::duration<double, std::milli>(ended - started).count());
  }

  std::vector<std::string> lines;
  for (int i = 0; i < kDeltas; ++i) {
    std::string line = deltaLine(i);
    lines.push_back(line.substr(0, line.find('\n')));
  }
  std::size_t parsed = 0;
  const auto parseStart = Clock::now();
  for (int repeat = 0; repeat < kParseRepeats; ++repeat) {
    for (const auto& line : lines) {
      if (AIEnhancementStreamParsing::parseSSELine(line)) ++parsed;
    }
  }
  const double parseUs = std::chrono::duration<double, std::micro>(Clock::now() - parseStart).count() /
                         static_cast<double>(kDeltas * kParseRepeats);
  if (parsed != static_cast<std::size_t>(kDeltas * kParseRepeats)) fail("the parser skipped deltas");

  std::printf("runs: %d, deltas per run: %d\n", kRuns, kDeltas);
  std::printf("first_draft_overhead_p90_ms: %.3f ms\n", percentile(overheadsMs, 0.9));
  std::printf("stream_total_p50_ms: %.2f ms (includes the server's 20 ms pause)\n", percentile(totalsMs, 0.5));
  std::printf("first_draft_overhead_ms: %.3f ms\n", percentile(overheadsMs, 0.5));
  std::printf("parse_us_per_delta: %.2f us\n", parseUs);
  http.reset();
  runner.reset();
  pool.stop();
  pool.join();
  return 0;
}
