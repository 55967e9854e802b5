// AgentProcessTransport: spawning, line splitting, ordered writes and the stop ladder.
#include "AgentRuntimeCore/AgentProcessTransport.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/write.hpp>

#include "AgentRuntimeCore/AgentTask.h"
#include "AgentRuntimeCore/ChildProcess.h"
#include "Platform/Paths/Paths.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/Timeout.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

constexpr std::size_t kReadChunkBytes = 64 * 1024;
// What is still read from the child's output once it has ended, at most: enough for
// anything it wrote before it ended, bounded against a descendant that keeps writing.
constexpr std::size_t kDrainLimitBytes = 8 * 1024 * 1024;

// A write to a child that has gone must fail with EPIPE, not end our process.
void ignoreBrokenPipeSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      ::sigaction(SIGPIPE, &ignore, nullptr);
    }
  });
}

}  // namespace

struct AgentProcessTransport::State : std::enable_shared_from_this<State> {
  struct PendingWrite {
    std::string bytes;
    std::shared_ptr<OnceBox<void>> done;
  };

  State(asio::any_io_executor executor, AgentProcessLaunchConfiguration config)
      : strand(asio::make_strand(std::move(executor))),
        configuration(std::move(config)),
        stdoutReader(strand),
        stdinWriter(strand) {}

  asio::strand<asio::any_io_executor> strand;
  const AgentProcessLaunchConfiguration configuration;
  std::shared_ptr<AsyncQueue<AgentTransportEvent>> events = std::make_shared<AsyncQueue<AgentTransportEvent>>();
  std::shared_ptr<AsyncResult<void>> ended = std::make_shared<AsyncResult<void>>();  // `exited` delivered
  std::atomic<bool> started{false};
  std::atomic<bool> isExited{false};

  // Strand only.
  std::shared_ptr<ChildProcess> child;
  asio::posix::stream_descriptor stdoutReader;
  asio::posix::stream_descriptor stdinWriter;
  std::string lineBuffer;
  std::size_t scanned = 0;  // bytes of lineBuffer known to hold no line feed
  bool childEnded = false;
  bool readingDone = false;
  int32_t exitCode = 0;
  std::deque<PendingWrite> writes;
  bool writing = false;

  void consume(const char* data, std::size_t size) {
    lineBuffer.append(data, size);
    std::size_t start = 0;
    for (std::size_t newline = lineBuffer.find('\n', scanned); newline != std::string::npos;
         newline = lineBuffer.find('\n', start)) {
      const std::string_view line(lineBuffer.data() + start, newline - start);
      if (!line.empty() && UnicodeText::isValidUtf8(line)) events->push(AgentTransportEvent::line(std::string(line)));
      start = newline + 1;
    }
    lineBuffer.erase(0, start);
    scanned = lineBuffer.size();
  }

  // After the child ended: take in what it wrote before, without waiting for more.
  void drainAfterExit() {
    boost::system::error_code ec;
    stdoutReader.non_blocking(true, ec);
    if (ec) return;
    char chunk[16 * 1024];
    for (std::size_t total = 0; total < kDrainLimitBytes;) {
      const std::size_t n = stdoutReader.read_some(asio::buffer(chunk), ec);
      if (n > 0) consume(chunk, n);
      if (ec) break;
      total += n;
    }
  }

  void deliverExit() {
    boost::system::error_code ignored;
    stdoutReader.close(ignored);
    stdinWriter.close(ignored);
    events->push(AgentTransportEvent::exited(exitCode));
    events->finish();
    ended->setValue();
  }

  awaitable<void> readLoop() {
    auto self = shared_from_this();
    std::vector<char> chunk(kReadChunkBytes);
    for (;;) {
      auto [ec, n] = co_await stdoutReader.async_read_some(asio::buffer(chunk), asio::as_tuple(use_awaitable));
      if (n > 0) consume(chunk.data(), n);
      if (childEnded) {
        drainAfterExit();
        deliverExit();
        co_return;
      }
      if (ec) {
        readingDone = true;  // end of output; the exit watcher delivers `exited`
        co_return;
      }
    }
  }

  awaitable<void> watchExit() {
    auto self = shared_from_this();
    const int code = co_await child->exitStatus();
    exitCode = code;
    childEnded = true;
    isExited = true;
    if (readingDone) {
      deliverExit();
    } else {
      // The reader takes in the rest and delivers `exited` after it.
      boost::system::error_code ignored;
      stdoutReader.cancel(ignored);
    }
  }

  void enqueueWrite(PendingWrite write) {
    if (!stdinWriter.is_open()) {
      write.done->fail(std::make_exception_ptr(AgentProcessTransportFailure::runtimeCrash()));
      return;
    }
    writes.push_back(std::move(write));
    if (writing) return;
    writing = true;
    asio::co_spawn(strand, writeLoop(), logIfThrown("agent transport writes"));
  }

