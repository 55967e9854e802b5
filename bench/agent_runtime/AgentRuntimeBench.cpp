// bench_agent_runtime: what the Codex runtime adds to a rewrite. A scripted app server
// (the test fake, a child process) streams 200 deltas a turn, 250 µs apart; 50 rewrites
// run through CodexRuntimeManager::enhance on standing threads, after one cold warm-up.
//   first_draft_overhead_ms: the fake writing its first delta → the caller's first draft
//   turn_overhead_ms:        a rewrite's wall time minus the fake's own time for the turn
// Both are medians over the 50 turns, with the fake's and our clocks both CLOCK_MONOTONIC.
//
// Run without arguments. Everything lives in a private folder removed at the end.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "CodexRuntime/CodexRuntimeManager.h"
#include "Shared/Foundation/IoThreadPool.h"

namespace parlix {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kTurns = 50;
constexpr int kDeltas = 200;
constexpr int kDeltaIntervalUs = 250;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_agent_runtime: %s\n", what.c_str());
  std::exit(1);
}

int64_t nowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

json fakeScript() {
  const auto rule = [](const std::string& method, json actions) { return json{{"method", method}, {"actions", actions}}; };
  const json thread{{"thread", {{"id", "thr-${id}"}, {"ephemeral", false}}},
                    {"approvalPolicy", "never"},
                    {"sandbox", {{"type", "readOnly"}, {"networkAccess", false}}},
                    {"instructionSources", json::array()}};
  const json turn = json::array({
      {{"reply", {{"turn", {{"id", "turn-${id}"}}}}}},
      {{"stream", {{"count", kDeltas}, {"intervalUs", kDeltaIntervalUs}, {"method", "item/agentMessage/delta"},
                   {"params", {{"turnId", "turn-${id}"}, {"delta", "w${i} "}}}}}},
      {{"notify", "item/completed"}, {"params", {{"turnId", "turn-${id}"}, {"item", {{"type", "agentMessage"}, {"text", "done"}}}}}},
      {{"notify", "turn/completed"}, {"params", {{"turn", {{"id", "turn-${id}"}, {"status", "completed"}}}}}},
      {{"mark", "turn_done"}},
  });
  return {{"version", {{"stdout", "codex-cli 0.150.0\n"}}},
          {"rules", json::array({rule("initialize", json::array({{{"reply", json::object()}}})),
                                 rule("account/read", json::array({{{"reply", {{"account", {{"type", "chatgpt"}}}}}}})),
                                 rule("model/list", json::array({{{"reply", {{"data", json::array({{{"id", "m"}, {"model", "m"}}})}}}}})),
                                 rule("thread/start", json::array({{{"reply", thread}}})),
                                 rule("thread/delete", json::array({{{"reply", json::object()}}})),
                                 rule("turn/start", turn)})}};
}

struct TurnTimes {
  int64_t start = 0;       // ns
  int64_t firstDraft = 0;  // ns
  int64_t fullDraft = 0;   // ns: the draft holding every delta
  int64_t end = 0;         // ns
};

}  // namespace
}  // namespace parlix

