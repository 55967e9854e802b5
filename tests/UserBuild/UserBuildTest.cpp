// The programs a user runs (scripts/build-user) ignore every test switch of their
// environment, and hold no test code. Each hostile variable is also tried on the same
// programs of the test build, which must honour it: that shows the check can fail.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/System/ProcessInfo.h"
#include "tests/Support/TestSupport.h"
#include "tests/fakes/FakeServer.h"

extern char** environ;

namespace parlix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Build {
  const char* name;
  fs::path dir;
  bool honoursTestSwitches;
};
const Build kBuilds[] = {{"test build", PARLIX_TEST_BUILD_DIR, true}, {"user build", PARLIX_USER_BUILD_DIR, false}};

std::string fileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A private install of one build's programs (bin/ and share/parlix, as the programs
// expect), with its own home and runtime folders. The programs started from it are
// stopped when it goes away.
class Install {
 public:
  explicit Install(const Build& build) : root_(fs::path(std::getenv("HOME")) / (std::string("install-") + (build.honoursTestSwitches ? "test" : "user"))) {
    fs::create_directories(root_ / "bin");
    for (const char* program : {"Parlix", "Nexilo", "Tympan"}) fs::copy_file(build.dir / "bin" / program, bin() / program);
    fs::copy_file(fs::path(PARLIX_TEST_BUILD_DIR) / "bin" / "parlix-seam-probe", bin() / "parlix-seam-probe");
    fs::copy(build.dir / "share", root_ / "share", fs::copy_options::recursive);
    for (const char* folder : {"home", "run", "config", "data", "state", "cache"}) {
      fs::create_directories(root_ / folder);
      fs::permissions(root_ / folder, fs::perms::owner_all);
    }
  }
  ~Install() {
    // The services started on demand run in sessions of their own: end them by pid.
    for (const pid_t pid : platform::ProcessInfo::allProcessIds()) {
      const auto exe = platform::ProcessInfo::executablePath(pid);
      if (exe && exe->starts_with(bin().string() + "/")) ::kill(pid, SIGKILL);
    }
  }

  fs::path bin() const { return root_ / "bin"; }
  fs::path root() const { return root_; }

  // The environment of a program run from here: ours, with private folders and `extra`.
  std::vector<std::string> environment(const std::map<std::string, std::string>& extra) const {
    std::map<std::string, std::string> values;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text(*entry);
      const auto eq = text.find('=');
      if (eq != std::string::npos) values[text.substr(0, eq)] = text.substr(eq + 1);
    }
    values["HOME"] = (root_ / "home").string();
    values["XDG_RUNTIME_DIR"] = (root_ / "run").string();
    values["XDG_CONFIG_HOME"] = (root_ / "config").string();
    values["XDG_DATA_HOME"] = (root_ / "data").string();
    values["XDG_STATE_HOME"] = (root_ / "state").string();
    values["XDG_CACHE_HOME"] = (root_ / "cache").string();
    values["QT_QPA_PLATFORM"] = "offscreen";
    for (const auto& [name, value] : extra) values[name] = value;
    std::vector<std::string> out;
    for (const auto& [name, value] : values) out.push_back(name + "=" + value);
    return out;
  }

  // Starts bin/<program>; its standard output goes to `output` (read end) when asked.
  pid_t start(const std::string& program, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& extra, int* output = nullptr) const {
    std::vector<std::string> argStore{(bin() / program).string()};
    argStore.insert(argStore.end(), args.begin(), args.end());
    const auto envStore = environment(extra);
    std::vector<char*> argv, envp;
    for (auto& s : argStore) argv.push_back(const_cast<char*>(s.c_str()));
    for (auto& s : envStore) envp.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    int fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output != nullptr && ::pipe2(fds, O_CLOEXEC) == 0) posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (fds[1] >= 0) ::close(fds[1]);
    if (output != nullptr) *output = fds[0];
    return pid;
  }

  // Runs the probe to its end (at most a minute) and gives what it printed.
  std::string probe(const std::vector<std::string>& args, const std::map<std::string, std::string>& extra) const {
    int output = -1;
    const pid_t pid = start("parlix-seam-probe", args, extra, &output);
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (char buffer[512];;) {
      pollfd p{output, POLLIN, 0};
      if (std::chrono::steady_clock::now() > deadline || ::poll(&p, 1, 100) < 0) break;
      if (p.revents == 0) continue;
      const ssize_t n = ::read(output, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(output);
    ::kill(pid, SIGKILL);  // a no-op once it has ended
    int status = 0;
    ::waitpid(pid, &status, 0);
    return text;
  }

  // Every log line the programs run from here wrote.
  std::string logs() const {
    std::string all;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(root_ / "state", ec)) {
      if (entry.is_regular_file()) all += fileText(entry.path());
    }
    return all;
  }

 private:
  fs::path root_;
};

