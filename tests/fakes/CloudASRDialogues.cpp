// CloudASRDialogues: reading the ElevenLabs client's audio chunks.
#include "tests/fakes/CloudASRDialogues.h"

#include <openssl/evp.h>

namespace parlix::fakes::elevenlabs {
namespace {

std::optional<std::vector<uint8_t>> decodeBase64(const std::string& text) {
  if (text.empty()) return std::vector<uint8_t>{};
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> out(text.size() / 4 * 3);
  const int written = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size()));
  if (written < 0) return std::nullopt;
  std::size_t size = static_cast<std::size_t>(written);
  // EVP_DecodeBlock counts the padding as zero bytes.
  if (text.ends_with("==")) {
    size -= 2;
  } else if (text.ends_with("=")) {
    size -= 1;
  }
  out.resize(size);
  return out;
}

}  // namespace

std::optional<AudioChunk> audioChunk(const FakeFrame& frame) {
  if (frameType(frame) != "input_audio_chunk") return std::nullopt;
  const auto json = frame.json();
  auto audio = decodeBase64(json.value("audio_base_64", ""));
  if (!audio) return std::nullopt;
  AudioChunk chunk;
  chunk.audio = std::move(*audio);
  chunk.commit = json.value("commit", false);
  chunk.sampleRate = json.value("sample_rate", int64_t{0});
  if (json.contains("previous_text") && json["previous_text"].is_string()) {
    chunk.previousText = json["previous_text"].get<std::string>();
  }
  return chunk;
}

boost::asio::awaitable<std::optional<AudioChunk>> receiveChunk(FakeWebSocket& ws) {
  for (;;) {
    auto frame = co_await ws.receive();
    if (!frame) co_return std::nullopt;
    if (auto chunk = audioChunk(*frame)) co_return chunk;
  }
}

}  // namespace parlix::fakes::elevenlabs