int main() {
  using namespace parlix;
  char pattern[] = "/tmp/bench-agent-runtime-XXXXXX";
  const char* base = ::mkdtemp(pattern);
  if (!base) fail("cannot make a private folder");
  const fs::path root(base);
  for (const char* key : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME"}) {
    fs::create_directories(root / key);
    ::setenv(key, (root / key).c_str(), 1);
  }
  const fs::path tool = root / "bin" / "codex";
  fs::create_directories(tool.parent_path());
  fs::copy_file(PARLIX_FAKE_AGENT_TOOL, tool);
  std::ofstream(tool.string() + ".json") << fakeScript().dump();

  IoThreadPool pool(2);
  CodexRuntimeManagerOptions options;
  options.searchLocations = AgentCLISearchLocations{root / "HOME", {tool.parent_path()}, std::nullopt};
  options.codexHome = root / "codex-home";
  auto manager = CodexRuntimeManager::create(pool.executor(), options);

  std::vector<TurnTimes> turns;
  std::mutex mutex;
  const std::string complete = [] {
    std::string text;
    for (int i = 0; i < kDeltas; ++i) text += "w" + std::to_string(i) + " ";
    return text;
  }();
  for (int turn = 0; turn <= kTurns; ++turn) {
    // Shared with the draft callback, which may still be finishing when the rewrite returns.
    auto times = std::make_shared<TurnTimes>();
    times->start = nowNs();
    DraftCallback onDraft = [&mutex, times, size = complete.size()](std::string draft) -> awaitable<void> {
      std::lock_guard lock(mutex);
      if (!times->firstDraft) times->firstDraft = nowNs();
      if (draft.size() == size) times->fullDraft = nowNs();
      co_return;
    };
    AIEnhancementPromptMessages messages{"rewrite", "text", std::nullopt, std::nullopt, std::nullopt};
    try {
      asio::co_spawn(pool.executor(),
                     manager->enhance("m", messages, 60000, std::nullopt, std::nullopt, std::nullopt, onDraft),
                     asio::use_future)
          .get();
    } catch (const std::exception& e) {
      fail(std::string("rewrite failed: ") + e.what());
    }
    times->end = nowNs();
    std::lock_guard lock(mutex);
    if (turn > 0) turns.push_back(*times);  // the first one starts the process
  }
  asio::co_spawn(pool.executor(), manager->shutdown(), asio::use_future).get();

  // The fake's own times, turn by turn: turn/start received, first delta, last delta, done.
  std::vector<int64_t> fakeStart, fakeFirst, fakeLast, fakeDone;
  std::ifstream log(tool.string() + ".log");
  for (std::string line; std::getline(log, line);) {
    const auto event = json::parse(line);
    const std::string kind = event.value("event", "");
    if (kind == "recv" && event["line"].get<std::string>().find("\"turn/start\"") != std::string::npos) {
      fakeStart.push_back(event["t"]);
    } else if (kind == "first_delta") {
      fakeFirst.push_back(event["t"]);
    } else if (kind == "stream_end") {
      fakeLast.push_back(event["t"]);
    } else if (kind == "mark") {
      fakeDone.push_back(event["t"]);
    }
  }
  if (fakeStart.size() != kTurns + 1 || fakeFirst.size() != kTurns + 1 || fakeDone.size() != kTurns + 1) {
    fail("the fake's log does not hold every turn");
  }
  std::vector<double> firstDraft, turnOverhead, wall, scripted, lastLag;
  for (int i = 0; i < kTurns; ++i) {
    const auto& t = turns[i];
    firstDraft.push_back((t.firstDraft - fakeFirst[i + 1]) / 1e6);
    const double fakeMs = (fakeDone[i + 1] - fakeStart[i + 1]) / 1e6;
    wall.push_back((t.end - t.start) / 1e6);
    scripted.push_back(fakeMs);
    turnOverhead.push_back((t.end - t.start) / 1e6 - fakeMs);
    if (t.fullDraft) lastLag.push_back((t.fullDraft - fakeLast[i + 1]) / 1e6);
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);

  double load[3] = {0, 0, 0};
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = 0;
    std::fclose(f);
  }
  std::printf("turns: %d of %d deltas, %d us apart (medians below)\n", kTurns, kDeltas, kDeltaIntervalUs);
  std::printf("load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  std::printf("turn_wall_ms: %.2f ms\n", median(wall));
  std::printf("fake_turn_ms: %.2f ms\n", median(scripted));
  std::printf("last_delta_to_full_draft_ms: %.3f ms\n", median(lastLag));
  std::printf("first_draft_overhead_ms: %.3f ms\n", median(firstDraft));
  std::printf("turn_overhead_ms: %.3f ms\n", median(turnOverhead));
  return 0;
}
