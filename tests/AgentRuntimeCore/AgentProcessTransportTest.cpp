// The process transport against the scripted fake tool: line framing, exit, writes,
// launch failures and the stop ladder.
#include "AgentRuntimeCore/AgentProcessTransport.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "Platform/Paths/Paths.h"
#include "Shared/Foundation/IoThreadPool.h"
#include "Shared/Foundation/Timeout.h"
#include "tests/Support/AsyncTestSupport.h"
#include "tests/Support/LogRecorder.h"
#include "tests/fakes/agent_tool/FakeAgentToolSupport.h"

namespace parlix {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Event = AgentTransportEvent;

class AgentProcessTransportTest : public ::testing::Test {
 protected:
  void SetUp() override { log = test::LogRecorder::install(); }

  AgentProcessLaunchConfiguration configurationFor(const json& script) {
    tool = test::installFakeTool(test::scratchFolder() / ("tool" + std::to_string(++tools)), "agent", script);
    AgentProcessLaunchConfiguration config;
    config.binaryURL = tool;
    config.arguments = {"serve", "--flag", ""};
    config.environment = {{"PATH", "/usr/bin:/bin"}, {"ONLY_THIS", "1"}};
    config.currentDirectoryURL = platform::Paths::home();
    config.privateDirectoryURL = platform::Paths::home() / "private/home";
    config.logLabel = "Test tool";
    config.stdinEOFGraceSeconds = 0.1;
    return config;
  }

  // Every event up to the end of the stream.
  std::vector<Event> drain(AgentTransporting& transport) {
    return test::await(pool, collect(transport));
  }
  static awaitable<std::vector<Event>> collect(AgentTransporting& transport) {
    std::vector<Event> events;
    for (;;) {
      auto event = co_await withTimeout(10.0, transport.events().next());
      if (!event) break;
      events.push_back(std::move(*event));
    }
    co_return events;
  }

  IoThreadPool pool{2};
  std::shared_ptr<test::LogRecorder> log;
  fs::path tool;
  int tools = 0;
};

TEST_F(AgentProcessTransportTest, SplitsOutputIntoLinesAndEndsWithTheExitCode) {
  const std::string longLine(300000, 'L');
  AgentProcessTransport transport(pool.executor(), configurationFor({{"onStart", json::array({
      {{"raw", "one\ntwo\nthree\n"}},
      {{"raw", "spl"}}, {{"sleepMs", 30}}, {{"raw", "it\n"}},
      {{"raw", "crlf\r\n\n\n"}},
      {{"rawBytes", {0xff, 0xfe, 'x', '\n'}}},
      {{"raw", "after bad bytes\n"}},
      {{"raw", longLine + "\n"}},
      {{"raw", "tail without a line feed"}},
      {{"exit", 3}}})}}));
  transport.start();
  const auto events = drain(transport);
  const std::vector<Event> expected{Event::line("one"), Event::line("two"), Event::line("three"),
                                    Event::line("split"), Event::line("crlf\r"), Event::line("after bad bytes"),
                                    Event::line(longLine), Event::exited(3)};
  EXPECT_EQ(events, expected);
  EXPECT_EQ(log->count("[Test tool] runtime_started pid="), 1u);
}

TEST_F(AgentProcessTransportTest, StartsTheChildWithExactlyTheGivenLaunchData) {
  auto config = configurationFor({{"onStart", json::array({{{"stderrBytes", 300000}}, {{"raw", "ready\n"}}})}});
  AgentProcessTransport transport(pool.executor(), config);
  transport.start();
  // Far more error output than a pipe holds: it goes nowhere and never blocks the child.
  auto first = test::await(pool, withTimeout(10.0, transport.events().next()));
  ASSERT_TRUE(first && *first == Event::line("ready"));
  test::await(pool, transport.shutdown());

  const auto launches = test::fakeToolEvents(tool, "launch");
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0]["argv"], json({tool.string(), "serve", "--flag", ""}));
  EXPECT_EQ(launches[0]["env"], json({{"PATH", "/usr/bin:/bin"}, {"ONLY_THIS", "1"}}));
  EXPECT_EQ(launches[0]["cwd"], platform::Paths::home().string());
  struct stat st {};
  ASSERT_EQ(::stat(config.privateDirectoryURL.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(AgentProcessTransportTest, SendWritesTheLineAndOneLineFeed) {
  AgentProcessTransport transport(pool.executor(), configurationFor({{"rules", json::array({
      {{"method", "ping"}, {"actions", json::array({{{"raw", "pong\n"}}})}}})}}));
  transport.start();
  test::await(pool, transport.send("x"));
  test::await(pool, transport.send(R"({"method":"ping"})"));
  auto reply = test::await(pool, withTimeout(10.0, transport.events().next()));
  ASSERT_TRUE(reply && *reply == Event::line("pong"));
  test::await(pool, transport.shutdown());
  const auto received = test::fakeToolEvents(tool, "recv");
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0]["line"], "x");
  EXPECT_EQ(test::fakeToolEvents(tool, "eof").size(), 1u);
}

