// The speech service object in-process: session starts, start-up buffering, bootstrap,
// per-stream ordering, the paths, the last chunk's finalize and its clean-up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Shared/Foundation/CodableHelpers.h"
#include "Tympan/Service/SessionControlPlaneConfigStore.h"
#include "Tympan/Testing/TestEngine.h"
#include "tests/Tympan/Service/TympanFixture.h"

namespace parlix {
namespace {

using test::chunkCall;
using test::engines;
using test::sharedErrorOf;
using test::sharedError;
using test::startCall;
using test::TympanFixture;
using E = EngineType;
using C = SharedError::Case;
using ::testing::ElementsAre;

std::vector<std::vector<uint8_t>> speechChunks(int count, int firstSeed = 1) {
  std::vector<std::vector<uint8_t>> out;
  for (int i = 0; i < count; ++i) out.push_back(test::speech(1600, firstSeed + i));
  return out;
}

// The final text of a reply: the text of its last final result.
std::string finalText(const std::vector<AsrResult>& results) {
  for (auto it = results.rbegin(); it != results.rend(); ++it) {
    if (!it->isPartial.value_or(true)) return it->text;
  }
  return "<no final>";
}

TEST(TympanRecognizeTest, AStartedStreamEndsWithItsWholeTranscriptAndItsRecordsGo) {
  TympanFixture f(engines({{E::deepgram, {}}}));
  f.ready().startSession(startCall("stream-a-0001", {"deepgram"}));
  EXPECT_TRUE(f.tympan->isStreamTracked("stream-a-0001"));
  ASSERT_TRUE(SessionControlPlaneConfigStore::config("stream-a-0001"));

  const auto chunks = speechChunks(3);
  f.recognize(chunkCall("stream-a-0001", chunks[0]));
  f.recognize(chunkCall("stream-a-0001", chunks[1]));
  const auto last = f.recognize(chunkCall("stream-a-0001", chunks[2], true, 800));
  EXPECT_EQ(finalText(last), TestEngine::transcriptFor(chunks));

  EXPECT_FALSE(f.tympan->isStreamTracked("stream-a-0001"));
  EXPECT_FALSE(f.tympan->hasLifecycle("stream-a-0001"));
  EXPECT_FALSE(SessionControlPlaneConfigStore::config("stream-a-0001"));
  // The engine sessions end in the background a moment later.
  EXPECT_TRUE(test::eventually([&] { return f.journal->count(E::deepgram, "end", "stream-a-0001") == 1; }));
}

TEST(TympanRecognizeTest, ChunksOfAStreamAreRecognisedInArrivalOrderEvenWhileItBootstraps) {
  // No start: the first chunk starts the engine (slowly) while the others arrive.
  TympanFixture f(engines({{E::deepgram, {.startDelayMs = 80, .processDelayMs = 3}}}));
  f.ready();
  const auto chunks = speechChunks(12);
  std::vector<std::future<std::string>> replies;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    auto call = chunkCall("ordered", chunks[i], i + 1 == chunks.size(), 500);
    call.selectedEngines = std::vector<std::string>{"deepgram"};
    replies.push_back(f.recognizeAsync(std::move(call)));
  }
  for (std::size_t i = 0; i + 1 < replies.size(); ++i) replies[i].get();
  const auto last = CodableHelpers::decode<std::vector<AsrResult>>(replies.back().get());

