// bench_injection: the time to deliver a 200-character mixed text into the fixture app by
// each strategy (accessibility write, paste, typed keys), and typed keys beside Debian's
// `xdotool type` on the same text in the same run, with the characters each got wrong.
// Runs inside a desktop session:  scripts/desktop-session build/bench/bench_injection
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "Parlix/Input/DefaultTextInjectionService.h"
#include "bench/EditDistance.h"
#include "Parlix/Input/LinuxDesktop.h"
#include "Platform/System/ProcessInfo.h"
#include "Shared/Foundation/IoThreadPool.h"
#include "Shared/Text/UnicodeText.h"

extern char** environ;

namespace {

using namespace parlix;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRounds = 11;

// Latin, German, Cyrillic, Chinese, Japanese, emoji (with a skin tone and a ZWJ family),
// a combining accent and punctuation: 200 characters in all.
std::string mixedText() {
  std::string text =
      "Grüße aus München, Zoë! Привет, мир. 今天天气很好，我们去公园散步吧。東京タワー 😀👍🏽👨‍👩‍👧 e\u0301te "
      "Quick brown fox jumps over the lazy dog; ÄÖÜ äöü ß € «quotes» — dash 1234567890 ";
  while (UnicodeText::characterCount(text) < 200) text += "abcdefghij";
  return std::string(UnicodeText::prefix(text, 200));
}

// The fixture app as a child, with its reports read line by line.
class Fixture {
 public:
  explicit Fixture(const std::string& executable) {
    std::vector<std::string> store{executable};
    std::vector<char*> argv;
    for (auto& s : store) argv.push_back(s.data());
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) throw std::runtime_error("spawn " + executable);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~Fixture() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    ::close(out_);
  }
  pid_t pid() const { return pid_; }
  Clock::time_point lastReportAt() const { return lastReportAt_; }

  std::optional<std::string> nextLine(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
      lastReportAt_ = Clock::now();
    }
  }
  // The field's text once it equals `text`, or the last report within `limit`.
  std::string waitFor(const std::string& field, const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::string last;
    while (auto line = nextLine(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()))) {
      if (*line == "ready") continue;
      auto report = nlohmann::json::parse(*line, nullptr, false);
      if (report.is_discarded() || report.value("field", "") != field) continue;
      last = report.value("text", "");
      if (last == text) break;
    }
    return last;
  }
  // Lets a burst of reports settle and keeps the last text of `field`.
  std::string drain(const std::string& field, std::chrono::milliseconds quiet) {
    std::string last;
    while (auto line = nextLine(quiet)) {
      auto report = nlohmann::json::parse(*line, nullptr, false);
      if (!report.is_discarded() && report.value("field", "") == field) last = report.value("text", "");
    }
    return last;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
  Clock::time_point lastReportAt_;
};

// Characters (code points) that differ: the edit distance between the two texts.
std::size_t wrongCharacters(const std::string& expected, const std::string& got) {
  return bench::editDistance(UnicodeText::scalars(expected), UnicodeText::scalars(got));
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string line;
  std::getline(in, line);
  return line;
}

struct Bench {
  std::unique_ptr<LinuxDesktop> desktop = LinuxDesktop::open();
  IoThreadPool pool{3};
  std::shared_ptr<DefaultTextInjectionService> service = makeDefaultTextInjectionService(pool.executor(), *desktop);

  template <class T>
  T await(awaitable<T> work) {
    return asio::co_spawn(pool.executor(), std::move(work), asio::use_future).get();
  }
  // Runs on the accessibility thread and waits for the answer.
  template <class F>
  auto onAccessibility(F work) {
    return await(perform(desktop->desktop().accessibility, std::move(work)));
  }
};

}  // namespace

