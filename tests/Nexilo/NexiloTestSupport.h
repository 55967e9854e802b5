// The orchestrator's test bench: a Nexilo in this process wired to a fake Tympan over
// real sockets, and blocking helpers that wait for one reply.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Nexilo/Service/Nexilo.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Paths/Paths.h"
#include "Shared/Foundation/IoThreadPool.h"
#include "tools/Support/AnswerOf.h"
#include "tests/Nexilo/FakeTympan.h"

namespace parlix::test {

inline std::string textOfAnswer(const Answer<std::optional<Data>>& answer) {
  return answer.value() ? std::string(textOf(*answer.value())) : std::string("<none>");
}

// The texts of a JSON array of AsrResult.
inline std::vector<std::string> resultTexts(const Answer<std::optional<Data>>& answer) {
  std::vector<std::string> texts;
  if (!answer.value()) return texts;
  for (const auto& r : nlohmann::json::parse(textOf(*answer.value()))) texts.push_back(r.at("text"));
  return texts;
}

inline std::string startRequest(const std::string& streamId, const nlohmann::json& extra = nlohmann::json::object()) {
  nlohmann::json j = {{"stream_id", streamId}, {"sample_rate", 16000}};
  j.update(extra);
  return j.dump();
}

class NexiloTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Launch on demand must find no real Tympan: the fake stands in for it.
    const auto noServices = platform::Paths::cacheHome() / "no-services";
    std::filesystem::create_directories(noServices);
    ::setenv("PARLIX_TEST_SERVICE_DIR", noServices.c_str(), 1);
    // Every log line is written, so tests can read what the service logged.
    platform::UserDefaults::standard().set("logging.sample.forceAll", true);
    host = std::make_unique<FakeTympanHost>(pool.executor());
  }

  // As the process does: the link to Tympan ends (its pending calls failed) while the
  // executor still runs, and only then does anything else go.
  void TearDown() override {
    if (nexilo) nexilo->shutdown();
    nexilo.reset();
    host.reset();
  }

  static NexiloSettings fastSettings() {
    NexiloSettings settings;
    settings.startupProbeDelaySeconds = 0.01;
    return settings;
  }

  std::shared_ptr<Nexilo> makeNexilo(NexiloSettings settings = fastSettings()) {
    Nexilo::Options options;
    options.executor = pool.executor();
    options.settings = settings;
    options.exitProcess = [this] { exits.fetch_add(1); };
    nexilo = Nexilo::create(std::move(options));
    return nexilo;
  }

  // A Nexilo that reaches the fake through its registered endpoint.
  std::shared_ptr<Nexilo> makeConnectedNexilo(NexiloSettings settings = fastSettings()) {
    makeNexilo(settings);
    auto registered = answerOf<>([&](Reply<> r) { nexilo->registerASREndpoint(host->endpoint(), std::move(r)); });
    EXPECT_TRUE(registered.answered && !registered.error);
    return nexilo;
  }

  Answer<> start(const std::string& streamId, const nlohmann::json& extra = {{"selected_engines", {"deepgram"}}}) {
    const std::string request = startRequest(streamId, extra);
    return answerOf<>([&](Reply<> r) { nexilo->startStream(dataFrom(request), std::move(r)); });
  }

  Answer<std::optional<Data>> push(const std::string& streamId, const std::string& pcm, bool last,
                                   std::int64_t remainingMs) {
    return answerOf<std::optional<Data>>(
        [&](Reply<std::optional<Data>> r) { nexilo->pushAudioRaw(streamId, dataFrom(pcm), last, remainingMs, std::move(r)); });
  }

  FakeTympan& tympan() { return host->tympan(); }

  IoThreadPool pool{4};
  std::unique_ptr<FakeTympanHost> host;
  std::shared_ptr<Nexilo> nexilo;
  std::atomic<int> exits{0};
};

}  // namespace parlix::test