TEST_F(AgentProcessTransportTest, SendAfterTheChildEndedFailsWithRuntimeCrash) {
  AgentProcessTransport transport(pool.executor(), configurationFor({{"onStart", json::array({{{"exit", 0}}})}}));
  transport.start();
  EXPECT_EQ(drain(transport).back(), Event::exited(0));
  EXPECT_THROW(test::await(pool, transport.send("late")), AgentProcessTransportFailure);
  // Already ended: shutdown returns at once and signals nothing.
  test::await(pool, transport.shutdown());
  EXPECT_EQ(log->count("runtime_forced_kill"), 0u);
}

TEST_F(AgentProcessTransportTest, ShutdownStopsAtTheFirstStepTheChildAnswers) {
  const struct {
    const char* name;
    json script;
    int32_t code;
    bool forcedKill;
  } kCases[] = {
      {"ends on closed input", json::object(), 0, false},
      {"ends on SIGTERM", {{"onEOF", json::array({{{"hang", true}}})}}, 15, false},
      {"ignores SIGTERM", {{"ignoreTerm", true}, {"onEOF", json::array({{{"hang", true}}})}}, 9, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    AgentProcessTransport transport(pool.executor(), configurationFor(c.script));
    transport.start();
    const auto warningsBefore = log->count("[Test tool] runtime_forced_kill");
    test::await(pool, transport.shutdown());
    EXPECT_EQ(drain(transport), std::vector<Event>{Event::exited(c.code)});
    EXPECT_EQ(log->count("[Test tool] runtime_forced_kill") - warningsBefore, c.forcedKill ? 1u : 0u);
  }
}

TEST_F(AgentProcessTransportTest, LaunchFailuresAreReportedAndDeliverNothing) {
  auto missing = configurationFor(json::object());
  missing.binaryURL = platform::Paths::home() / "no-such-tool";
  auto underAFile = configurationFor(json::object());
  std::ofstream(platform::Paths::home() / "a-file") << "x";
  underAFile.privateDirectoryURL = platform::Paths::home() / "a-file/home";
  auto badDirectory = configurationFor(json::object());
  badDirectory.currentDirectoryURL = platform::Paths::home() / "no-such-folder";
  for (const auto& config : {missing, underAFile, badDirectory}) {
    AgentProcessTransport transport(pool.executor(), config);
    try {
      transport.start();
      ADD_FAILURE() << "started " << config.binaryURL;
    } catch (const AgentProcessTransportFailure& failure) {
      EXPECT_EQ(failure.failureCase(), AgentProcessTransportFailure::Case::launchFailed);
      EXPECT_FALSE(failure.description().empty());
    }
    EXPECT_FALSE(transport.events().isFinished());
  }
}

}  // namespace
}  // namespace parlix
