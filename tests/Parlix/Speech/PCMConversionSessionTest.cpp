// The conversion session: order and completeness through drain, the bound on buffers in
// flight with its warnings, and cancellation.
#include "Parlix/Speech/PCMConversionSession.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include <gtest/gtest.h>

#include "Shared/Foundation/IoThreadPool.h"
#include "tests/Support/LogRecorder.h"

namespace parlix {
namespace {

using namespace std::chrono_literals;

struct Rig {
  std::shared_ptr<test::LogRecorder> log = test::LogRecorder::install();
  IoThreadPool workers{2};
  asio::io_context main;  // the main thread: run only when the test says so
  std::vector<std::vector<uint8_t>> chunks;

  std::shared_ptr<PCMConversionSession> make(platform::AudioFormat input) {
    return PCMConversionSession::make(
        input, workers.executor(), main.get_executor(),
        [this](const auto&, std::span<const uint8_t> chunk) { chunks.emplace_back(chunk.begin(), chunk.end()); });
  }
  void drain(const std::shared_ptr<PCMConversionSession>& session) {
    bool done = false;
    asio::co_spawn(main, session->drain(), [&](std::exception_ptr) { done = true; });
    while (!done) main.run_one_for(1s);
  }
};

std::vector<std::byte> speech(std::initializer_list<int16_t> samples) {
  std::vector<std::byte> out(samples.size() * 2);
  std::memcpy(out.data(), std::data(samples), out.size());
  return out;
}

TEST(PCMConversionSessionTest, ResampledBuffersArriveInOrderWithTheirTailBeforeDrainReturns) {
  Rig rig;
  auto session = rig.make({platform::SampleType::float32, 48000, 2});
  ASSERT_NE(session, nullptr);
  // Two seconds of a 300 Hz tone in 512-frame buffers, as a 48 kHz stereo tap gives them.
  std::vector<float> stereo(2 * 96000);
  for (std::size_t i = 0; i < 96000; ++i) {
    stereo[2 * i] = stereo[2 * i + 1] = float(0.5 * std::sin(2 * std::numbers::pi * 300 * double(i) / 48000));
  }
  const auto bytes = std::as_bytes(std::span(stereo));
  for (std::size_t at = 0; at < bytes.size(); at += 512 * 8) {
    session->submit(bytes.subspan(at, std::min<std::size_t>(512 * 8, bytes.size() - at)));
  }
  rig.drain(session);
  std::vector<int16_t> all;
  for (const auto& chunk : rig.chunks) {
    const auto* s = reinterpret_cast<const int16_t*>(chunk.data());
    all.insert(all.end(), s, s + chunk.size() / 2);
  }
  ASSERT_EQ(all.size(), 32000u);
  for (std::size_t i = 100; i < 31900; i += 97) {
    EXPECT_NEAR(all[i] / 32768.0, 0.5 * std::sin(2 * std::numbers::pi * 300 * double(i) / 16000), 0.01) << i;
  }
  EXPECT_EQ(session->freeSlots(), PCMConversionSession::kSlots);
  // After the drain nothing more is taken.
  session->submit(bytes.first(512 * 8));
  rig.main.run_for(20ms);
  EXPECT_EQ(session->freeSlots(), PCMConversionSession::kSlots);
}

TEST(PCMConversionSessionTest, TheNewestBufferIsDroppedWhen320AreInFlightWithAWarningEvery50) {
  Rig rig;
  auto session = rig.make(platform::kSpeechFormat);
  // The main thread does not run: every accepted buffer keeps its slot.
  for (int i = 0; i < 420; ++i) session->submit(speech({int16_t(i)}));
  session->submit({});  // no frame: no slot, no drop
  EXPECT_EQ(session->overflowCount(), 100);
  const auto warnings = rig.log->matching("Audio conversion backlog full; dropping newest tap buffer");
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0], "Audio conversion backlog full; dropping newest tap buffer max=320 dropped=1");
  EXPECT_EQ(warnings[1], "Audio conversion backlog full; dropping newest tap buffer max=320 dropped=50");
  EXPECT_EQ(warnings[2], "Audio conversion backlog full; dropping newest tap buffer max=320 dropped=100");
  rig.drain(session);
  ASSERT_EQ(rig.chunks.size(), 320u);
  EXPECT_EQ(rig.chunks.back(), (std::vector<uint8_t>{63, 1}));  // the 320th: 319
  EXPECT_EQ(session->freeSlots(), PCMConversionSession::kSlots);
}

TEST(PCMConversionSessionTest, CancelDiscardsWhatWaitsAndGivesEverySlotBack) {
  Rig rig;
  auto session = rig.make({platform::SampleType::float32, 16000, 1});
  std::vector<float> one{0.5f};
  for (int i = 0; i < 50; ++i) session->submit(std::as_bytes(std::span(one)));
  session->cancel();
  session->submit(std::as_bytes(std::span(one)));
  // Converted chunks already on their way may still arrive; the recorder ignores them.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (session->freeSlots() != PCMConversionSession::kSlots && std::chrono::steady_clock::now() < deadline) {
    rig.main.run_for(5ms);
  }
  EXPECT_EQ(session->freeSlots(), PCMConversionSession::kSlots);
  EXPECT_LE(rig.chunks.size(), 50u);
  for (const auto& chunk : rig.chunks) EXPECT_EQ(chunk, (std::vector<uint8_t>{0, 64}));
}

}  // namespace
}  // namespace parlix
