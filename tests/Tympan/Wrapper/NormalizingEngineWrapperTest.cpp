// The engine wrapper over a scripted engine: session start with its configurations,
// identity checks around every engine wait, delivery strategies, the result step's
// display truth, finalisation and the end of a session.
#include <gtest/gtest.h>

#include "Platform/Defaults/UserDefaults.h"
#include "Shared/Foundation/SharedError.h"
#include "Tympan/Wrapper/NormalizingEngineWrapper.h"
#include "tests/Support/TestSupport.h"
#include "tests/Support/LogRecorder.h"
#include "tests/Tympan/Wrapper/ScriptedEngine.h"

namespace parlix {
namespace {

using test::partial;
using test::sessionFinal;
using test::utteranceFinal;

std::optional<SharedError::Case> sharedCase(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const SharedError& e) {
    return e.errorCase();
  } catch (...) {
  }
  return std::nullopt;
}

class NormalizingEngineWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logs = test::LogRecorder::install();
    platform::UserDefaults::standard().remove("ASRCollapseGuardEnabled");
  }

  void make(EngineType type = EngineType::deepgram, PartialDeliveryStrategy strategy = PartialDeliveryStrategy::pullOnly) {
    engine = std::make_shared<test::ScriptedEngine>(type, strategy);
    wrapper = NormalizingEngineWrapper::make(io.get_executor(), engine);
    run(wrapper->setResultCallback([this](RecognitionResult result) -> awaitable<void> {
      delivered.push_back(std::move(result));
      co_return;
    }));
  }

  template <class T>
  T run(awaitable<T> work) {
    return test::runSync(io, std::move(work));
  }
  std::exception_ptr failureOf(awaitable<void> work) {
    try {
      run(std::move(work));
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }
  std::exception_ptr audioFailure(const std::string& id) {
    try {
      run(wrapper->processAudio(id, {0, 0}));
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }
  // Runs every handler that is ready, until none is.
  void settle() {
    io.restart();
    while (io.poll() > 0) {
    }
  }
  void start(const std::string& id = "session-1") { run(wrapper->startSession(id, 16000, 1)); }
  // One pulled result through processAudio.
  std::vector<RecognitionResult> pull(std::optional<RawEngineResult> raw, const std::string& id = "session-1") {
    engine->audioResults.push_back(std::move(raw));
    return run(wrapper->processAudio(id, {0, 0}));
  }
  std::string displayOf(const std::vector<RecognitionResult>& results) {
    return results.empty() ? std::string("<none>") : results.back().text;
  }

  asio::io_context io;
  std::shared_ptr<test::ScriptedEngine> engine;
  std::shared_ptr<NormalizingEngineWrapper> wrapper;
  std::vector<RecognitionResult> delivered;
  std::shared_ptr<test::LogRecorder> logs;
};

TEST_F(NormalizingEngineWrapperTest, StartAppliesTheStreamSettingsAndASecondStartKeepsTheConnectedSession) {
  make();
  GlobalASRConfig base;
  base.primaryLanguage = "en-US";
  run(wrapper->setGlobalConfig(base, "session-1"));
  const std::string key(40, 'k');
  run(wrapper->setStreamConfig(
      EngineStreamConfig{.apiKey = key, .language = "ja-JP", .languages = std::vector<std::string>{"", "ko-KR", "ko-KR", "ja-JP"}},
      "session-1"));
  start();
  ASSERT_EQ(engine->connectedWith.size(), 1u);
  EXPECT_EQ(engine->connectedWith[0].primaryLanguage, "ja-JP");
  EXPECT_EQ(engine->connectedWith[0].secondaryLanguages, std::vector<std::string>{"ko-KR"});
  EXPECT_EQ(logs->count("setStreamConfig for session-: apiKeyLen=40"), 1u);
  EXPECT_EQ(logs->count(key), 0u);
  EXPECT_EQ(logs->count("] per-session language override: en-US → ja-JP"), 1u);
  EXPECT_EQ(logs->count("] per-session secondary languages: [\"ko-KR\"]"), 1u);
  EXPECT_EQ(engine->callbackInstalls, 1);

  EXPECT_EQ(displayOf(pull(partial("hello"))), "hello");
  const auto identity = run(wrapper->sessionIdentity("session-1"));
  start();  // again: settings handed over again, no new connect, display kept
  EXPECT_EQ(engine->count("streamConfig:session-1"), 2u);
  EXPECT_EQ(engine->count("connect:session-1"), 1u);
  EXPECT_EQ(run(wrapper->sessionIdentity("session-1")), identity);
  EXPECT_EQ(displayOf(pull(partial(""))), "hello");

  // Only the primary language and blanks: the base's secondary languages stay; without
  // any settings the default configuration's language is used.
  base.secondaryLanguages = {"fr-FR"};
  run(wrapper->setGlobalConfig(base, "session-2"));
  run(wrapper->setStreamConfig(EngineStreamConfig{.languages = std::vector<std::string>{"", "en-US"}}, "session-2"));
  start("session-2");
  EXPECT_EQ(engine->connectedWith.back().secondaryLanguages, std::vector<std::string>{"fr-FR"});
  start("session-3");
  EXPECT_EQ(engine->connectedWith.back().primaryLanguage, "zh-CN");
  EXPECT_EQ(logs->count("[session-] no streamConfig, using baseConfig.primaryLanguage=zh-CN"), 1u);
}

TEST_F(NormalizingEngineWrapperTest, InjectedOptionsAreMergedIntoTheBaseOnlyWhenTheyCarrySomethingNew) {
  GlobalASRConfig base;
  base.context = GlobalASRConfig::ContextConfig({{"domain", "medicine"}}, "base text", "before");

  // Soniox terms become the hot words; the base's context stays.
  make(EngineType::soniox);
  run(wrapper->setGlobalConfig(base, "s"));
  run(wrapper->setAdvancedConfig(ASRAdvancedConfig{.soniox = SonioxAdvancedOptions{.contextTerms = std::vector<std::string>{"Parlix"}}}, "s"));
  start("s");
  EXPECT_EQ(engine->connectedWith.back().hotwordTexts(), std::vector<std::string>{"Parlix"});
  EXPECT_EQ(engine->connectedWith.back().context, base.context);
  EXPECT_EQ(logs->count("🔥 [NormalizingWrapper] 合并热词: 1 个热词已合并到配置"), 1u);

  // Nothing new for a Deepgram engine: the discovery line only, the base unchanged.
  make(EngineType::deepgram);
  run(wrapper->setGlobalConfig(base, "d"));
  run(wrapper->setAdvancedConfig(ASRAdvancedConfig{.sessionPreviousText = "only for other engines"}, "d"));
  start("d");
  EXPECT_TRUE(engine->connectedWith.back() == base);
  EXPECT_EQ(logs->count("发现注入的热词配置: 0 个 (streamId=d)"), 1u);
  EXPECT_EQ(logs->count("合并热词"), 1u);

  // A custom text without a previous text: the injected text, the base's previous text,
  // and the base's general items before the injected ones.
  make(EngineType::qwenASRSwiftStreaming);
  run(wrapper->setGlobalConfig(base, "q"));
  ASRAdvancedConfig advanced;
  advanced.engineContexts = std::map<std::string, ASREngineContextProjection>{
      {"qwen_asr_swift_streaming",
       ASREngineContextProjection::make({{.value = "meeting notes", .kind = ASRContextFuelKind::contextText},
                                         {.value = "Parlix", .kind = ASRContextFuelKind::project}},
                                        {}, std::nullopt)}};
  run(wrapper->setAdvancedConfig(advanced, "q"));
  start("q");
  const auto& context = engine->connectedWith.back().context;
  EXPECT_EQ(context.customText(), "meeting notes");
  EXPECT_EQ(context.previousText(), "before");
  EXPECT_EQ(context.general(), (std::vector<ASRContextGeneralItem>{{"domain", "medicine"}, {"project", "Parlix"}}));

  run(wrapper->setAdvancedConfig(std::nullopt, "never-set"));
  EXPECT_EQ(logs->count("🔥 [NormalizingWrapper] clearAdvancedConfig for never-se"), 1u);
}

TEST_F(NormalizingEngineWrapperTest, AFailedConnectReleasesTheSessionAndPassesTheErrorOnUnchanged) {
  make();
  engine->connectError = std::make_exception_ptr(SharedError::asrEngineAuthFailed("Deepgram", "bad key"));
  run(wrapper->setGlobalConfig(GlobalASRConfig{}, "s"));
  const auto failure = failureOf(wrapper->startSession("s", 16000, 1));
  EXPECT_EQ(sharedCase(failure), SharedError::Case::asrEngineAuthFailed);
  EXPECT_EQ(engine->count("close:s"), 1u);
  EXPECT_EQ(run(wrapper->sessionIdentity("s")), std::nullopt);
  EXPECT_EQ(sharedCase(audioFailure("s")), SharedError::Case::streamNotFound);
}

TEST_F(NormalizingEngineWrapperTest, ASessionReleasedOrCancelledDuringASlowConnectIsNotLeftOpen) {
  make();
  // Released during the connect: the start is cancelled and the engine session closed once.
  engine->connectGate = std::make_shared<OnceBox<void>>();
  auto gate = engine->connectGate;
  std::optional<std::exception_ptr> started;
  asio::co_spawn(io, wrapper->startSession("s", 16000, 1), [&](std::exception_ptr e) { started = e; });
  settle();
  const auto identity = run(wrapper->sessionIdentity("s"));
  ASSERT_TRUE(identity);
  EXPECT_TRUE(run(wrapper->releaseSession("s", identity)));
  gate->resume();
  settle();
  ASSERT_TRUE(started);
  EXPECT_EQ(sharedCase(*started), SharedError::Case::operationCancelled);
  EXPECT_EQ(engine->count("close:s"), 1u);

  // Cancelled during the connect: closed, the context stays, the start still succeeds,
  // and the cancelled mark keeps every later result away.
  engine->connectGate = std::make_shared<OnceBox<void>>();
  gate = engine->connectGate;
  started.reset();
  asio::co_spawn(io, wrapper->startSession("t", 16000, 1), [&](std::exception_ptr e) { started = e; });
  settle();
  run(wrapper->cancelSession("t"));
  EXPECT_EQ(engine->count("closed:t"), 1u);
  gate->resume();
  settle();
  ASSERT_TRUE(started);
  EXPECT_FALSE(*started);
  EXPECT_TRUE(run(wrapper->sessionIdentity("t")));
  run(engine->push("t", partial("late")));
  EXPECT_TRUE(delivered.empty());
  EXPECT_TRUE(pull(partial("late too"), "t").empty());

  // A newer session of the id is never released with an older identity.
  start("u");
  const auto old = run(wrapper->sessionIdentity("u"));
  run(wrapper->endSession("u"));
  start("u");
  EXPECT_FALSE(run(wrapper->releaseSession("u", old)));
  EXPECT_NE(run(wrapper->sessionIdentity("u")), std::nullopt);
}

TEST_F(NormalizingEngineWrapperTest, AStartWaitsForTheCloseOfTheSameIdBeforeItConnects) {
  make();
  start("s");
  engine->closeGate = std::make_shared<OnceBox<void>>();
  auto gate = engine->closeGate;
  bool ended = false;
  asio::co_spawn(io, wrapper->endSession("s"), [&](std::exception_ptr) { ended = true; });
  settle();
  bool restarted = false;
  asio::co_spawn(io, wrapper->startSession("s", 16000, 1), [&](std::exception_ptr) { restarted = true; });
  settle();
  EXPECT_EQ(engine->count("connect:s"), 1u);
  gate->resume();
  settle();
  EXPECT_TRUE(ended && restarted);
  EXPECT_EQ(engine->calls.back(), "connect:s");
  EXPECT_LT(std::find(engine->calls.begin(), engine->calls.end(), "closed:s"),
            std::find(engine->calls.begin() + 1, engine->calls.end(), "connect:s"));
}

TEST_F(NormalizingEngineWrapperTest, DeliveryFollowsTheEnginesStrategy) {
  // Callback only: what was pushed between two chunks comes back once, in order, and
  // each was handed to the callback when it arrived.
  make(EngineType::soniox, PartialDeliveryStrategy::callbackOnly);
  start();
  run(engine->push("session-1", partial("a")));
  run(engine->push("session-1", partial("a b")));
  run(engine->push("session-1", utteranceFinal("a b c")));
  EXPECT_EQ(delivered.size(), 3u);
  const auto returned = run(wrapper->processAudio("session-1", {0}));
  ASSERT_EQ(returned.size(), 3u);
  EXPECT_EQ(returned[0].text, "a");
  EXPECT_EQ(returned[2].text, "a b c");
  EXPECT_TRUE(run(wrapper->processAudio("session-1", {0})).empty());
  run(engine->push("unknown", partial("x")));
  EXPECT_EQ(delivered.size(), 3u);

  // Pull with a mirror: returned and handed to the callback once; pull only: never handed.
  for (const auto strategy : {PartialDeliveryStrategy::pullWithCallbackMirror, PartialDeliveryStrategy::pullOnly}) {
    make(EngineType::deepgram, strategy);
    delivered.clear();
    start();
    EXPECT_EQ(displayOf(pull(partial("hi"))), "hi");
    EXPECT_EQ(delivered.size(), strategy == PartialDeliveryStrategy::pullOnly ? 0u : 1u);
  }

  // An engine error passes through and drops what was pending.
  engine->audioError = std::make_exception_ptr(SharedError::asrEngineUnavailable("gone"));
  EXPECT_EQ(sharedCase(audioFailure("session-1")), SharedError::Case::asrEngineUnavailable);
}

TEST_F(NormalizingEngineWrapperTest, EveryResultCarriesTheWholeDisplayByTheseRules) {
  platform::UserDefaults::standard().set("ASRCollapseGuardEnabled", false);
  const struct {
    const char* name;
    EngineType engine;
    std::vector<RawEngineResult> before;
    RawEngineResult raw;
    std::string display;  // "<none>" when nothing is sent
    bool isFinal;
  } kCases[] = {
      {"blank session final keeps the display", EngineType::deepgram, {partial("hello")}, sessionFinal("  \n"), "hello", true},
      {"blank session final on an empty display", EngineType::deepgram, {}, sessionFinal(" "), "", true},
      {"full stops only as a partial are dropped", EngineType::deepgram, {partial("hi")}, partial("。。. "), "<none>", false},
      {"full stops only as a session final replace", EngineType::deepgram, {partial("hi")}, sessionFinal("。。"), "。。", true},
      {"empty partial repeats the display", EngineType::deepgram, {partial("hi")}, partial(""), "hi", false},
      {"empty partial on an empty display", EngineType::deepgram, {}, partial("[BLANK_AUDIO]"), "<none>", false},
      {"tags and traditional characters are cleaned", EngineType::deepgram, {}, partial(" [partial]軟體 "), "软体", false},
      {"lossy local final keeps the display", EngineType::qwenASRSwiftStreaming, {partial("Hello, World again")},
       sessionFinal("hello world"), "Hello, World again", true},
      {"full-pass local final replaces", EngineType::qwenASRSwiftStreaming, {partial("Hello, World again")},
       RawEngineResult{.text = "hello world", .isSessionFinal = true, .metadata = std::map<std::string, std::string>{{"truth_source", "fullpass_decode"}}},
       "hello world", true},
      {"a shorter final from another engine replaces", EngineType::deepgram, {partial("Hello, World again")},
       sessionFinal("hello world"), "hello world", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    make(c.engine);
    start();
    for (const auto& raw : c.before) pull(raw);
    const auto results = pull(c.raw);
    EXPECT_EQ(displayOf(results), c.display);
    if (!results.empty()) {
      EXPECT_EQ(results.back().isFinal, c.isFinal);
    }
  }
  EXPECT_EQ(logs->count("explicit empty session_final preserved display truth: stream=session-, engine=deepgram, prevLen=5"), 1u);
  EXPECT_EQ(logs->count("[Qwen3ASR] preserve previous display for lossy session final: stream=session-"), 1u);
}

TEST_F(NormalizingEngineWrapperTest, MetadataKeysAndHeldSpeakerRunsTravelWithTheNextSentResult) {
  platform::UserDefaults::standard().set("ASRCollapseGuardEnabled", false);
  make();
  start();
  const auto runs = [](const std::string& text) { return R"([{"speaker":"1","text":")" + text + R"("}])"; };
  // Dropped results (empty display) hold their runs; the next sent result carries them all.
  pull(RawEngineResult{.text = "", .metadata = std::map<std::string, std::string>{{"speaker_runs", runs("A")}}});
  pull(RawEngineResult{.text = "...", .metadata = std::map<std::string, std::string>{{"speaker_runs", runs("B")}}});
  const auto sent = pull(RawEngineResult{
      .text = "ok",
      .isUtteranceFinal = true,
      .textSemantics = SimulatedStreamingTextSemantics::displayOnly,
      .metadata = std::map<std::string, std::string>{
          {"speaker_runs", runs("C")}, {"normalized_event_kind", "engine's"}, {"raw_text_semantics", "custom"}, {"x", "1"}}});
  ASSERT_EQ(sent.size(), 1u);
  const auto& metadata = *sent[0].metadata;
  EXPECT_EQ(metadata.at("speaker_runs"),
            R"([{"speaker":"1","text":"A"},{"speaker":"1","text":"B"},{"speaker":"1","text":"C"}])");
  EXPECT_EQ(metadata.at("normalized_event_kind"), "final_segment");
  EXPECT_EQ(metadata.at("raw_text_semantics"), "custom");
  EXPECT_EQ(metadata.at("raw_is_session_final"), "false");
  EXPECT_EQ(metadata.at("raw_is_utterance_final"), "true");
  EXPECT_EQ(metadata.at("x"), "1");
  const auto next = pull(partial("ok more"));
  EXPECT_EQ(next[0].metadata->count("speaker_runs"), 0u);
  EXPECT_EQ(next[0].metadata->at("raw_text_semantics"), "absolute_display");

  // Held runs that are no JSON give way to the sent result's own.
  EXPECT_EQ(NormalizingEngineWrapper::mergeSpeakerRuns("not json", runs("C")), runs("C"));
  EXPECT_EQ(NormalizingEngineWrapper::mergeSpeakerRuns(std::nullopt, runs("C")), runs("C"));
  EXPECT_EQ(NormalizingEngineWrapper::mergeSpeakerRuns(runs("A"), std::nullopt), runs("A"));
}

TEST_F(NormalizingEngineWrapperTest, TheCollapseGuardDropsLoopingPartialsUnlessSwitchedOff) {
  // Each partial adds another 40 repeats of one syllable to the display.
  const auto loop = [](int n) { return std::string(static_cast<std::size_t>(40 * n), 'a'); };
  make();
  start("s");
  start("t");
  // The first three collapsed partials pass; the fourth is dropped.
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(pull(partial(loop(i)), "s").size(), 1u);
  EXPECT_TRUE(pull(partial(loop(4)), "s").empty());
  for (int i = 1; i <= 3; ++i) pull(partial(loop(i)), "t");
  EXPECT_TRUE(pull(partial(loop(4)), "t").empty());
  // One log line per second for the whole wrapper; the window's text is not written.
  EXPECT_EQ(logs->count("[CollapseGuard] action=drop_partial, engine=deepgram, stream=s, bytes=104"), 1u);
  EXPECT_EQ(logs->count("[CollapseGuard]"), 1u);
  // A collapsed session final goes out empty, so the display stays.
  const auto final = pull(sessionFinal(loop(5)), "s");
  ASSERT_EQ(final.size(), 1u);
  EXPECT_EQ(final[0].text, loop(3));

  platform::UserDefaults::standard().set("ASRCollapseGuardEnabled", false);
  make();
  start("s");
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(pull(partial(loop(i)), "s").size(), 1u);
}

TEST_F(NormalizingEngineWrapperTest, FinalizeBuildsTheSessionsFinalResultOrSaysWhyNot) {
  platform::UserDefaults::standard().set("ASRCollapseGuardEnabled", false);
  struct Case {
    const char* name;
    EngineType engine;
    std::vector<RawEngineResult> before;
    std::optional<RawEngineResult> final;
    FinalizeResult::Status::Kind status;
    std::string text;  // the result's text, or the failure's message
  };
  const std::vector<Case> cases = {
      {"soniox without session final", EngineType::soniox, {partial("hello")}, std::nullopt,
       FinalizeResult::Status::Kind::failed, "Missing session_final from soniox"},
      {"deepgram shows its display", EngineType::deepgram, {partial("hello")}, std::nullopt,
       FinalizeResult::Status::Kind::complete, "hello"},
      {"soniox with session final", EngineType::soniox, {partial("hello")}, sessionFinal("hello world"),
       FinalizeResult::Status::Kind::complete, "hello world"},
      {"explicit empty session final", EngineType::soniox, {}, sessionFinal(""), FinalizeResult::Status::Kind::complete, ""},
      {"nothing at all", EngineType::elevenLabs, {}, std::nullopt, FinalizeResult::Status::Kind::failed,
       "No results from elevenlabs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make(c.engine);
    start();
    for (const auto& raw : c.before) pull(raw);
    engine->finalizeResult = c.final;
    const auto result = run(wrapper->finalizeSession("session-1", 2.5));
    EXPECT_EQ(result.status.kind, c.status);
    EXPECT_EQ(engine->finalizeTimeouts.back(), 2.5);
    if (c.status == FinalizeResult::Status::Kind::failed) {
      try {
        std::rethrow_exception(result.status.error);
      } catch (const SharedError& e) {
        EXPECT_EQ(e.message(), c.text);
      }
      continue;
    }
    ASSERT_EQ(result.results.size(), 1u);
    EXPECT_EQ(result.results[0].text, c.text);
    EXPECT_TRUE(result.results[0].isFinal);
    if (c.final) {
      EXPECT_EQ(result.results[0].metadata->at("normalized_event_kind"), "session_final");
    }
  }

  // An engine error: a failed result, and the session's state is gone.
  make();
  run(wrapper->setGlobalConfig(GlobalASRConfig{}, "session-1"));
  start();
  engine->finalizeError = std::make_exception_ptr(SharedError::asrEngineUnavailable("boom"));
  const auto failed = run(wrapper->finalizeSession("session-1", 1));
  EXPECT_EQ(sharedCase(failed.status.error), SharedError::Case::asrEngineUnavailable);
  EXPECT_EQ(run(wrapper->sessionIdentity("session-1")), std::nullopt);
  EXPECT_EQ(sharedCase(run(wrapper->finalizeSession("unknown", 1)).status.error), SharedError::Case::streamNotFound);

  // After a finalisation pushed results are dropped, and the next start connects anew.
  make(EngineType::soniox, PartialDeliveryStrategy::callbackOnly);
  start();
  engine->finalizeResult = sessionFinal("done");
  run(wrapper->finalizeSession("session-1", 1));
  run(engine->push("session-1", partial("late")));
  EXPECT_TRUE(delivered.empty());
  start();
  EXPECT_EQ(engine->count("connect:session-1"), 2u);
  EXPECT_EQ(logs->count("NormalizingWrapper delegate 会话不在 activeSet，重新创建连接"), 1u);
}

TEST_F(NormalizingEngineWrapperTest, EndSessionFinalisesClosesAndReleases) {
  platform::UserDefaults::standard().set("ASRCollapseGuardEnabled", false);
  // A gateway payload that is not a session final is ignored with a warning; Deepgram's is taken.
  for (const auto type : {EngineType::parlixCloud, EngineType::deepgram}) {
    make(type);
    start();
    engine->finalizeResult = partial("tail");
    run(wrapper->endSession("session-1"));
    EXPECT_EQ(engine->count("close:session-1"), 1u);
    EXPECT_EQ(run(wrapper->sessionIdentity("session-1")), std::nullopt);
  }
  EXPECT_EQ(logs->count("endSession ignored non-session-final finalize payload: stream=session-, engine=parlix_cloud, "
                        "textLen=4"),
            1u);
  EXPECT_EQ(logs->count("endSession ignored non-session-final"), 1u);

  // An engine error reaches the caller after the close and the release.
  make();
  start();
  engine->finalizeError = std::make_exception_ptr(SharedError::asrEngineUnavailable("boom"));
  EXPECT_EQ(sharedCase(failureOf(wrapper->endSession("session-1"))), SharedError::Case::asrEngineUnavailable);
  EXPECT_EQ(engine->count("close:session-1"), 1u);
  EXPECT_EQ(run(wrapper->sessionIdentity("session-1")), std::nullopt);
  EXPECT_EQ(logs->count("❌ [NormalizingWrapper] endSession finalize failed"), 1u);

  // An unknown id: the engine session is closed, no error.
  EXPECT_FALSE(failureOf(wrapper->endSession("unknown")));
  EXPECT_EQ(engine->count("close:unknown"), 1u);

  // The finalize time-out of an end: 30 s for the Nemotron engine, 3 s for the others.
  for (const auto& [type, seconds] : {std::pair{EngineType::nemotronASRSwiftStreaming, 30.0}, std::pair{EngineType::soniox, 3.0}}) {
    make(type);
    start();
    run(wrapper->endSession("session-1"));
    EXPECT_EQ(engine->finalizeTimeouts, std::vector<double>{seconds});
  }
  // The engine-side flush does nothing on an engine without one.
  EXPECT_FALSE(failureOf(wrapper->sendFinalize("session-1")));
}

}  // namespace
}  // namespace parlix
