// A child process storing sessions and audio is killed with SIGKILL at random points;
// after each kill the store opens, keeps every record it reported committed, and no record
// points at a missing or truncated audio file. PARLIX_CRASH_RUNS sets the number of kills
// (a few by default; run the full sweep by hand).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>
#include <thread>

#include "tests/Parlix/SessionStorage/CrashAudio.h"
#include "tests/Parlix/SessionStorage/StorageTestSupport.h"

extern char** environ;

namespace parlix {
namespace {

namespace fs = std::filesystem;

struct Reports {
  std::set<std::string> saved, done;
};

// Starts the child, reads `lines` reports, waits `extra` and kills it.
Reports crashOnce(const fs::path& dir, int lines, std::chrono::microseconds extra) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const std::string child = (fs::path(CRASH_CHILD_DIR) / "session_storage_crash_child").string();
  const std::string folder = dir.string();
  char* argv[] = {const_cast<char*>(child.c_str()), const_cast<char*>(folder.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, child.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) throw std::runtime_error("cannot start the crash child");

  Reports reports;
  std::string buffer;
  int read = 0;
  while (read < lines) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 20'000) <= 0) break;  // the child stopped reporting: kill it anyway
    char chunk[512];
    const ssize_t n = ::read(out[0], chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    for (auto nl = buffer.find('\n'); nl != std::string::npos && read < lines; nl = buffer.find('\n')) {
      const std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      ++read;
      const auto space = line.find(' ');
      const std::string kind = line.substr(0, space);
      if (kind == "saved") reports.saved.insert(line.substr(space + 1));
      if (kind == "done") reports.done.insert(line.substr(space + 1));
    }
  }
  // Lands the kill somewhere inside the next step.
  std::this_thread::sleep_for(extra);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(out[0]);
  return reports;
}

TEST(SessionStorageCrashTest, KilledWritersLoseNoCommittedRecordAndLeaveNoBrokenAudio) {
  const char* configured = std::getenv("PARLIX_CRASH_RUNS");
  const int runs = configured ? std::max(1, std::atoi(configured)) : 6;
  const fs::path dir = platform::Paths::dataHome() / "crash-sessions";
  std::mt19937 random(std::random_device{}());
  std::set<std::string> everSaved, everDone;

  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const int lines = std::uniform_int_distribution<int>(1, 24)(random);
    const auto extra = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random));
    const Reports reports = crashOnce(dir, lines, extra);
    everSaved.insert(reports.saved.begin(), reports.saved.end());
    everDone.insert(reports.done.begin(), reports.done.end());

    asio::io_context io;
    FileSessionStorage storage(io.get_executor(), dir, 7);
    const auto records = test::runSync(io, storage.query(SessionRecordQuery::recent(0)));
    std::map<std::string, SessionRecord> byId;
    for (const auto& r : records) byId.emplace(r.id().uuidString(), r);
    for (const auto& id : everSaved) EXPECT_TRUE(byId.count(id)) << "lost committed record " << id;
    for (const auto& id : everDone) {
      ASSERT_TRUE(byId.count(id));
      EXPECT_EQ(byId.at(id).injectionStatus(), SessionRecord::InjectionStatus::succeeded) << id;
    }
    for (const auto& r : records) {
      // Nothing is left in progress: a session cut off by the kill is closed at the open.
      EXPECT_NE(r.injectionStatus(), SessionRecord::InjectionStatus::notAttempted) << r.id().uuidString();
      if (!r.audioFilePath()) continue;
      const auto audio = test::runSync(io, storage.loadAudio(*r.audioFilePath()));
      EXPECT_EQ(audio, test::crashAudio(r.id())) << "broken audio for " << r.id().uuidString();
    }
  }
  RecordProperty("kills", runs);
  RecordProperty("committed", static_cast<int>(everSaved.size()));
}

}  // namespace
}  // namespace parlix
