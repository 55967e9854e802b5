// The runtime operations of Qwen3-ASR on the CPU: whole-audio generation, the presence
// test and streaming sessions, on the generated models.
#include <future>
#include <stdexcept>

#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "Inference/Speech/CpuQwen3ASRModel.h"
#include "tests/Inference/Speech/AsrFixtures.h"

namespace parlix::inference {
namespace {

using test::asrFixture;
using test::readFloats;
using test::drain;
using test::readJson;

class Qwen3ASRRuntimeTest : public ::testing::Test {
 protected:
  std::shared_ptr<CpuQwen3ASRModel> load(const char* name) {
    return CpuQwen3ASRModel::load(asrFixture(name), worker.get_executor());
  }
  void TearDown() override { worker.join(); }
  boost::asio::thread_pool worker{2};
  boost::asio::thread_pool reader{1};
};

TEST_F(Qwen3ASRRuntimeTest, GenerationStreamsTokensAndEndsWithTheTextWithoutItsHeader) {
  const auto model = load("qwen3-asr-speaking");
  const auto audio = readFloats(asrFixture("qwen3-asr-speaking") / "audio.f32");
  const std::string expected = readJson(asrFixture("qwen3-asr-speaking") / "prompt.json")["text"];
  ASSERT_EQ(expected, "Hello world.");
  const struct {
    const char* name;
    std::optional<std::string> language;
    int maxTokens;
    size_t samples;
    QwenGenerationResult result;
  } kCases[] = {
      {"language named", "Chinese", 24, audio.size(), {expected, 3, false}},
      {"language detected", std::nullopt, 24, audio.size(), {expected, 6, false}},
      {"too short, padded to a second", "Chinese", 24, 4000, {expected, 3, false}},
      {"token limit", "Chinese", 2, audio.size(), {"Hello world", 2, true}},
      {"token limit inside the header", std::nullopt, 2, audio.size(), {"", 2, true}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    QwenGenerateParameters parameters;
    parameters.language = c.language;
    parameters.maxTokens = c.maxTokens;
    auto generation = model->generate(std::vector<float>(audio.begin(), audio.begin() + ptrdiff_t(c.samples)), parameters);
    const auto events = drain(reader.get_executor(), generation->events());
    asio::co_spawn(reader.get_executor(), generation->finished(), asio::use_future).get();
    ASSERT_GE(events.size(), 2u);
    const auto& result = std::get<QwenGenerationResult>(events.back());
    EXPECT_EQ(result.text, c.result.text);
    EXPECT_EQ(result.generatedTokens, c.result.generatedTokens);
    EXPECT_EQ(result.stoppedAtTokenLimit, c.result.stoppedAtTokenLimit);
    std::string tokens;
    for (const auto& event : events)
      if (const auto* token = std::get_if<QwenGeneratedToken>(&event)) tokens += token->text;
    EXPECT_TRUE(tokens.ends_with(c.result.text)) << tokens;
    EXPECT_TRUE(std::holds_alternative<QwenGenerationInfo>(events[events.size() - 2]));
  }
}

TEST_F(Qwen3ASRRuntimeTest, ACancelledGenerationEndsWithoutAResult) {
  const auto model = load("qwen3-asr-speaking");
  // Both producer threads wait until the generation is cancelled.
  std::promise<void> release;
  const auto gate = release.get_future().share();
  for (int i = 0; i < 2; ++i) asio::post(worker, [gate] { gate.wait(); });
  auto generation = model->generate(readFloats(asrFixture("qwen3-asr-speaking") / "audio.f32"), {});
  generation->cancel();
  release.set_value();
  const auto events = drain(reader.get_executor(), generation->events());
  for (const auto& event : events) EXPECT_FALSE(std::holds_alternative<QwenGenerationResult>(event));
  asio::co_spawn(reader.get_executor(), generation->finished(), asio::use_future).get();
}

TEST_F(Qwen3ASRRuntimeTest, PresenceTestReadsTheLanguageTheModelNames) {
  const auto speaking = load("qwen3-asr-speaking");
  const auto audio = readFloats(asrFixture("qwen3-asr-speaking") / "audio.f32");
  EXPECT_EQ(speaking->detectSpeech(audio), SpeechPresence::speech);
  EXPECT_EQ(speaking->detectSpeech({}), SpeechPresence::noSpeech);
  EXPECT_EQ(speaking->detectSpeech(std::span(audio).first(100)), SpeechPresence::noSpeech);
  // A model that names no language it knows leaves the question open.
  const auto random = load("qwen3-asr-bf16");
  EXPECT_EQ(random->detectSpeech(audio), SpeechPresence::undetermined);
}

TEST_F(Qwen3ASRRuntimeTest, StreamingConfirmsWhatPassesAgreeOnAndEndsWithTheText) {
  const auto model = load("qwen3-asr-speaking");
  const auto audio = readFloats(asrFixture("qwen3-asr-speaking") / "audio.f32");
  QwenStreamingConfiguration configuration;
  configuration.boundaryBoostSeconds = 0.25;  // the tiny model's windows are 2 s long
  auto session = model->startStreaming(configuration);
  auto events = session->events();
  auto nextUpdate = [&] {
    for (;;) {
      auto event = asio::co_spawn(reader.get_executor(), events->next(), asio::use_future).get();
      if (!event) throw std::runtime_error("the session ended early");
      if (auto* update = std::get_if<QwenDisplayUpdate>(&*event)) return *update;
    }
  };
  // Half the audio: the first pass shows the answer, provisional.
  session->feed(std::span(audio).first(8000));
  const QwenDisplayUpdate first = nextUpdate();
  EXPECT_EQ(first.confirmed, "");
  EXPECT_EQ(first.provisional, "Hello world.");
  EXPECT_EQ(first.diagnostics->at("swift_streaming_decode_promotion_count"), "0");
  EXPECT_EQ(first.diagnostics->at("swift_streaming_decode_agreement_ready_prefix_count"), "1");
  EXPECT_EQ(first.diagnostics->at("swift_streaming_decode_required_agreement_passes"), "2");
  // The rest: the second pass agrees and confirms it.
  session->feed(std::span(audio).subspan(8000));
  const QwenDisplayUpdate second = nextUpdate();
  EXPECT_EQ(second.confirmed, "Hello world.");
  EXPECT_EQ(second.provisional, "");
  EXPECT_EQ(second.diagnostics->at("swift_streaming_decode_promotion_count"), "3");
  EXPECT_EQ(second.diagnostics->at("swift_streaming_decode_confirmed_token_count"), "3");
  session->stop();
  const auto rest = drain(reader.get_executor(), events);
  ASSERT_GE(rest.size(), 2u);
  EXPECT_EQ(std::get<QwenEnded>(rest.back()).fullText, "Hello world.");
  const auto& stats = std::get<QwenStatistics>(rest[rest.size() - 2]).stopDiagnostics;
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->at("swift_streaming_decode_confirmed_token_count"), "3");
  asio::co_spawn(reader.get_executor(), session->cancelAndWait(), asio::use_future).get();
}

// All the audio at once, then stop: a pass per complete window and one over the rest,
// each after the last second of the window before and the text decoded for it.
TEST_F(Qwen3ASRRuntimeTest, StreamedWindowsDecodeAsTheReferenceDoes) {
  const auto model = load("qwen3-asr-bf16");
  const auto reference = readJson(asrFixture("qwen3-asr-bf16") / "streamed.json");
  QwenStreamingConfiguration configuration;
  configuration.language = reference["language"].get<std::string>();
  configuration.maxTokensPerPass = reference["max_tokens"].get<int>();
  configuration.decodeIntervalSeconds = configuration.boundaryDecodeIntervalSeconds = 1000;
  auto session = model->startStreaming(configuration);
  session->feed(readFloats(asrFixture("qwen3-asr-bf16") / "audio.f32"));
  session->stop();
  const auto events = drain(reader.get_executor(), session->events());
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(std::get<QwenEnded>(events.back()).fullText, reference["text"].get<std::string>());
  EXPECT_EQ(std::get<QwenStatistics>(events[events.size() - 2]).stopDiagnostics->at("swift_streaming_decode_window_count"),
            "3");
}

TEST_F(Qwen3ASRRuntimeTest, StreamingWaitsWhileTheDecodeSlotIsLeasedAndStopsWhenCancelled) {
  const auto model = load("qwen3-asr-speaking");
  const auto audio = readFloats(asrFixture("qwen3-asr-speaking") / "audio.f32");
  auto session = model->startStreaming(QwenStreamingConfiguration{});
  auto lease = asio::co_spawn(reader.get_executor(), session->acquireDecodeSlot(), asio::use_future).get();
  session->feed(audio);
  session->stop();
  auto events = session->events();
  EXPECT_FALSE(events->isEnded());  // the session's passes wait for the lease
  lease = AsyncSlot::Lease();
  const auto all = drain(reader.get_executor(), events);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(std::get<QwenEnded>(all.back()).fullText, "Hello world.");

  // A cancelled session ends its events without the ended event.
  auto cancelled = model->startStreaming(QwenStreamingConfiguration{});
  cancelled->feed(audio);
  asio::co_spawn(reader.get_executor(), cancelled->cancelAndWait(), asio::use_future).get();
  EXPECT_TRUE(cancelled->events()->isEnded());
  for (const auto& event : drain(reader.get_executor(), cancelled->events()))
    EXPECT_FALSE(std::holds_alternative<QwenEnded>(event));
}

}  // namespace
}  // namespace parlix::inference
