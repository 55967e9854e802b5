// The control channel to a scripted Refinex process over the real IPC layer: halt, resume,
// the work flag, dropped connections, and hard preemption that ends only our installed
// Refinex, found as the peer of the connection.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Parlix/SpeechPriority/ASRResourceArbiter.h"
#include "Parlix/SpeechPriority/LocalMLXASRPriorityLifecycle.h"
#include "Parlix/SpeechPriority/XPCPreemptionMechanism.h"
#include "Platform/IPC/ServiceLauncher.h"
#include "Platform/IPC/ServiceLocation.h"
#include "Platform/Paths/Paths.h"
#include "Platform/System/ProcessInfo.h"
#include "Shared/Foundation/IoThreadPool.h"
#include "Shared/Protocols/ServiceNames.h"
#include "tests/Support/AsyncTestSupport.h"
#include "tests/Support/LogRecorder.h"
#include "tests/Support/TestSupport.h"

extern char** environ;

namespace parlix::test {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

template <class F>
std::string errorOf(F&& work) {
  try {
    work();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

bool alive(pid_t pid) { return platform::ProcessInfo::processExists(pid); }

class XPCPreemptionMechanismTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("PARLIX_TEST_APP_EXECUTABLE", "parlix_speech_priority_tests", 1);
    ::setenv("PARLIX_FAKE_REFINEX_CLIENT_DIR", platform::ServiceLocation::installFolder().c_str(), 1);
    journal = platform::Paths::cacheHome() / "refinex-journal.txt";
    ::setenv("PARLIX_FAKE_REFINEX_JOURNAL", journal.c_str(), 1);
    // Our "installed" Refinex: the fake under the service's executable name, where launch
    // on demand and the identity check look for it.
    serviceDir = platform::Paths::cacheHome() / "services";
    fs::create_directories(serviceDir);
    fs::copy_file(PARLIX_FAKE_REFINEX, serviceDir / "Refinex", fs::copy_options::overwrite_existing);
    ::setenv("PARLIX_TEST_SERVICE_DIR", serviceDir.c_str(), 1);
    logs = LogRecorder::install();
  }

  void TearDown() override {
    mechanism.reset();
    for (pid_t pid : started()) {
      if (!eventually([pid] { return !alive(pid); }, 5s)) ::kill(pid, SIGKILL);
    }
  }

  void script(const std::string& json) { ::setenv("PARLIX_FAKE_REFINEX_SCRIPT", json.c_str(), 1); }

  std::vector<std::string> journalLines() {
    std::ifstream in(journal);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The fakes that started, by the pids they wrote.
  std::vector<pid_t> started() {
    std::vector<pid_t> pids;
    for (const auto& line : journalLines()) {
      if (line.starts_with("listening ")) pids.push_back(std::stoi(line.substr(10)));
    }
    return pids;
  }
  std::size_t count(const std::string& line) {
    const auto lines = journalLines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }

  // The fake run from where it was built, not from where our Refinex is installed.
  pid_t startElsewhere() {
    const std::string path = PARLIX_FAKE_REFINEX;
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    eventually([] {
      int error = 0;
      return platform::ServiceLauncher::tryConnect(platform::ServiceLocation::socketPath(kRefinexName), error).isValid();
    });
    return pid;
  }

  template <class T>
  T run(awaitable<T> work) {
    return await(pool, std::move(work));
  }

  IoThreadPool pool{2};
  fs::path journal;
  fs::path serviceDir;
  std::shared_ptr<LogRecorder> logs;
  std::shared_ptr<XPCPreemptionMechanism> mechanism;
};

TEST_F(XPCPreemptionMechanismTest, HaltTheWorkFlagAndResumeTravelOverOneControlConnection) {
  script(R"({"halt":"drained"})");
  mechanism = XPCPreemptionMechanism::make();
  EXPECT_FALSE(mechanism->isReady());
  const auto evidence = run(mechanism->halt("dictation:s1", 1500));
  EXPECT_TRUE(evidence.drained);
  EXPECT_EQ(evidence.synchronizeMs, 3.2);
  EXPECT_TRUE(mechanism->isReady());
  mechanism->setASRWorkActive(true);
  run(mechanism->resume(1500));
  ASSERT_EQ(started().size(), 1u);  // launched on demand, once
  EXPECT_EQ(count("connection"), 1u);
  EXPECT_EQ(count("halt dictation:s1"), 1u);
  EXPECT_EQ(count("workActive true"), 1u);
  EXPECT_EQ(count("resume"), 1u);
}

TEST_F(XPCPreemptionMechanismTest, AFailedRequestDropsTheConnectionAndTheNextOneOpensAnother) {
  const struct {
    const char* name;
    const char* script;
    const char* error;
  } cases[] = {
      {"halt without evidence", R"({"halt":"noEvidence"})", "haltLocalMLXWork returned no evidence"},
      {"a pid that cannot be a service", R"({"prepare":"invalidPid"})", "Refinex returned an invalid PID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script(c.script);
    mechanism = XPCPreemptionMechanism::make();
    run(mechanism->resume(1500));
    ASSERT_TRUE(mechanism->isReady());
    const std::string error = errorOf([&] {
      if (std::string(c.name).starts_with("halt")) {
        run(mechanism->halt("dictation:x", 1500));
      } else {
        run(mechanism->resolveTarget("dictation:x", 1000));
      }
    });
    EXPECT_THAT(error, HasSubstr(c.error));
    EXPECT_FALSE(mechanism->isReady());
    const auto before = count("connection");
    run(mechanism->resume(1500));
    EXPECT_EQ(count("connection"), before + 1);
    // The next case needs a Refinex started with its own script.
    mechanism.reset();
    for (pid_t pid : started()) ::kill(pid, SIGTERM);
    ASSERT_TRUE(eventually([&] {
      int error = 0;
      return !platform::ServiceLauncher::tryConnect(platform::ServiceLocation::socketPath(kRefinexName), error).isValid();
    }));
  }
}

TEST_F(XPCPreemptionMechanismTest, TheTargetIsTheConnectionsPeerWhateverPidRefinexReports) {
  script(R"({"prepare":"otherPid"})");
  mechanism = XPCPreemptionMechanism::make();
  const auto target = run(mechanism->resolveTarget("register_test", 5000));
  ASSERT_EQ(started().size(), 1u);
  EXPECT_EQ(target.pid, started()[0]);
  EXPECT_TRUE(target.hasActiveWork);
  EXPECT_EQ(logs->count("[AI-ENH] asr_resolve_target pid_mismatch reported=424242 peer=" + std::to_string(target.pid)),
            1u);
}

TEST_F(XPCPreemptionMechanismTest, APriorityThatCannotHaltRefinexEndsOurInstalledRefinexThenResumesANewOne) {
  script(R"({"halt":"notDrained"})");
  mechanism = XPCPreemptionMechanism::make();
  auto resolver = std::make_shared<PreemptionTargetResolver>(mechanism);
  auto lifecycle = LocalMLXASRPriorityLifecycle::make(mechanism, resolver, pool.executor());
  auto arbiter = ASRResourceArbiter::make(
      [lifecycle](bool active, std::string reason) { return lifecycle->setASRPriorityActive(active, std::move(reason)); },
      pool.executor());
  run(resolver->resolve("register_enhance", 5000));  // the client's calls keep the control path ready
  const pid_t refinex = started().at(0);

  run(arbiter->acquireASRPriority("session-1", ASRContextSurface::dictationRealtime));
  EXPECT_TRUE(eventually([&] { return !alive(refinex); }));
  EXPECT_EQ(arbiter->activeLeaseCount(), 1);
  EXPECT_EQ(lifecycle->record().lastHardPreemptedPID, refinex);
  EXPECT_EQ(logs->count("[AI-ENH] asr_hard_preempt process_exited reason=dictation:session-1 pid=" +
                        std::to_string(refinex)),
            1u);

  run(arbiter->releaseASRPriority("session-1", ASRContextSurface::dictationRealtime));
  EXPECT_EQ(logs->count("[AI-ENH] asr_halt released"), 1u);
  EXPECT_EQ(started().size(), 2u);  // the resume started Refinex again
}

TEST_F(XPCPreemptionMechanismTest, AProcessWhoseExecutableIsNotOurRefinexIsNeverSignalled) {
  const pid_t impostor = startElsewhere();
  ASSERT_GT(impostor, 0);
  mechanism = XPCPreemptionMechanism::make();
  const auto target = run(mechanism->resolveTarget("register_test", 5000));
  ASSERT_EQ(target.pid, impostor);
  EXPECT_THAT(errorOf([&] { run(mechanism->terminate(target.pid)); }),
              HasSubstr("Refusing to terminate non-Refinex pid=" + std::to_string(impostor)));
  EXPECT_TRUE(alive(impostor));

  // Once it has gone by itself, ending it succeeds without looking at it again.
  ::kill(impostor, SIGKILL);
  ::waitpid(impostor, nullptr, 0);
  run(mechanism->terminate(target.pid));
}

TEST_F(XPCPreemptionMechanismTest, OnlyATargetResolvedOverTheConnectionCanBeEnded) {
  const pid_t bystander = startElsewhere();
  mechanism = XPCPreemptionMechanism::make();
  EXPECT_THAT(errorOf([&] { run(mechanism->terminate(bystander)); }),
              HasSubstr("not a process the control connection resolved"));
  EXPECT_THAT(errorOf([&] { run(mechanism->terminate(::getpid())); }),
              HasSubstr("not a process the control connection resolved"));
  EXPECT_TRUE(alive(bystander));
  ::kill(bystander, SIGKILL);
  ::waitpid(bystander, nullptr, 0);
}

}  // namespace
}  // namespace parlix::test