TEST(UserBuildTest, ItsProgramsHoldNoTestSwitchAndNoTestCode) {
  const std::vector<std::string> kTestOnly = {"PARLIX_TEST_", "PARLIX_SONIOX_FAULT_DISCONNECT_AFTER_MS",
                                              "TympanTestSettings", "ScriptedSpeechRuntime", "SpeechScript",
                                              "TestEngine"};
  for (const auto& build : kBuilds) {
    SCOPED_TRACE(build.name);
    std::vector<std::string> found;
    for (const char* program : {"Parlix", "Nexilo", "Tympan"}) {
      const std::string bytes = fileText(build.dir / "bin" / program);
      ASSERT_FALSE(bytes.empty()) << program;
      for (const auto& word : kTestOnly) {
        if (bytes.find(word) != std::string::npos) found.push_back(std::string(program) + ": " + word);
      }
    }
    if (build.honoursTestSwitches) {
      EXPECT_FALSE(found.empty()) << "the scan finds nothing even in the test build";
    } else {
      EXPECT_EQ(found, std::vector<std::string>{});
    }
  }
}

TEST(UserBuildTest, ATestServiceFolderDoesNotMakeTheAppStartAnotherProgramAsNexilo) {
  for (const auto& build : kBuilds) {
    SCOPED_TRACE(build.name);
    Install install(build);
    // What a test service folder would start as a service: a program that leaves a mark.
    const fs::path decoys = install.root() / "decoys";
    fs::create_directories(decoys);
    for (const char* name : {"Nexilo", "Tympan"}) {
      std::ofstream(decoys / name) << "#!/bin/sh\ntouch \"$0.started\"\n";
      fs::permissions(decoys / name, fs::perms::owner_all);
    }

    const pid_t app = install.start("Parlix", {}, {{"PARLIX_TEST_SERVICE_DIR", decoys.string()}});
    ASSERT_GT(app, 0);
    const std::regex nexiloChecked(R"((Reached|Could not reach) com\.tovan\.parlix\.orchestrator)");
    const bool checked = test::eventually([&] { return std::regex_search(install.logs(), nexiloChecked); }, 60s);
    ::kill(app, SIGTERM);
    int status = 0;
    ::waitpid(app, &status, 0);
    ASSERT_TRUE(checked) << "the app did not report Nexilo";

    const bool decoyStarted = fs::exists(decoys / "Nexilo.started");
    const bool reached = install.logs().find("Reached com.tovan.parlix.orchestrator (Nexilo") != std::string::npos;
    EXPECT_EQ(decoyStarted, build.honoursTestSwitches);
    EXPECT_EQ(reached, !build.honoursTestSwitches);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the app did not quit on SIGTERM: wait status " << status << "\n" << install.logs();
  }
}

TEST(UserBuildTest, ATestAppNameDoesNotLetAnotherProgramPoseAsTheApp) {
  for (const auto& build : kBuilds) {
    SCOPED_TRACE(build.name);
    Install install(build);
    const auto answer = install.probe({"set-api-keys"}, {{"PARLIX_TEST_APP_EXECUTABLE", "parlix-seam-probe"}});
    if (build.honoursTestSwitches) {
      EXPECT_EQ(answer, "accepted\n");
    } else {
      EXPECT_TRUE(answer.starts_with("refused: 6001")) << answer;
    }
  }
}

TEST(UserBuildTest, TestEnginesAreNotSwitchedIn) {
  // The test engine answers with words made from the audio ("w1a2b"); the real Deepgram
  // engine refuses a session without a key before it connects anywhere.
  const std::regex testEngineText(R"(text: w[0-9a-f]{4})");
  for (const auto& build : kBuilds) {
    SCOPED_TRACE(build.name);
    Install install(build);
    const auto answer = install.probe({"recognize", "deepgram", ""}, {{"PARLIX_TEST_TYMPAN_ENGINES", R"({"deepgram":{}})"}});
    EXPECT_EQ(std::regex_search(answer, testEngineText), build.honoursTestSwitches) << answer;
  }
}

TEST(UserBuildTest, AnEndpointOverrideDoesNotSendTheKeyToALocalListener) {
  for (const auto& build : kBuilds) {
    SCOPED_TRACE(build.name);
    Install install(build);
    fakes::FakeServer listener;
    // The real endpoint's certificate cannot be verified against an empty store, so
    // whatever the build does, the key never leaves this machine.
    const fs::path emptyStore = install.root() / "no-certificates.pem";
    std::ofstream(emptyStore).flush();
    const auto answer = install.probe({"recognize", "deepgram", "seam-check-key"},
                                      {{"PARLIX_TEST_ENDPOINT_DEEPGRAM", listener.wsUrl("")},
                                       {"SSL_CERT_FILE", emptyStore.string()},
                                       {"SSL_CERT_DIR", (install.root() / "no-certificates").string()}});
    const auto requests = listener.requests();
    if (build.honoursTestSwitches) {
      ASSERT_FALSE(requests.empty()) << answer;
      EXPECT_EQ(requests[0].header("Authorization"), "Token seam-check-key");
    } else {
      EXPECT_TRUE(requests.empty()) << "the user build sent the key to " << listener.wsUrl("");
    }
  }
}

}  // namespace
}  // namespace parlix