int main() {
  const std::string text = mixedText();
  auto self = platform::ProcessInfo::currentExecutablePath();
  const std::string fixturePath = (std::filesystem::path(*self).parent_path().parent_path() / "bin" / "parlix-fixture-app").string();
  Bench bench;
  if (!bench.desktop) {
    std::fprintf(stderr, "bench_injection: no X server; run it inside scripts/desktop-session\n");
    return 1;
  }
  Fixture app(fixturePath);
  if (!app.nextLine(20s)) return 1;
  platform::Accessibility& bus = bench.desktop->desktop().accessibility;

  // The two fields: the focused single-line one and its multi-line neighbour.
  std::optional<AccessibleElement> single;
  for (int i = 0; i < 200 && !single; ++i) {
    single = bench.onAccessibility([&bus, pid = app.pid()] { return bus.focusedElement(pid); });
    if (!single) std::this_thread::sleep_for(100ms);
  }
  if (!single) return 1;
  auto multi = bench.onAccessibility([&bus, single]() -> std::optional<AccessibleElement> {
    auto parent = bus.parent(*single);
    if (!parent) return std::nullopt;
    for (auto& child : bus.children(*parent, 16)) {
      auto s = bus.states(child);
      if (s && s->multiLine) return child;
    }
    return std::nullopt;
  });
  if (!multi) return 1;
  auto prepare = [&](const AccessibleElement& field, const char* name) {
    bench.onAccessibility([&bus, field] {
      bus.setTextContents(field, "");
      bus.grabFocus(field);
    });
    app.drain(name, 150ms);
  };

  TextInjectionConfig typing;
  typing.strategy = InjectionStrategy::unicodeKeystroke;
  std::vector<double> write, paste, pasteCall, typed, xdotool;
  std::size_t wrongOurs = 0;
  std::size_t wrongXdotool = 0;
  std::size_t unverified = 0;
  for (int round = 0; round < kRounds; ++round) {
    prepare(*single, "single");
    auto start = Clock::now();
    auto result = bench.await(bench.service->injectText(text, {}));
    const std::string written = app.waitFor("single", text, 10s);
    write.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    wrongOurs += wrongCharacters(text, written);
    if (result.resultStatus != InjectionResultStatus::verifiedCorrect) ++unverified;

    prepare(*multi, "multi");
    start = Clock::now();
    auto call = asio::co_spawn(bench.pool.executor(), bench.service->injectText(text, {}), asio::use_future);
    const std::string pasted = app.waitFor("multi", text, 10s);
    paste.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    result = call.get();
    pasteCall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    wrongOurs += wrongCharacters(text, pasted);
    if (result.resultStatus != InjectionResultStatus::verifiedCorrect) ++unverified;

    prepare(*multi, "multi");
    start = Clock::now();
    bench.await(bench.service->injectText(text, typing));
    const std::string keyed = app.waitFor("multi", text, 30s);
    typed.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    wrongOurs += wrongCharacters(text, keyed);

    prepare(*multi, "multi");
    start = Clock::now();
    pid_t child = -1;
    std::vector<std::string> args{"xdotool", "type", "--", text};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&child, "xdotool", nullptr, nullptr, argv.data(), environ) != 0) return 1;
    ::waitpid(child, nullptr, 0);
    const auto exited = Clock::now();
    // What arrived once xdotool is done and the field has gone quiet; its time is that of
    // the last report, so waiting for a text that never comes costs xdotool nothing.
    std::string other = app.waitFor("multi", text, 1s);
    if (other != text) {
      const std::string later = app.drain("multi", 300ms);
      if (!later.empty()) other = later;
    }
    const auto delivered = std::max(exited, app.lastReportAt());
    xdotool.push_back(std::chrono::duration<double, std::milli>(delivered - start).count());
    wrongXdotool += wrongCharacters(text, other);
  }

  std::printf("text: %zu characters, %zu code points\n", UnicodeText::characterCount(text), UnicodeText::scalars(text).size());
  std::printf("rounds: %d; loadavg: %s\n", kRounds, loadAverage().c_str());
  std::printf("paste_call_ms (until the clipboard is back): %.1f ms\n", median(pasteCall));
  std::printf("xdotool_type_ms: %.1f ms\n", median(xdotool));
  std::printf("wrong characters, ours (all strategies, all rounds): %zu\n", wrongOurs);
  std::printf("wrong characters, xdotool (all rounds): %zu of %zu\n", wrongXdotool, UnicodeText::scalars(text).size() * kRounds);
  std::printf("write and paste results not verifiedCorrect: %zu\n", unverified);
  std::printf("atspi_write_ms: %.1f ms\n", median(write));
  std::printf("paste_ms: %.1f ms\n", median(paste));
  std::printf("typing_ms: %.1f ms\n", median(typed));
  std::printf("typing_ratio_vs_xdotool: %.3f x\n", median(typed) / median(xdotool));
  return 0;
}
