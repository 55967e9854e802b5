// The script of the scripted speech-model runtime: what each model family does, read from
// JSON. Events are timed by the audio a session has been fed, so a test needs no waits.
//
// {
//   "nemotron": {
//     "loadDelayMs": 0, "loadError": "…",
//     "sessions": [{"events": [{"atMs": 200, "delta": "你好"}, {"atMs": 200, "info": "x"},
//                              {"atMs": 900, "fail": "decoder failed"}],
//                   "final": "你好。", "utteranceStartMs": 120}],
//     "fullPasses": [{"text": "你好。", "delayMs": 0}]
//   },
//   "qwen3": {
//     "sessions": [{"events": [{"atMs": 300, "display": {"confirmed": "", "provisional": "你好",
//                                                        "diagnostics": {"k": "v"}}},
//                              {"atMs": 300, "confirmed": "你好"}, {"atMs": 300, "provisional": "x"},
//                              {"atMs": 300, "statistics": {"k": "v"}},
//                              {"onStop": true, "delayMs": 5, "ended": "你好。"}]}],
//     "speechPresence": ["speech", "noSpeech", "undetermined"],
//     "generations": [{"text": "…", "generatedTokens": 3, "stoppedAtTokenLimit": false,
//                      "delayMs": 0, "error": "…"}]
//   },
//   "voxtral": {
//     "sessions": [{"steps": [{"atMs": 200, "delta": "hel"}], "finishDelta": "lo", "endsAtMs": 900}]
//   }
// }
//
// Sessions, full passes, presence answers and generations are used in order, one per
// request; the last one repeats, and an empty list gives an empty default. A delayMs below
// 0 waits until the work is cancelled. Every family and field is optional.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Inference/Speech/NemotronRuntime.h"
#include "Inference/Speech/Qwen3ASRRuntime.h"

namespace parlix::inference {

struct ScriptedLoad {
  int64_t delayMs = 0;
  std::optional<std::string> error{};
};

struct ScriptedNemotronSession {
  struct Event {
    int64_t atMs = 0;
    NemotronEvent event;
    std::optional<std::string> failure{};  // the stream fails here instead
  };
  std::vector<Event> events;
  std::string finalText;
  int64_t utteranceStartMs = 0;
};

struct ScriptedFullPass {
  std::string text;
  int64_t delayMs = 0;
};

struct ScriptedQwenSession {
  struct Event {
    int64_t atMs = 0;      // fed audio at which it is emitted
    bool onStop = false;   // emitted delayMs after stop() instead
    int64_t delayMs = 0;
    QwenTranscriptionEvent event;
  };
  std::vector<Event> events;
};

struct ScriptedGeneration {
  std::string text;
  int generatedTokens = 0;
  bool stoppedAtTokenLimit = false;
  int64_t delayMs = 0;
  std::optional<std::string> error{};  // the producer fails with this text
};

struct ScriptedVoxtralSession {
  struct Step {
    int64_t atMs = 0;
    std::string delta;
  };
  std::vector<Step> steps;
  std::string finishDelta;
  std::optional<int64_t> endsAtMs{};  // the model ends its stream by itself here
};

struct SpeechScript {
  struct Nemotron {
    ScriptedLoad load;
    std::vector<ScriptedNemotronSession> sessions;
    std::vector<ScriptedFullPass> fullPasses;
  } nemotron;
  struct Qwen3 {
    ScriptedLoad load;
    std::vector<ScriptedQwenSession> sessions;
    std::vector<SpeechPresence> speechPresence;
    std::vector<ScriptedGeneration> generations;
  } qwen3;
  struct Voxtral {
    ScriptedLoad load;
    std::vector<ScriptedVoxtralSession> sessions;
  } voxtral;

  // Throws InferenceError naming the field at fault.
  static SpeechScript parse(std::string_view json);
  static SpeechScript load(const std::filesystem::path& file);
};

}  // namespace parlix::inference