  awaitable<void> writeLoop() {
    auto self = shared_from_this();
    for (;;) {
      if (writes.empty()) break;
      auto write = std::move(writes.front());
      writes.pop_front();
      auto [ec, n] = co_await asio::async_write(stdinWriter, asio::buffer(write.bytes), asio::as_tuple(use_awaitable));
      if (ec) {
        write.done->fail(std::make_exception_ptr(AgentProcessTransportFailure::runtimeCrash()));
      } else {
        write.done->resume();
      }
    }
    writing = false;
  }

  // True when `exited` has been delivered within `seconds`.
  awaitable<bool> waitEnded(double seconds) {
    if (ended->isSet()) co_return true;
    try {
      co_await withTimeout(seconds, ended->wait());
    } catch (...) {
    }
    co_return ended->isSet();
  }

  awaitable<void> stop() {
    auto self = shared_from_this();
    if (!child || isExited) co_return;
    boost::system::error_code ignored;
    stdinWriter.close(ignored);  // the child sees the end of its input
    if (co_await waitEnded(configuration.stdinEOFGraceSeconds)) co_return;
    child->signal(SIGTERM);
    if (co_await waitEnded(kTerminationWaitSeconds)) co_return;
    child->signal(SIGKILL);
    co_await waitEnded(kKillWaitSeconds);
    AppLogger::app().warning("[" + configuration.logLabel + "] runtime_forced_kill");
  }
};

AgentProcessTransport::AgentProcessTransport(asio::any_io_executor executor,
                                             AgentProcessLaunchConfiguration configuration)
    : state_(std::make_shared<State>(std::move(executor), std::move(configuration))) {}

AgentProcessTransport::~AgentProcessTransport() {
  // A child left running gets the end of its input; the exit watcher reaps it.
  asio::post(state_->strand, [state = state_] {
    boost::system::error_code ignored;
    state->stdinWriter.close(ignored);
  });
}

const AgentProcessLaunchConfiguration& AgentProcessTransport::configuration() const { return state_->configuration; }

AsyncQueue<AgentTransportEvent>& AgentProcessTransport::events() { return *state_->events; }

void AgentProcessTransport::start() {
  auto& state = *state_;
  if (state.started.exchange(true)) return;
  const auto& config = state.configuration;
  try {
    platform::Paths::ensurePrivateDirectory(config.privateDirectoryURL);
  } catch (const std::filesystem::filesystem_error& e) {
    throw AgentProcessTransportFailure::launchFailed(e.code().message());
  }
  ignoreBrokenPipeSignals();
  int input[2];
  int output[2];
  if (::pipe2(input, O_CLOEXEC) != 0) throw AgentProcessTransportFailure::launchFailed(std::strerror(errno));
  if (::pipe2(output, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(input[0]);
    ::close(input[1]);
    throw AgentProcessTransportFailure::launchFailed(std::strerror(error));
  }
  ChildProcess::Spec spec;
  spec.executable = config.binaryURL;
  spec.arguments = config.arguments;
  spec.environment = config.environment;
  spec.workingDirectory = config.currentDirectoryURL;
  spec.standardInput = input[0];
  spec.standardOutput = output[1];
  try {
    state.child = ChildProcess::spawn(state.strand, spec);
  } catch (const ChildProcessError& e) {
    for (int fd : {input[0], input[1], output[0], output[1]}) ::close(fd);
    throw AgentProcessTransportFailure::launchFailed(e.what());
  }
  ::close(input[0]);
  ::close(output[1]);
  state.stdoutReader.assign(output[0]);
  state.stdinWriter.assign(input[1]);
  asio::co_spawn(state.strand, state.readLoop(), logIfThrown("agent transport reader"));
  asio::co_spawn(state.strand, state.watchExit(), logIfThrown("agent transport exit watch"));
  AppLogger::app().info("[" + config.logLabel + "] runtime_started pid=" + std::to_string(state.child->pid()));
}

awaitable<void> AgentProcessTransport::send(std::string line) {
  auto state = state_;
  if (!state->started || state->isExited) throw AgentProcessTransportFailure::runtimeCrash();
  line.push_back('\n');
  auto done = std::make_shared<OnceBox<void>>();
  asio::post(state->strand, [state, write = State::PendingWrite{std::move(line), done}]() mutable {
    state->enqueueWrite(std::move(write));
  });
  co_await done->wait();
}

awaitable<void> AgentProcessTransport::shutdown() {
  auto state = state_;
  // Named: g++ 12 destroys a capturing lambda written inside a co_await expression twice.
  auto body = [state](const TaskToken&) { return state->stop(); };
  co_await runAsTask<void>(state->strand, std::move(body));
}

}  // namespace parlix