  EXPECT_EQ(finalText(last), TestEngine::transcriptFor(chunks));
  std::vector<std::string> expectedWords;
  for (const auto& c : chunks) expectedWords.push_back(*TestEngine::wordFor(c));
  EXPECT_EQ(f.journal->details(E::deepgram, "process", "ordered"), expectedWords);
  EXPECT_EQ(f.journal->count(E::deepgram, "start", "ordered"), 1u);
}

TEST(TympanRecognizeTest, AChunkArrivingWhileTheStartRunsWaitsAndIsRecognisedByItsOwnCall) {
  TympanFixture f(engines({{E::deepgram, {.startDelayMs = 100}}}));
  f.ready();
  auto start = f.startSessionAsync(startCall("early", {"deepgram"}));
  ASSERT_TRUE(test::eventually([&] { return f.journal->count(E::deepgram, "start", "early") == 1; }));
  const auto chunk = test::speech(1600, 7);
  const auto results = f.recognize(chunkCall("early", chunk));
  start.get();
  EXPECT_THAT(test::texts(results), ElementsAre(*TestEngine::wordFor(chunk)));
}

TEST(TympanRecognizeTest, TheLastChunkIsFinalizedEvenWhenEmptyOrWithoutBudget) {
  const struct { const char* name; bool emptyLast; int64_t remainingMs; } kCases[] = {
      {"empty last chunk", true, 800},
      {"no budget left", false, 0},
      {"empty and no budget", true, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TympanFixture f(engines({{E::deepgram, {}}}));
    f.ready().startSession(startCall("tail", {"deepgram"}));
    std::vector<std::vector<uint8_t>> sent = speechChunks(2);
    f.recognize(chunkCall("tail", sent[0]));
    const auto lastPcm = c.emptyLast ? std::vector<uint8_t>{} : sent[1];
    if (c.emptyLast) sent.pop_back();
    const auto last = f.recognize(chunkCall("tail", lastPcm, true, c.remainingMs));
    EXPECT_EQ(finalText(last), TestEngine::transcriptFor(sent));
    EXPECT_THAT(f.journal->details(E::deepgram, "finalize", "tail"),
                ElementsAre(c.remainingMs == 0 ? "0.050" : "0.800"));
    EXPECT_FALSE(f.tympan->hasLifecycle("tail"));
  }
}

TEST(TympanRecognizeTest, EmptyChunksAnswerAnEmptyListWithoutAskingEngines) {
  TympanFixture f(engines({{E::deepgram, {}}}));
  f.ready();
  EXPECT_EQ(f.recognizeAsync(chunkCall("quiet", {})).get(), "[]");
  // A stream that never started: nothing to finalize, the records go.
  EXPECT_EQ(f.recognizeAsync(chunkCall("quiet", {}, true)).get(), "[]");
  EXPECT_EQ(f.journal->entries().size(), 0u);
  EXPECT_FALSE(f.tympan->hasLifecycle("quiet"));
}

TEST(TympanRecognizeTest, BadPcmIsRefusedAndALastChunkStillCleansUp) {
  TympanFixture f(engines({{E::deepgram, {}}}));
  f.ready().startSession(startCall("pcm", {"deepgram"}));
  const struct { std::vector<uint8_t> pcm; int64_t rate; std::string error; } kCases[] = {
      {std::vector<uint8_t>(3, 1), 16000, sharedError(C::audioInvalidFormat, "Data size 3 not aligned to frame size 2")},
      {test::speech(160, 1), 0, sharedError(C::audioInvalidFormat, "Invalid sample rate: 0")},
      {test::speech(160, 1), 96000, sharedError(C::audioInvalidFormat, "Invalid sample rate: 96000")},
  };
  for (const auto& c : kCases) {
    auto call = chunkCall("pcm", c.pcm);
    call.sampleRate = c.rate;
    EXPECT_EQ(sharedErrorOf([&] { f.recognize(call); }), c.error);
  }
  EXPECT_TRUE(f.tympan->hasLifecycle("pcm"));
  auto last = chunkCall("pcm", std::vector<uint8_t>(3, 1), true);
  EXPECT_THAT(sharedErrorOf([&] { f.recognize(last); }), ::testing::HasSubstr("not aligned"));
  EXPECT_FALSE(f.tympan->hasLifecycle("pcm"));
  EXPECT_FALSE(f.tympan->isStreamTracked("pcm"));
}

TEST(TympanRecognizeTest, AStreamWhoseStartFailedRefusesItsChunksAndKeepsItsRecords) {
  TympanFixture f(engines({{E::deepgram, {.failStart = TestEngineFailure{.kind = "auth", .message = "bad key"}}}}));
  f.ready();
  EXPECT_EQ(sharedErrorOf([&] { f.startSession(startCall("doomed", {"deepgram"})); }),
            sharedError(C::asrEngineAuthFailed, "deepgram"));
  EXPECT_TRUE(test::eventually([&] { return f.tympan->inFlightStartSessions() == 0; }));
  EXPECT_EQ(sharedErrorOf([&] { f.recognize(chunkCall("doomed", test::speech(160, 1), true)); }),
            sharedError(C::xpcServiceUnavailable, "Session initialization failed"));
  EXPECT_TRUE(f.tympan->hasLifecycle("doomed"));
  EXPECT_FALSE(SessionControlPlaneConfigStore::config("doomed"));
}

TEST(TympanRecognizeTest, TwoStartsOfOneStreamStartTheEnginesOnceWithTheFirstConfiguration) {
  TympanFixture f(engines({{E::deepgram, {.startDelayMs = 60}}, {E::soniox, {}}}));
  f.ready();
  auto first = f.startSessionAsync(startCall("twice", {"deepgram"}));
  ASSERT_TRUE(test::eventually([&] { return f.journal->count(E::deepgram, "start", "twice") == 1; }));
  auto second = f.startSessionAsync(startCall("twice", {"soniox"}));
  first.get();
  second.get();
  EXPECT_EQ(f.journal->count(E::deepgram, "start", "twice"), 1u);
  EXPECT_EQ(f.journal->count(E::soniox, "start", "twice"), 0u);
  const auto stored = SessionControlPlaneConfigStore::config("twice");
  ASSERT_TRUE(stored && stored->requestedEngines);
  EXPECT_THAT(*stored->requestedEngines, ElementsAre(E::deepgram));
}

TEST(TympanRecognizeTest, TheFirstChunkOfAnUnstartedStreamStartsItsEnginesUnlessThePlatformRecogniserIsHinted) {
  TympanFixture f(engines({{E::deepgram, {}}, {E::soniox, {}}}));
  f.ready();
  auto call = chunkCall("boot", test::speech(1600, 1));
  call.selectedEngines = std::vector<std::string>{"soniox", "no-such-engine"};
  call.sampleRate = 8000;
  const auto results = f.recognize(call);
  EXPECT_EQ(results.size(), 1u);
  EXPECT_EQ(f.journal->count(E::soniox, "start", "boot"), 1u);
  EXPECT_EQ(f.journal->count(E::deepgram, "start", "boot"), 0u);
  EXPECT_TRUE(f.tympan->isStreamTracked("boot"));

  auto apple = chunkCall("apple", test::silence(1600));
  apple.engineHint = "apple_speech";
  f.recognize(apple);
  EXPECT_EQ(f.journal->count(E::deepgram, "start", "apple") + f.journal->count(E::soniox, "start", "apple"), 0u);
  EXPECT_FALSE(f.tympan->isStreamTracked("apple"));
}

TEST(TympanRecognizeTest, TheSpeechAnalyserHintNeedsTheAnalyserEnabled) {
  TympanFixture f(engines({{E::deepgram, {}}}));
  f.ready().startSession(startCall("sa", {"deepgram"}));
  auto call = chunkCall("sa", test::speech(160, 1));
  call.engineHint = "speech_analyzer";
  EXPECT_EQ(sharedErrorOf([&] { f.recognize(call); }),
            sharedError(C::asrEngineUnavailable, "SpeechAnalyzer unavailable on this system"));
}

TEST(TympanRecognizeTest, ALastChunkRepliesEachResultOnceWithFinalizedResultsByEngine) {
  // deepgram answers first and wins; soniox's late answer is dropped (its cancel does not
  // stop it), yet both are finalized because both were asked for.
  TympanFixture f(engines({{E::deepgram, {}}, {E::soniox, {.processDelayMs = 40, .keepsSessionOnCancel = true}}}));
  f.ready().startSession(startCall("both", {"soniox", "deepgram"}));
  const auto chunk = test::speech(1600, 3);
  const auto results = f.recognize(chunkCall("both", chunk, true, 1000));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].engineType, "deepgram");
  EXPECT_EQ(results[0].isPartial, false);
  EXPECT_EQ(results[1].engineType, "soniox");
  EXPECT_EQ(results[1].text, *TestEngine::wordFor(chunk));
}

