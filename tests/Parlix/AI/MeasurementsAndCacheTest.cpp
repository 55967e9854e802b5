// What the app keeps about models across launches: decode speeds and response times, and
// the model catalogues on disk. Also the network gate over route tables.
#include <fstream>

#include <nlohmann/json.hpp>

#include "Parlix/AI/AIModelCatalogCache.h"
#include "Parlix/AI/AIModelSpeedMeasurements.h"
#include "Parlix/AI/AIVerificationNetworkGate.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Paths/Paths.h"
#include "Shared/Foundation/CodableHelpers.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

namespace parlix::test {
namespace {

using nlohmann::json;
using Speeds = AIModelSpeedMeasurements;

TEST(SpeedMeasurementsTest, DecodeSpeedFromReplyObjects) {
  const struct {
    const char* name;
    json reply;
    std::optional<double> speed;
  } kCases[] = {
      {"one token", {{"usage", {{"completion_tokens", 1}, {"completion_time", 0.01}}}}, std::nullopt},
      {"usage", {{"usage", {{"completion_tokens", 200}, {"completion_time", 2}}}}, 100.0},
      {"ollama counters win", {{"eval_duration", 2000000000}, {"eval_count", 50}, {"usage", {{"completion_tokens", 9}}}}, 25.0},
      {"groq nested usage", {{"x_groq", {{"usage", {{"completion_tokens", 30}, {"completion_time", 0.5}}}}}}, 60.0},
      {"time from time_info", {{"usage", {{"completion_tokens", 30}}}, {"time_info", {{"completion_time", 3}}}}, 10.0},
      {"Boolean tokens", {{"usage", {{"completion_tokens", true}, {"completion_time", 1}}}}, std::nullopt},
      {"no time", {{"usage", {{"completion_tokens", 30}}}}, std::nullopt},
      {"implausible", {{"usage", {{"completion_tokens", 2000000}, {"completion_time", 1}}}}, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Speeds::decodeTokensPerSecond(c.reply), c.speed);
  }
}

TEST(SpeedMeasurementsTest, KeysSeparateWhatMatters) {
  const Speeds::MachineFacts here{"host-a", "Intel Core"};
  const Speeds::MachineFacts there{"host-b", "Intel Core"};
  auto key = [&](AIProvider p, std::optional<std::string> base, std::optional<std::string> effort = std::nullopt,
                 const Speeds::MachineFacts& machine = Speeds::MachineFacts{"host-a", "Intel Core"}) {
    return Speeds::measurementKey(p, "m", std::move(base), std::move(effort), std::nullopt, false, machine);
  };
  EXPECT_EQ(key(AIProvider::groq, std::nullopt).size(), 64u);
  EXPECT_EQ(key(AIProvider::groq, std::nullopt), key(AIProvider::groq, std::string()));
  EXPECT_EQ(key(AIProvider::groq, std::nullopt), key(AIProvider::groq, AIProviders::baseURL(AIProvider::groq)));
  EXPECT_NE(key(AIProvider::groq, std::nullopt), key(AIProvider::groq, "https://custom.example/v1"));
  EXPECT_EQ(key(AIProvider::groq, std::nullopt, " HIGH "), key(AIProvider::groq, std::nullopt, "high"));
  EXPECT_NE(key(AIProvider::groq, std::nullopt, std::nullopt), key(AIProvider::groq, std::nullopt, "high"));
  EXPECT_EQ(key(AIProvider::groq, std::nullopt, {}, here), key(AIProvider::groq, std::nullopt, {}, there));
  EXPECT_NE(key(AIProvider::ollama, std::nullopt, {}, here), key(AIProvider::ollama, std::nullopt, {}, there));
  EXPECT_NE(key(AIProvider::localMLX, std::nullopt, {}, here), key(AIProvider::localMLX, std::nullopt, {}, there));
}

TEST(SpeedMeasurementsTest, KeepsFiveSamplesPerKeyAndTheNewest128Keys) {
  Speeds store(nullptr);
  int notified = 0;
  store.addObserver([&] { ++notified; });
  for (double v : {0.0, -1.0, 1000000.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
    store.recordDecodeSpeed(v, "k");
  }
  store.recordDecodeSpeed(std::nullopt, "k");
  EXPECT_TRUE(store.samples().empty());
  EXPECT_EQ(notified, 0);
  for (double v : {99.0, 30.0, 10.0, 20.0, 40.0}) store.recordDecodeSpeed(v, "k");
  EXPECT_EQ(store.samples().at("k"), (std::vector<double>{99, 30, 10, 20, 40}));
  store.recordDecodeSpeed(5.0, "k");
  EXPECT_EQ(store.samples().at("k"), (std::vector<double>{30, 10, 20, 40, 5}));
  EXPECT_EQ(store.median("k"), 20.0);
  store.recordResponseSeconds(1.5, "k");
  EXPECT_EQ(store.median("response:k"), 1.5);

  Speeds even(nullptr);
  for (double v : {30.0, 10.0, 20.0, 40.0}) even.recordDecodeSpeed(v, "e");
  EXPECT_EQ(even.median("e"), 25.0);

  Speeds many(nullptr);
  for (int i = 0; i < 129; ++i) many.recordDecodeSpeed(1.0, "key" + std::to_string(i));
  EXPECT_EQ(many.recency().size(), 128u);
  EXPECT_FALSE(many.samples().contains("key0"));
  many.recordDecodeSpeed(2.0, "key5");
  EXPECT_EQ(many.recency().back(), "key5");
  EXPECT_EQ(std::count(many.recency().begin(), many.recency().end(), "key5"), 1);
}

TEST(SpeedMeasurementsTest, SurvivesLaunchesThroughTheDefaults) {
  platform::UserDefaults defaults("com.tovan.parlix.speed-test", platform::Paths::configHome() / "speeds");
  {
    Speeds store(&defaults);
    store.recordDecodeSpeed(42.0, "a");
  }
  Speeds reloaded(&defaults);
  EXPECT_EQ(reloaded.median("a"), 42.0);

  // Only keys of the stored order load; invalid values and entries outside it are dropped.
  defaults.set(Speeds::kSamplesKey, json{{"B", {1.0, -5.0, 2.0}}, {"C", {3.0}}, {"A", "nonsense"}});
  defaults.set(Speeds::kOrderKey, json{"A", "B"});
  Speeds loaded(&defaults);
  EXPECT_EQ(loaded.recency(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(loaded.samples(), (std::map<std::string, std::vector<double>>{{"B", {1.0, 2.0}}}));
}

class CatalogCacheTest : public ::testing::Test {
 protected:
  Date at(int64_t seconds) { return Date(std::chrono::seconds(seconds)); }
  json file() {
    std::ifstream in(AIModelCatalogCache::file());
    return json::parse(in);
  }
};

TEST_F(CatalogCacheTest, StoresChangedListsAndDropsHiddenModels) {
  EXPECT_TRUE(AIModelCatalogCache::load().empty());
  AIModelCatalogCache::store({"llama", " Qwen/Qwen3-32B ", "gemma"}, {{"llama", "L"}, {"nowhere", "x"}}, AIProvider::groq,
                             at(1000));
  const auto loaded = AIModelCatalogCache::load();
  ASSERT_EQ(loaded.count(AIProvider::groq), 1u);
  EXPECT_EQ(loaded.at(AIProvider::groq).models, (std::vector<std::string>{"llama", "gemma"}));
  EXPECT_EQ(loaded.at(AIProvider::groq).descriptions, (std::map<std::string, std::string>{{"llama", "L"}}));
  const std::string text = file().dump(2);
  EXPECT_LT(text.find("descriptions"), text.find("lastUpdated"));
  EXPECT_LT(text.find("lastUpdated"), text.find("\"models\""));
  EXPECT_EQ(file()["catalogs"]["groq"]["lastUpdated"], "1970-01-01T00:16:40Z");

  // The same list again: untouched, its time kept. A changed description: rewritten.
  AIModelCatalogCache::store({"llama", "gemma"}, {{"llama", "L"}}, AIProvider::groq, at(2000));
  EXPECT_EQ(AIModelCatalogCache::load().at(AIProvider::groq).lastUpdated, at(1000));
  AIModelCatalogCache::store({"llama", "gemma"}, {{"llama", "L2"}}, AIProvider::groq, at(3000));
  EXPECT_EQ(AIModelCatalogCache::load().at(AIProvider::groq).lastUpdated, at(3000));
  // A list of hidden models only writes nothing.
  AIModelCatalogCache::store({"qwen/qwen3-32b"}, {}, AIProvider::groq, at(4000));
  EXPECT_EQ(AIModelCatalogCache::load().at(AIProvider::groq).models.size(), 2u);
}

TEST_F(CatalogCacheTest, DamagedOrForeignEntriesAreLeftBehind) {
  AIModelCatalogCache::applicationSupportDirectory();
  {
    std::ofstream out(AIModelCatalogCache::file());
    out << json{{"catalogs",
                 {{"mystery", {{"models", {"x"}}, {"lastUpdated", "2024-01-01T00:00:00Z"}}},
                  {"openAI", {{"models", {"gpt"}}, {"lastUpdated", "2024-01-01T00:00:00Z"}}},
                  {"anthropic", {{"models", json::array()}, {"lastUpdated", "2024-01-01T00:00:00Z"}}}}}}
               .dump();
  }
  const auto loaded = AIModelCatalogCache::load();
  EXPECT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded.at(AIProvider::openAI).descriptions, std::nullopt);
  // An entry stored without descriptions is rewritten even with equal models.
  AIModelCatalogCache::store({"gpt"}, {}, AIProvider::openAI, at(5));
  EXPECT_FALSE(file()["catalogs"].contains("mystery"));
  EXPECT_TRUE(file()["catalogs"]["openAI"].contains("descriptions"));

  {
    std::ofstream out(AIModelCatalogCache::file());
    out << "{ not json";
  }
  EXPECT_TRUE(AIModelCatalogCache::load().empty());
  AIModelCatalogCache::store({"m"}, {}, AIProvider::nvidia, at(6));
  EXPECT_EQ(file()["catalogs"].size(), 1u);
}

TEST(NetworkGateTest, ADefaultRouteOutOfTheMachineMeansReachable) {
  const std::string header = "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n";
  const std::string ipv4Default = header + "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
  const std::string ipv4Local = header + "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
  const std::string ipv4Down = header + "eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n";
  const std::string ipv6Default =
      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 fd000000000000000000000000000001 "
      "00000400 00000002 00000000 00000003     eth0\n";
  const std::string ipv6Unreachable =
      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 00000000000000000000000000000000 "
      "ffffffff 00000001 00000000 00200200       lo\n";
  using Gate = AIVerificationNetworkGate;
  EXPECT_EQ(Gate::hasDefaultRoute(ipv4Default, std::nullopt), true);
  EXPECT_EQ(Gate::hasDefaultRoute(ipv4Local, ipv6Unreachable), false);
  EXPECT_EQ(Gate::hasDefaultRoute(ipv4Down, std::nullopt), false);
  EXPECT_EQ(Gate::hasDefaultRoute(ipv4Local, ipv6Default), true);
  EXPECT_EQ(Gate::hasDefaultRoute(std::nullopt, std::nullopt), std::nullopt);
  // The machine's own tables give an answer without waiting.
  asio::io_context io;
  runSync(io, Gate::isNetworkLikelyReachable());
}

}  // namespace
}  // namespace parlix::test
