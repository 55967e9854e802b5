// Installing the scripted fake agent tool for a test and reading what it saw.
// A test target gets the tool's path as PARLIX_FAKE_AGENT_TOOL="$<TARGET_FILE:fake_agent_tool>".
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "AgentRuntimeCore/SubscriptionAgentRuntime.h"

namespace parlix::test {

// A folder of the running test's own inside the test process's private home.
inline std::filesystem::path scratchFolder() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  auto folder = std::filesystem::path(std::getenv("HOME")) / "scratch" / info->test_suite_name() / info->name();
  std::filesystem::create_directories(folder);
  return folder;
}

// The built fake; copies of it run under their own name with their own script.
inline std::filesystem::path fakeAgentToolBinary() { return PARLIX_FAKE_AGENT_TOOL; }

// Writes the script that the tool at `tool` reads on every start.
inline void setFakeScript(const std::filesystem::path& tool, const nlohmann::json& script) {
  std::ofstream(tool.string() + ".json", std::ios::trunc) << script.dump(2);
}

// A copy of the fake at `folder`/`name` (folders made as needed) with `script`; its next
// start reads that script.
inline std::filesystem::path installFakeTool(const std::filesystem::path& folder, const std::string& name,
                                             const nlohmann::json& script) {
  std::filesystem::create_directories(folder);
  const auto tool = folder / name;
  // An installed copy only gets its new script: it may still be running.
  if (!std::filesystem::exists(tool)) {
    std::filesystem::copy_file(fakeAgentToolBinary(), tool);
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  }
  setFakeScript(tool, script);
  return tool;
}

// Every event the tool logged, in order.
inline std::vector<nlohmann::json> fakeToolLog(const std::filesystem::path& tool) {
  std::vector<nlohmann::json> events;
  std::ifstream in(tool.string() + ".log");
  for (std::string line; std::getline(in, line);) events.push_back(nlohmann::json::parse(line));
  return events;
}

// The logged events of one kind ("launch", "recv", "eof", "mark", ...).
inline std::vector<nlohmann::json> fakeToolEvents(const std::filesystem::path& tool, const std::string& kind) {
  std::vector<nlohmann::json> out;
  for (auto& event : fakeToolLog(tool)) {
    if (event.value("event", "") == kind) out.push_back(std::move(event));
  }
  return out;
}

// The JSON messages the tool received, in order (lines that were not JSON are skipped).
inline std::vector<nlohmann::json> fakeToolReceived(const std::filesystem::path& tool) {
  std::vector<nlohmann::json> out;
  for (const auto& event : fakeToolEvents(tool, "recv")) {
    auto message = nlohmann::json::parse(event["line"].get<std::string>(), nullptr, false);
    if (!message.is_discarded()) out.push_back(std::move(message));
  }
  return out;
}

// The received messages of one method.
inline std::vector<nlohmann::json> fakeToolReceived(const std::filesystem::path& tool, const std::string& method) {
  std::vector<nlohmann::json> out;
  for (auto& message : fakeToolReceived(tool)) {
    if (message.is_object() && message.value("method", "") == method) out.push_back(std::move(message));
  }
  return out;
}

// Records every draft a rewrite hands to its caller.
struct DraftLog {
  std::mutex mutex;
  std::vector<std::string> drafts;
  DraftCallback callback() {
    return [this](std::string draft) -> awaitable<void> {
      std::lock_guard lock(mutex);
      drafts.push_back(std::move(draft));
      co_return;
    };
  }
};

}  // namespace parlix::test
