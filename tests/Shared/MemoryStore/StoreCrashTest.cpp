// A real child process writes to a real store file and is killed with SIGKILL at random
// moments; the store must open afterwards with its schema, triggers and caps intact and
// with everything the child reported as written.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "Shared/MemoryStore/StoreSchema.h"
#include "tests/Shared/MemoryStore/StoreTestSupport.h"

extern char** environ;

namespace parlix {
namespace {

namespace fs = std::filesystem;

int envInt(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value ? std::atoi(value) : fallback;
}

// What a killed child reported before it died.
struct Reports {
  std::vector<std::string> entries;
  std::map<std::string, std::string> newestUtterance;  // by subject
  std::map<std::string, int64_t> pins;                 // star → latest time reported
  std::vector<std::pair<std::string, std::string>> edges;
  std::optional<int> counter;
  bool ready = false;
};

Reports parse(const std::string& output) {
  Reports r;
  std::istringstream lines(output);
  std::string kind;
  while (lines >> kind) {
    if (kind == "ready") {
      r.ready = true;
    } else if (kind == "E") {
      std::string id;
      lines >> id;
      r.entries.push_back(id);
    } else if (kind == "U") {
      std::string subject, id;
      lines >> subject >> id;
      r.newestUtterance[subject] = id;
    } else if (kind == "P") {
      std::string star;
      int64_t time = 0;
      lines >> star >> time;
      r.pins[star] = time;
    } else if (kind == "G") {
      std::string from, to;
      lines >> from >> to;
      r.edges.emplace_back(from, to);
    } else if (kind == "M") {
      int n = 0;
      lines >> n;
      r.counter = n;
    }
  }
  return r;
}

// Runs the writer on `path` and kills it `delay` after it started; returns its output.
std::string runAndKill(const fs::path& path, unsigned seed, std::chrono::microseconds delay) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  const std::string seedText = std::to_string(seed);
  char* argv[] = {const_cast<char*>(PARLIX_CRASH_WRITER), const_cast<char*>(path.c_str()),
                  const_cast<char*>(seedText.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, PARLIX_CRASH_WRITER, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (rc != 0) throw std::runtime_error("spawn");
  std::string output;
  char buffer[4096];
  const auto deadline = std::chrono::steady_clock::now() + delay;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fd{pipeFds[0], POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) > 0) {
      const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
      if (n <= 0) break;  // the child died on its own: its output is all there is
      output.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own: " << output;
  return output;
}

// A store close to its utterance cap, so the child's insertions trim it.
fs::path makeTemplate() {
  const auto path = test::freshStorePath();
  PersonalContextStore store(path);
  std::vector<Utterance> seeded;
  for (int i = 0; i < 4990; ++i) seeded.push_back(test::utterance("seeded" + std::to_string(i % 50), 1'000'000 + i));
  store.insertUtterances(seeded);
  return path;
}

void verify(const fs::path& path, const Reports& reports) {
  auto store = test::openStore(path);  // opening rolls back what a kill left half-done
  auto db = test::raw(path);
  EXPECT_EQ(test::scalarText(db, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(test::scalarInt(db, "SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);
  for (const auto& statement : StoreSchema::triggerStatements()) {
    const auto name = statement.substr(29, statement.find('\n') - 29);
    EXPECT_EQ(test::scalarInt(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name = '" + name + "'"), 1)
        << name;
  }
  EXPECT_EQ(test::scalarInt(db, "SELECT COUNT(*) FROM entries WHERE entity_id IS NOT NULL AND entity_id NOT IN "
                                "(SELECT id FROM entities)"),
            0);
  EXPECT_EQ(test::scalarInt(db, "SELECT COUNT(*) FROM edges WHERE kind = 'mentionedWith' AND (from_id NOT IN "
                                "(SELECT id FROM entries) OR to_id NOT IN (SELECT id FROM entries))"),
            0);
  EXPECT_LE(test::scalarInt(db, "SELECT MAX(n) FROM (SELECT COUNT(*) AS n FROM utterances GROUP BY subject_key)"),
            Utterance::maxPerSubject);
  EXPECT_LE(test::scalarInt(db, "SELECT COUNT(*) FROM utterances"), Utterance::maxTotal);
  std::set<std::string> keys;
  const auto live = store->fetchEntries(EntryState::active);
  for (const auto& e : live) keys.insert(PersonalContextStore::dedupeKey(e));
  EXPECT_EQ(keys.size(), live.size()) << "live entries share a key";

  for (const auto& id : reports.entries) {
    EXPECT_EQ(test::scalarInt(db, "SELECT COUNT(*) FROM entries WHERE state = 'active' AND id = '" + id + "'"), 1) << id;
  }
  for (const auto& [subject, id] : reports.newestUtterance) {
    EXPECT_EQ(test::scalarInt(db, "SELECT COUNT(*) FROM utterances WHERE id = '" + id + "'"), 1) << subject;
  }
  for (const auto& [star, time] : reports.pins) {
    EXPECT_GE(test::scalarInt(db, "SELECT CAST(updated_at AS INTEGER) FROM galaxy_pins WHERE star_id = '" + star + "'"),
              time)
        << star;
  }
  for (const auto& [from, to] : reports.edges) {
    EXPECT_EQ(test::scalarInt(db, "SELECT COUNT(*) FROM edges WHERE from_id = '" + from + "' AND to_id = '" + to + "'"), 1);
  }
  if (reports.counter) {
    const auto stored = store->metaValue("crash.counter");
    ASSERT_TRUE(stored);
    EXPECT_GE(std::stoi(*stored), *reports.counter);
    const auto n = std::to_string(*reports.counter);
    EXPECT_EQ(test::scalarInt(db, "SELECT COUNT(*) FROM episodes WHERE id = 'episode" + n + "' AND entity_id = 'entity" + n + "'"),
              1);
  }
}

// PARLIX_CRASH_RUNS and PARLIX_CRASH_MAX_DELAY_MS lengthen the sweep when run by hand.
TEST(StoreCrashTest, KilledWritersLeaveAConsistentStoreWithEverythingTheyReported) {
  const int runs = envInt("PARLIX_CRASH_RUNS", 50);
  const int maxDelayMs = envInt("PARLIX_CRASH_MAX_DELAY_MS", 120);
  const auto templatePath = makeTemplate();
  std::mt19937 random(20240501);
  int hotJournals = 0;
  int reportedOps = 0;
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const auto path = test::freshStorePath();
    fs::copy_file(templatePath, path);
    const auto delay = std::chrono::microseconds(random() % (static_cast<unsigned>(maxDelayMs) * 1000));
    const auto reports = parse(runAndKill(path, static_cast<unsigned>(run), delay));
    hotJournals += fs::exists(path.string() + "-journal") ? 1 : 0;
    reportedOps += static_cast<int>(reports.entries.size() + reports.newestUtterance.size() + reports.pins.size() +
                                    reports.edges.size());
    verify(path, reports);
    if (::testing::Test::HasFailure()) break;
  }
  std::cout << "crash runs: " << runs << ", killed during a write: " << hotJournals
            << ", reported operations checked: " << reportedOps << "\n";
}

}  // namespace
}  // namespace parlix
