// SonioxDialogue: the realtime service's side of a Soniox-protocol connection for the fake
// server: it takes the configuration message, counts the audio, sends scripted token
// frames once enough audio arrived, and answers a finalize with the "<fin>" marker.
//
//   fakes::SonioxScript script;
//   script.steps.push_back({3200, fakes::sonioxFrame({{"hel", false}})});
//   script.steps.push_back({6400, fakes::sonioxFrame({{"hello", true, 0, 400}}, 400)});
//   server.onWebSocket("/transcribe-websocket", [script](fakes::FakeWebSocket& ws) {
//     return fakes::runSonioxScript(ws, script);
//   });
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "tests/fakes/FakeServer.h"

namespace parlix::fakes {

struct SonioxFakeToken {
  std::string text{};
  bool isFinal = false;
  std::optional<int64_t> startMs{};
  std::optional<int64_t> endMs{};
  std::optional<std::string> speaker{};
};

// {"tokens": [...], "final_audio_proc_ms": …, "total_audio_proc_ms": …}
nlohmann::json sonioxFrame(const std::vector<SonioxFakeToken>& tokens,
                           std::optional<int64_t> finalAudioProcMs = std::nullopt);
// A frame holding only the marker token ("<fin>" or "<end>").
nlohmann::json sonioxMarker(const std::string& marker);

struct SonioxScript {
  struct Step {
    std::size_t afterAudioBytes = 0;  // sent once this much audio has arrived on the connection
    nlohmann::json frame{};
  };
  std::vector<Step> steps{};
  // Sent when a finalize message (with or without trailing silence) arrives.
  std::vector<nlohmann::json> onFinalize = {sonioxMarker("<fin>")};
  // Closes the connection without a close frame once this much audio arrived.
  std::optional<std::size_t> dropAfterAudioBytes{};
};

// Runs the script until the client goes away. Keep-alives are accepted and ignored.
boost::asio::awaitable<void> runSonioxScript(FakeWebSocket& ws, SonioxScript script);

// The audio (data frames) a connection received, joined.
std::string receivedAudio(const FakeWebSocket& ws);
// The text frames a connection received, in order.
std::vector<std::string> receivedTexts(const FakeWebSocket& ws);

}  // namespace parlix::fakes
