// The audio helpers: in-flight chunk draining, PCM conversion and the energy gate.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "Shared/Stream/PCM16FloatConverter.h"
#include "Shared/Stream/PendingAudioDrainTracker.h"
#include "Shared/Stream/QwenEnergyGate.h"
#include "Shared/Stream/QwenLanguageMap.h"

namespace parlix {
namespace {

// Starts a waiter that records `id` in `order` once drained.
void startWaiter(asio::io_context& io, PendingAudioDrainTracker& tracker, std::vector<int>& order, int id) {
  asio::co_spawn(
      io,
      [&tracker, &order, id]() -> awaitable<void> {
        co_await tracker.awaitDrained();
        order.push_back(id);
      },
      asio::detached);
}

TEST(PendingAudioDrainTrackerTest, WaitersResumeInOrderWhenTheLastChunkEnds) {
  asio::io_context io;
  PendingAudioDrainTracker tracker;
  std::vector<int> order;
  tracker.beginChunk();
  tracker.beginChunk();
  startWaiter(io, tracker, order, 1);
  io.poll();
  tracker.endChunk();
  io.poll();
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(tracker.inFlightCount(), 1);
  startWaiter(io, tracker, order, 2);
  io.poll();
  tracker.endChunk();
  io.poll();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(tracker.inFlightCount(), 0);
}

TEST(PendingAudioDrainTrackerTest, NothingInFlightReturnsAtOnce) {
  asio::io_context io;
  PendingAudioDrainTracker tracker;
  std::vector<int> order;
  tracker.endChunk();  // unmatched: stays at 0
  EXPECT_EQ(tracker.inFlightCount(), 0);
  startWaiter(io, tracker, order, 1);
  io.poll();
  EXPECT_EQ(order, std::vector<int>{1});
}

TEST(PendingAudioDrainTrackerTest, ResetResumesEveryWaiterAndZeroesTheCount) {
  asio::io_context io;
  PendingAudioDrainTracker tracker;
  std::vector<int> order;
  for (int i = 0; i < 3; ++i) tracker.beginChunk();
  startWaiter(io, tracker, order, 1);
  startWaiter(io, tracker, order, 2);
  io.poll();
  EXPECT_TRUE(order.empty());
  tracker.reset();
  io.poll();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  tracker.endChunk();
  EXPECT_EQ(tracker.inFlightCount(), 0);
}

TEST(PCM16FloatConverterTest, ConvertsLittleEndianSamplesAndIgnoresAnOddByte) {
  const std::vector<uint8_t> extremes = {0x00, 0x80, 0xFF, 0x7F};
  EXPECT_EQ(PCM16FloatConverter::convert(extremes), (std::vector<float>{-1.0f, 0.999969482421875f}));
  const std::vector<uint8_t> three = {0x00, 0x40, 0x12};
  EXPECT_EQ(PCM16FloatConverter::convert(three), std::vector<float>{0.5f});
  const std::vector<uint8_t> one = {0x12};
  EXPECT_TRUE(PCM16FloatConverter::convert(one).empty());
}

TEST(PCM16FloatConverterTest, InPlaceConversionReportsOnlyGrowth) {
  PCM16FloatConverter converter;
  const std::vector<uint8_t> twenty(20, 0);
  EXPECT_EQ(converter.convertInPlace(twenty), (PCM16FloatConverter::InPlaceResult{10, true}));
  const std::vector<uint8_t> eight = {0x00, 0x80, 0, 0, 0, 0, 0xFF, 0x7F};
  EXPECT_EQ(converter.convertInPlace(eight), (PCM16FloatConverter::InPlaceResult{4, false}));
  EXPECT_EQ(converter.currentSamples(), (std::vector<float>{-1.0f, 0, 0, 0.999969482421875f}));
  const std::vector<uint8_t> one = {0x01};
  EXPECT_EQ(converter.convertInPlace(one), (PCM16FloatConverter::InPlaceResult{0, false}));
  EXPECT_EQ(converter.currentSamples().size(), 4u);
  const std::vector<uint8_t> twelve(12, 0);
  EXPECT_EQ(converter.convertInPlace(twelve), (PCM16FloatConverter::InPlaceResult{6, true}));
  EXPECT_EQ(converter.currentSamples().size(), 6u);
}

TEST(QwenEnergyGateTest, PassesOnRootMeanSquareOrPeak) {
  const std::vector<float> quietWithPeak = {0.0f, 0.0f, 0.5f};  // RMS ≈ 0.289
  EXPECT_TRUE(QwenEnergyGate::hasEnergy(quietWithPeak, 0.4f));
  EXPECT_TRUE(QwenEnergyGate::hasEnergy(quietWithPeak, 0.25f));
  EXPECT_FALSE(QwenEnergyGate::hasEnergy(quietWithPeak, 0.6f));
  EXPECT_TRUE(QwenEnergyGate::hasEnergy(std::span(quietWithPeak).subspan(2), 0.5f));
  EXPECT_FALSE(QwenEnergyGate::hasEnergy({}, 0.0f));
}

TEST(QwenLanguageMapTest, NamesLanguagesByTheirBaseCode) {
  const struct {
    std::optional<std::string> code;
    std::optional<std::string> name;
  } kCases[] = {
      {"zh-CN", "Chinese"}, {"yue", "Cantonese"},    {"EN_us", "English"}, {"pt-BR", "Portuguese"},
      {"xx", std::nullopt}, {std::nullopt, std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code.value_or("absent"));
    EXPECT_EQ(QwenLanguageMap::modelLanguageName(c.code), c.name);
  }
}

}  // namespace
}  // namespace parlix
