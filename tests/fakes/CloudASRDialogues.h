// CloudASRDialogues: the wire messages of the Deepgram and ElevenLabs streaming services,
// for fake-server dialogues that stand in for them.
//
//   server.onWebSocket("/v1/listen", [](fakes::FakeWebSocket& ws) -> asio::awaitable<void> {
//     co_await ws.receive(fakes::FakeWebSocket::binaryOnly);              // first audio
//     co_await ws.sendJson(fakes::deepgram::results("hello", true, true));
//     co_await fakes::waitForControl(ws, "Finalize");
//     co_await ws.sendJson(fakes::deepgram::results("", true, false, true));
//   });
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "tests/fakes/FakeServer.h"

namespace parlix::fakes {

// The "type" (Deepgram) or "message_type" (ElevenLabs) of a text frame; "" for audio,
// non-JSON and untyped frames.
inline std::string frameType(const FakeFrame& frame) {
  if (!frame.isText()) return "";
  const auto json = nlohmann::json::parse(frame.payload, nullptr, false);
  if (!json.is_object()) return "";
  for (const char* key : {"type", "message_type"}) {
    if (json.contains(key) && json[key].is_string()) return json[key].get<std::string>();
  }
  return "";
}

// Receives until a text frame of that type arrives; false when the connection ends first.
inline boost::asio::awaitable<bool> waitForControl(FakeWebSocket& ws, std::string type) {
  for (;;) {
    auto frame = co_await ws.receive();
    if (!frame) co_return false;
    if (frameType(*frame) == type) co_return true;
  }
}

namespace deepgram {

// One word of a Results message; absent values are left out.
inline nlohmann::json word(std::string text, std::optional<nlohmann::json> speaker = std::nullopt,
                           std::optional<double> start = std::nullopt, std::optional<double> end = std::nullopt) {
  nlohmann::json w{{"word", text}, {"punctuated_word", text}};
  if (speaker) w["speaker"] = *speaker;
  if (start) w["start"] = *start;
  if (end) w["end"] = *end;
  return w;
}

inline nlohmann::json results(std::string transcript, bool isFinal, bool speechFinal = false,
                              bool fromFinalize = false, nlohmann::json words = nlohmann::json::array(),
                              double confidence = 0.9) {
  nlohmann::json message{{"type", "Results"},
                         {"is_final", isFinal},
                         {"speech_final", speechFinal},
                         {"channel",
                          {{"alternatives",
                            nlohmann::json::array({{{"transcript", transcript},
                                                    {"confidence", confidence},
                                                    {"words", std::move(words)}}})}}}};
  if (fromFinalize) message["from_finalize"] = true;
  return message;
}

inline nlohmann::json metadata(std::string requestId = std::string("req-1")) {
  return {{"type", "Metadata"}, {"request_id", requestId}};
}

inline nlohmann::json utteranceEnd() { return {{"type", "UtteranceEnd"}, {"last_word_end", 1.0}}; }

// A Flux turn event ("Update", "EndOfTurn", "StartOfTurn", ...).
inline nlohmann::json turnInfo(std::string event, std::string transcript = {}, double confidence = 0.8) {
  return {{"type", "TurnInfo"}, {"event", event}, {"transcript", transcript}, {"end_of_turn_confidence", confidence}};
}

inline nlohmann::json fluxConnected() { return {{"type", "Connected"}, {"request_id", "flux-1"}}; }

}  // namespace deepgram

namespace elevenlabs {

inline nlohmann::json sessionStarted() {
  return {{"message_type", "session_started"}, {"session_id", "el-session"}};
}
inline nlohmann::json partial(std::string text) { return {{"message_type", "partial_transcript"}, {"text", text}}; }
inline nlohmann::json committed(std::string text) {
  return {{"message_type", "committed_transcript"}, {"text", text}};
}
inline nlohmann::json commitThrottled(std::optional<std::string> error = std::nullopt) {
  nlohmann::json message{{"message_type", "commit_throttled"}};
  if (error) message["error"] = *error;
  return message;
}
// An error event of one of the provider's error types.
inline nlohmann::json error(std::string type, std::optional<std::string> text = std::nullopt) {
  nlohmann::json message{{"message_type", type}};
  if (text) message["error"] = *text;
  return message;
}

// One "input_audio_chunk" as the client sent it.
struct AudioChunk {
  std::vector<uint8_t> audio;
  bool commit = false;
  int64_t sampleRate = 0;
  std::optional<std::string> previousText;
};

// nullopt for a frame that is not an audio chunk.
std::optional<AudioChunk> audioChunk(const FakeFrame& frame);

// Receives until an audio chunk arrives; nullopt when the connection ends first.
boost::asio::awaitable<std::optional<AudioChunk>> receiveChunk(FakeWebSocket& ws);

}  // namespace elevenlabs

}  // namespace parlix::fakes