TEST(TympanRecognizeTest, ALastChunkFailsOnlyWhenNoEngineDeliversAFinalResult) {
  const TestEngineFailure auth{.kind = "auth", .message = "revoked"};
  {
    TympanFixture f(engines({{E::deepgram, {}}, {E::soniox, {.processDelayMs = 40, .failFinalize = auth}}}));
    f.ready().startSession(startCall("one-fails", {"deepgram", "soniox"}));
    const auto results = f.recognize(chunkCall("one-fails", test::speech(1600, 1), true, 500));
    EXPECT_EQ(finalText(results), *TestEngine::wordFor(test::speech(1600, 1)));
  }
  {
    TympanFixture f(engines({{E::deepgram, {.failFinalize = auth}}}));
    f.ready().startSession(startCall("all-fail", {"deepgram"}));
    EXPECT_EQ(sharedErrorOf([&] { f.recognize(chunkCall("all-fail", test::speech(1600, 1), true, 500)); }),
              sharedError(C::asrEngineAuthFailed, "deepgram"));
    EXPECT_FALSE(f.tympan->hasLifecycle("all-fail"));
  }
}

TEST(TympanRecognizeTest, TrailingDigitalSilenceIsNotPushedToTheLocalStreamingEngine) {
  TympanFixture f(engines({{E::qwenASRSwiftStreaming, {}}}));
  f.ready().startSession(startCall("qwen", {"qwen_asr_swift_streaming"}));
  const auto speech = test::speech(1600, 4);
  f.recognize(chunkCall("qwen", speech));
  const auto last = f.recognize(chunkCall("qwen", test::silence(1600), true, 1000));
  EXPECT_EQ(f.journal->count(E::qwenASRSwiftStreaming, "process", "qwen"), 1u);
  EXPECT_EQ(finalText(last), *TestEngine::wordFor(speech));
}

TEST(TympanRecognizeTest, ChunkConfigurationDoesNotOverrideTheFirstOne) {
  TympanFixture f(engines({{E::deepgram, {}}, {E::soniox, {}}}));
  f.ready().startSession(startCall("truth", {"deepgram"}));
  auto call = chunkCall("truth", test::speech(1600, 1));
  call.selectedEngines = std::vector<std::string>{"soniox"};
  f.recognize(call);
  EXPECT_EQ(f.journal->count(E::deepgram, "process", "truth"), 1u);
  EXPECT_EQ(f.journal->count(E::soniox, "process", "truth"), 0u);
}

}  // namespace
}  // namespace parlix
