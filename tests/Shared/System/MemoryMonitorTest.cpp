// MemoryMonitor's report window and the ResourceSampler's discovery and CPU figures.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Platform/Defaults/UserDefaults.h"
#include "Shared/Foundation/LoggingBootstrap.h"
#include "Shared/System/MemoryMonitor.h"

namespace parlix {
namespace {

using Sampler = MemoryMonitor::ResourceSampler;

// A scripted machine: processes with executables, CPU times and memory, and a clock.
struct FakeSystem {
  double uptime = 100;
  std::map<pid_t, std::string> paths;
  std::map<pid_t, Sampler::ProcessSample> samples;

  Sampler::System system() {
    return Sampler::System{
        [this] { return uptime; },
        [this] {
          std::vector<pid_t> ids;
          for (const auto& [pid, path] : paths) ids.push_back(pid);
          return ids;
        },
        [this](pid_t pid) -> std::optional<std::string> {
          auto it = paths.find(pid);
          return it == paths.end() ? std::nullopt : std::optional(it->second);
        },
        [this](pid_t pid) -> std::optional<Sampler::ProcessSample> {
          auto it = samples.find(pid);
          return it == samples.end() ? std::nullopt : std::optional(it->second);
        },
    };
  }
};

TEST(ResourceSamplerTest, FirstSampleIsZeroPercentThenLoadSincePrevious) {
  FakeSystem fake;
  fake.paths = {{10, "/opt/parlix/bin/Parlix"}, {11, "/opt/parlix/bin/Tympan"}, {12, "/usr/bin/other"},
                {13, "/opt/parlix/bin/plugins/x"}};
  fake.samples = {{10, {1'000'000'000, 100}}, {11, {0, 50}}, {12, {0, 1000}}, {13, {0, 7}}};
  Sampler sampler(10, "/opt/parlix/bin/Parlix", fake.system());

  const auto first = sampler.sample();
  EXPECT_EQ(first, (MemoryMonitor::ResourceUsage{150, 0, 2}));

  fake.uptime += 2;
  fake.samples[10].cpuTimeNs += 600'000'000;
  fake.samples[11].cpuTimeNs += 400'000'000;
  const auto second = sampler.sample();
  EXPECT_DOUBLE_EQ(second.cpuPercent, 50.0);

  // A service that appears between samples adds memory but no CPU yet; one that exits is left out.
  fake.uptime += 2;
  fake.paths[14] = "/opt/parlix/bin/Refinex";
  fake.samples[14] = {5'000'000'000, 25};
  fake.samples.erase(11);
  const auto third = sampler.sample();
  EXPECT_EQ(third.processCount, 2);
  EXPECT_EQ(third.memoryFootprintBytes, 125u);
  EXPECT_DOUBLE_EQ(third.cpuPercent, 0.0);

  sampler.reset();
  fake.uptime += 2;
  EXPECT_DOUBLE_EQ(sampler.sample().cpuPercent, 0.0);
}

TEST(ResourceSamplerTest, ProgramOutsideAFolderMeasuresItselfAlone) {
  FakeSystem fake;
  fake.paths = {{10, "Parlix"}, {11, "Tympan"}};
  fake.samples = {{10, {0, 100}}, {11, {0, 50}}};
  Sampler sampler(10, "", fake.system());
  EXPECT_EQ(sampler.sample().processCount, 1);
}

TEST(ResourceSamplerTest, LiveSamplerSeesThisProcess) {
  Sampler sampler;
  const auto usage = sampler.sample();
  EXPECT_GE(usage.processCount, 1);
  EXPECT_GT(usage.memoryFootprintBytes, 0u);
  EXPECT_GT(MemoryMonitor::shared().getResidentMemoryMB(), 0);
}

TEST(MemoryMonitorTest, ReportsAtMostEveryThirtySeconds) {
  // Report lines are p1 and would otherwise be thinned by the log sampler.
  platform::UserDefaults::standard().set("logging.sample.forceAll", true);
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  auto& monitor = MemoryMonitor::shared();
  monitor.setClockForTesting([&] { return now; });
  monitor.reportIfNeeded("appLaunch");
  now += std::chrono::seconds(10);
  monitor.reportIfNeeded("startRecording");
  now += std::chrono::seconds(20);
  monitor.reportIfNeeded("resetToIdle");
  monitor.forceReport("forced");
  monitor.reportIfNeeded("tooSoon");
  LoggingBootstrap::flushLogs();

  std::string content;
  for (const auto& e : std::filesystem::directory_iterator(LoggingBootstrap::logsDirectory())) {
    std::ifstream in(e.path());
    std::stringstream s;
    s << in.rdbuf();
    content += s.str();
  }
  EXPECT_NE(content.find("📊 Memory[appLaunch]: "), std::string::npos);
  EXPECT_EQ(content.find("Memory[startRecording]"), std::string::npos);
  EXPECT_NE(content.find("Memory[resetToIdle]"), std::string::npos);
  EXPECT_NE(content.find("Memory[forced]"), std::string::npos);
  EXPECT_EQ(content.find("Memory[tooSoon]"), std::string::npos);
  EXPECT_NE(content.find("MB\n"), std::string::npos);
}

}  // namespace
}  // namespace parlix
