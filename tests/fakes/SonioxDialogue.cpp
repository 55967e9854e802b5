// The fake Soniox realtime service.
#include "tests/fakes/SonioxDialogue.h"

namespace parlix::fakes {

nlohmann::json sonioxFrame(const std::vector<SonioxFakeToken>& tokens, std::optional<int64_t> finalAudioProcMs) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& token : tokens) {
    nlohmann::json item = {{"text", token.text}, {"is_final", token.isFinal}, {"confidence", 0.9}};
    if (token.startMs) item["start_ms"] = *token.startMs;
    if (token.endMs) item["end_ms"] = *token.endMs;
    if (token.speaker) item["speaker"] = *token.speaker;
    list.push_back(std::move(item));
  }
  nlohmann::json frame = {{"tokens", std::move(list)}};
  if (finalAudioProcMs) {
    frame["final_audio_proc_ms"] = *finalAudioProcMs;
    frame["total_audio_proc_ms"] = *finalAudioProcMs;
  }
  return frame;
}

nlohmann::json sonioxMarker(const std::string& marker) {
  return {{"tokens", nlohmann::json::array({{{"text", marker}, {"is_final", true}}})}};
}

boost::asio::awaitable<void> runSonioxScript(FakeWebSocket& ws, SonioxScript script) {
  const auto config = co_await ws.receive(FakeWebSocket::textOnly);
  if (!config) co_return;
  std::size_t audio = 0;
  std::size_t nextStep = 0;
  for (;;) {
    auto frame = co_await ws.receive();
    if (!frame) break;
    if (!frame->isText()) {
      audio += frame->payload.size();
      if (script.dropAfterAudioBytes && audio >= *script.dropAfterAudioBytes) {
        ws.drop();
        break;
      }
      while (nextStep < script.steps.size() && audio >= script.steps[nextStep].afterAudioBytes) {
        co_await ws.sendJson(script.steps[nextStep++].frame);
      }
      continue;
    }
    const auto message = nlohmann::json::parse(frame->payload, nullptr, false);
    if (message.is_object() && message.value("type", "") == "finalize") {
      for (const auto& reply : script.onFinalize) co_await ws.sendJson(reply);
    }
  }
}

std::string receivedAudio(const FakeWebSocket& ws) {
  std::string audio;
  for (const auto& frame : ws.received()) {
    if (!frame.isText()) audio += frame.payload;
  }
  return audio;
}

std::vector<std::string> receivedTexts(const FakeWebSocket& ws) {
  std::vector<std::string> texts;
  for (const auto& frame : ws.received()) {
    if (frame.isText()) texts.push_back(frame.payload);
  }
  return texts;
}

}  // namespace parlix::fakes
