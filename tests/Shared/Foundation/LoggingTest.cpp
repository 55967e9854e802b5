// The logging front, sampling, log files and the system-log formatter.
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Paths/Paths.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/LogFiles.h"
#include "Shared/Foundation/LogSampler.h"
#include "Shared/Foundation/LoggingBootstrap.h"
#include "Shared/Foundation/SystemLog.h"

namespace parlix {
namespace {
namespace fs = std::filesystem;

// A base handler that records what reaches it.
class RecordingHandler final : public LogHandler {
 public:
  void log(LogRecord record) override { records.push_back(std::move(record)); }
  LogLevel logLevel() const override { return LogLevel::trace; }
  LogMetadata metadata() const override { return meta; }
  void setMetadata(const std::string& key, LogMetadata value) override { meta[key] = std::move(value); }
  std::vector<LogRecord> records;
  LogMetadata meta = LogMetadata::object();
};

struct Harness {
  explicit Harness(LogSamplingConfig config, double* now = nullptr)
      : base(std::make_shared<RecordingHandler>()),
        sampler(std::make_shared<LogSampler>([now] { return now ? *now : 1000.0; })),
        handler(base, "com.tovan.parlix.Audio", config, sampler) {}
  void line(LogLevel level, LogMetadata metadata = LogMetadata::object()) {
    LogRecord r;
    r.level = level;
    r.message = "m";
    r.metadata = std::move(metadata);
    handler.log(std::move(r));
  }
  std::shared_ptr<RecordingHandler> base;
  std::shared_ptr<LogSampler> sampler;
  SamplingLogHandler handler;
};

std::string readAll(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<fs::path> logFilesIn(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path());
  return files;
}

TEST(SamplingLogHandlerTest, TierFollowsEntryOrLevel) {
  const struct {
    const char* name;
    LogMetadata metadata;
    LogLevel level;
    LogTier tier;
  } kCases[] = {
      {"explicit p0 on info", {{"tier", "p0"}}, LogLevel::info, LogTier::p0},
      {"no entry, warning", LogMetadata::object(), LogLevel::warning, LogTier::p0},
      {"no entry, trace", LogMetadata::object(), LogLevel::trace, LogTier::p2},
      {"no entry, notice", LogMetadata::object(), LogLevel::notice, LogTier::p1},
      {"capital letters match nothing", {{"tier", "P2"}}, LogLevel::info, LogTier::p1},
      {"a list falls back to the level", {{"tier", {"p0"}}}, LogLevel::error, LogTier::p0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SamplingLogHandler::effectiveTier(c.metadata, c.level), c.tier);
  }
}

TEST(SamplingLogHandlerTest, SwitchesDecideWhichTiersPass) {
  LogSamplingConfig force;
  force.forceAll = true;
  Harness all(force);
  for (int i = 0; i < 5; ++i) all.line(LogLevel::trace);
  EXPECT_EQ(all.base->records.size(), 5u);

  LogSamplingConfig noP1;
  noP1.p1Enabled = false;
  Harness quiet(noP1);
  quiet.line(LogLevel::info);
  quiet.line(LogLevel::info, {{"tier", "p0"}});
  quiet.line(LogLevel::trace);
  ASSERT_EQ(quiet.base->records.size(), 1u);
  EXPECT_EQ(quiet.base->records[0].metadata["tier"], "p0");
}

TEST(SamplingLogHandlerTest, P1PassesFirstAndEleventhWithinASecond) {
  double now = 1000.0;
  Harness h(LogSamplingConfig{}, &now);
  for (int i = 0; i < 12; ++i) {
    h.line(LogLevel::info, {{"tier", "p1"}, {"seq", i}});
    now += 0.005;
  }
  ASSERT_EQ(h.base->records.size(), 2u);
  EXPECT_EQ(h.base->records[0].metadata["seq"], 0);
  EXPECT_EQ(h.base->records[1].metadata["seq"], 10);
}

TEST(SamplingLogHandlerTest, P1LineAfterASecondPassesOnTime) {
  double now = 1000.0;
  Harness h(LogSamplingConfig{}, &now);
  h.line(LogLevel::info);
  now += 0.5;
  h.line(LogLevel::info);  // second of the count, too soon
  now += 1.0;
  h.line(LogLevel::info);  // 1.5 s after the first passed one
  EXPECT_EQ(h.base->records.size(), 2u);
}

TEST(SamplingLogHandlerTest, EventEntryGivesItsOwnSamplerKey) {
  double now = 1000.0;
  Harness h(LogSamplingConfig{}, &now);
  h.line(LogLevel::info);                        // key L|p1, count 1: passes
  h.line(LogLevel::info, {{"event", "chunk"}});  // key L|chunk, count 1: passes
  h.line(LogLevel::info, {{"event", ""}});       // key L|p1, count 2: dropped
  EXPECT_EQ(h.base->records.size(), 2u);
  EXPECT_TRUE(h.sampler->shouldLog("com.tovan.parlix.Audio|p1", 10, 1.0, true) == false);  // count 3
}

TEST(LogLimiterTest, SamplesOneInEveryAndPrunesOldKeys) {
  LogLimiter limiter;
  std::vector<bool> answers;
  for (int i = 0; i < 7; ++i) answers.push_back(limiter.shouldSample("k", 3));
  EXPECT_EQ(answers, (std::vector<bool>{true, false, false, true, false, false, true}));
  EXPECT_TRUE(AppLogger::sample("any", 0));
  EXPECT_TRUE(AppLogger::sample("any", -4));
  EXPECT_TRUE(limiter.shouldSample("one", 1));
  EXPECT_TRUE(limiter.shouldSample("one", 1));
}

TEST(LogLimiterTest, ShouldLogKeepsTheDateOfTheLastYes) {
  LogLimiter limiter;
  EXPECT_TRUE(limiter.shouldLog("k", 60));
  EXPECT_FALSE(limiter.shouldLog("k", 60));
  EXPECT_TRUE(limiter.shouldLog("k", 0));
}

TEST(AppLoggerTest, WritingBeforeSetUpCreatesANamedLogFileWithTheLine) {
  AppLogger::inputCompletion().warning("first line ever");
  LoggingBootstrap::flushLogs();
  const fs::path dir = platform::Paths::logs() / "Tests";
  const auto files = logFilesIn(dir);
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(com\.tovan\.parlix-vunknown-b0 \d{4}-\d\d-\d\d--\d\d-\d\d-\d\d-\d{3}\.log)")))
      << name;
  const std::string content = readAll(files[0]);
  EXPECT_TRUE(std::regex_search(content, std::regex(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d:\d{3}  Logging initialized\. logsDir=)")))
      << content;
  EXPECT_NE(content.find("  first line ever\n"), std::string::npos);
  LoggingBootstrap::configureIfNeeded();
  AppLogger::app().info("x");
  LoggingBootstrap::flushLogs();
  const std::string again = readAll(files[0]);
  EXPECT_EQ(again.find("Logging initialized", again.find("Logging initialized") + 1), std::string::npos);
}

TEST(AppLoggerTest, ErrorsAppendTheirDescriptionAndP2NeedsTheSwitch) {
  AppLogger::storage().error("save failed", std::runtime_error("disk full"));
  AppLogger::storage().info("hidden", LogTier::p2);
  AppLogger::storage().fault("plain");
  AppLogger::storage().debug("never");
  LoggingBootstrap::flushLogs();
  const auto content = readAll(logFilesIn(LoggingBootstrap::logsDirectory())[0]);
  EXPECT_NE(content.find("  save failed: disk full\n"), std::string::npos);
  EXPECT_NE(content.find("  plain\n"), std::string::npos);
  EXPECT_EQ(content.find("hidden"), std::string::npos);
  EXPECT_EQ(content.find("never"), std::string::npos);
}

TEST(AppLoggerTest, P2SwitchFromDefaultsIsReadAtSetUp) {
  platform::UserDefaults::standard().set("logging.sample.p2.enabled", true);
  AppLogger::audio().info("now visible", LogTier::p2);
  LoggingBootstrap::flushLogs();
  const auto content = readAll(logFilesIn(LoggingBootstrap::logsDirectory())[0]);
  EXPECT_NE(content.find("  now visible\n"), std::string::npos);
}

TEST(AppLoggerTest, CategoriesRoundTripTheirRawValues) {
  EXPECT_EQ(AppLogger::inputCompletion().label(), "com.tovan.parlix.InputCompletion");
  EXPECT_EQ(AppLogger::categoryFromRawValue("InputCompletion"), AppLogger::Category::inputCompletion);
  EXPECT_EQ(AppLogger::categoryFromRawValue("inputcompletion"), std::nullopt);
  const auto a = AppLogger::hotkey().beginInterval(AppLogger::SignpostInterval::hotkeyToASRReady);
  const auto b = AppLogger::hotkey().beginInterval(AppLogger::SignpostInterval::hotkeyToASRReady);
  EXPECT_NE(a, b);
  EXPECT_EQ(AppLogger::signpostName(AppLogger::SignpostEvent::asrFinal), "ASRFinal");
}

TEST(P0OnlyLogFormatterTest, PassesP0AndWarningsOnly) {
  P0OnlyLogFormatter f;
  LogRecord r;
  r.message = "m";
  r.level = LogLevel::info;
  r.metadata = {{"tier", "p1"}};
  EXPECT_EQ(f.formatLogMessage(r), std::nullopt);
  r.metadata = {{"tier", "p0"}};
  EXPECT_EQ(f.formatLogMessage(r), "m");
  r.viaFacade = false;  // the set-up's own first line
  EXPECT_EQ(f.formatLogMessage(r), std::nullopt);
  r.level = LogLevel::warning;
  r.metadata = {{"tier", "p1"}};
  EXPECT_EQ(f.formatLogMessage(r), "m");
  EXPECT_EQ(SystemLogBackend::priorityFor(LogLevel::notice), SystemLogBackend::priorityFor(LogLevel::info));
}

TEST(LogFilesTest, NameOwnershipAndQuotaPruning) {
  const fs::path dir = platform::Paths::stateHome() / "prune";
  fs::create_directories(dir);
  LocalTimeLogFileManager app(dir, "com.tovan.parlix", "1.2", "45");
  LocalTimeLogFileManager asr(dir, "com.tovan.parlix.asr", std::nullopt, std::nullopt);
  EXPECT_TRUE(app.isLogFile("com.tovan.parlix-v1.2-b45 2026-03-05--14-03-07-250.log"));
  EXPECT_FALSE(app.isLogFile("com.tovan.parlix.asr-vunknown-b0 2026-03-05--14-03-07-250.log"));
  EXPECT_TRUE(asr.isLogFile("com.tovan.parlix.asr-vunknown-b0 x.log"));

  std::ofstream(dir / "com.tovan.parlix.asr-vunknown-b0 old.log") << "other process";
  std::vector<fs::path> created;
  const auto t0 = std::chrono::system_clock::now();
  for (int i = 0; i < 9; ++i) {
    auto made = app.createNewLogFile(t0);  // same millisecond: " 2", " 3", ...
    ASSERT_TRUE(made);
    ::close(made->first);
    created.push_back(made->second);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(created[1].filename().string().substr(created[1].filename().string().size() - 6), " 2.log");
  app.prune(created.back());
  int mine = 0;
  for (const auto& f : logFilesIn(dir)) mine += app.isLogFile(f.filename().string());
  EXPECT_EQ(mine, 7);
  EXPECT_FALSE(fs::exists(created[0]));
  EXPECT_TRUE(fs::exists(dir / "com.tovan.parlix.asr-vunknown-b0 old.log"));

  // Over 20 MiB: older files go even with fewer than seven, never the current one.
  for (std::size_t i = 2; i + 1 < created.size(); ++i) fs::remove(created[i]);
  fs::resize_file(created.back(), 12ull << 20);
  auto newest = app.createNewLogFile(std::chrono::system_clock::now());
  ASSERT_TRUE(newest);
  ::close(newest->first);
  fs::resize_file(newest->second, 12ull << 20);
  app.prune(newest->second);
  EXPECT_TRUE(fs::exists(newest->second));
  EXPECT_FALSE(fs::exists(created.back()));
}

TEST(LogFilesTest, FileLineIsUtcTimeTwoBlanksAndMessage) {
  LogRecord r;
  r.message = "hello";
  r.time = std::chrono::sys_days(std::chrono::year(2026) / 3 / 5) + std::chrono::hours(14) + std::chrono::minutes(3) +
           std::chrono::milliseconds(7250);
  EXPECT_EQ(RotatingFileLogger::formatLine(r), "2026/03/05 14:03:07:250  hello\n");
  r.message = "ends\n";
  EXPECT_EQ(RotatingFileLogger::formatLine(r), "2026/03/05 14:03:07:250  ends\n");
}

}  // namespace
}  // namespace parlix
