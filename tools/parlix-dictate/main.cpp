// parlix-dictate: dictates a recorded WAV file through the real services, as the app will:
// the orchestrator (started on demand) forwards the audio to the speech service, whose
// on-device recogniser returns live partial text and the final text.
//
//   parlix-dictate [file.wav]   (16 kHz, 16-bit, mono; default: a sentence from Debian's
//                                pocketsphinx-testdata)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Shared/Protocols/OrchestratorProtocol.h"
#include "Shared/Protocols/ServiceNames.h"

namespace parlix {
namespace {

constexpr const char* kDefaultRecording =
    "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0930.wav";
constexpr int kSampleRate = 16000;
constexpr std::size_t kChunkBytes = kSampleRate / 10 * 2;  // 100 ms

uint32_t readU32(const std::vector<uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// The PCM samples of a canonical 16 kHz, 16-bit, mono WAV file; nullopt with a message otherwise.
std::optional<std::vector<uint8_t>> readPcm(const std::filesystem::path& file, std::string& problem) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) || std::memcmp(bytes.data() + 8, "WAVE", 4)) {
    problem = "not a WAV file";
    return std::nullopt;
  }
  bool formatOk = false;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const uint32_t size = readU32(bytes, at + 4);
    const std::size_t body = at + 8;
    if (body + size > bytes.size()) break;
    if (!std::memcmp(bytes.data() + at, "fmt ", 4) && size >= 16) {
      const int format = bytes[body] | (bytes[body + 1] << 8), channels = bytes[body + 2] | (bytes[body + 3] << 8);
      const int bits = bytes[body + 14] | (bytes[body + 15] << 8);
      formatOk = format == 1 && channels == 1 && bits == 16 && readU32(bytes, body + 4) == kSampleRate;
    } else if (!std::memcmp(bytes.data() + at, "data", 4)) {
      if (!formatOk) break;
      return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(body),
                                  bytes.begin() + static_cast<std::ptrdiff_t>(body + size));
    }
    at = body + size + (size & 1);
  }
  problem = "needs 16 kHz, 16-bit, mono PCM";
  return std::nullopt;
}

template <class... T, class F>
std::pair<std::tuple<T...>, std::optional<ErrorObject>> call(F send) {
  std::promise<std::pair<std::tuple<T...>, std::optional<ErrorObject>>> promise;
  auto future = promise.get_future();
  send(Reply<T...>([&promise](T... values, std::optional<ErrorObject> error) {
    promise.set_value({std::make_tuple(std::move(values)...), std::move(error)});
  }));
  if (future.wait_for(std::chrono::seconds(15)) != std::future_status::ready) {
    return {{}, SharedError::xpcTimeout().nsError()};
  }
  return future.get();
}

// Prints partials in place and collects the final segments.
struct Transcript {
  std::string finals;
  void show(const std::optional<Data>& reply) {
    if (!reply) return;
    for (const auto& result : nlohmann::json::parse(textOf(*reply))) {
      const auto text = result.at("text").get<std::string>();
      if (result.value("is_partial", false)) {
        std::printf("\r\033[K… %s", text.c_str());
      } else if (!text.empty()) {
        std::printf("\r\033[K✔ %s\n", text.c_str());
        finals += (finals.empty() ? "" : " ") + text;
      }
      std::fflush(stdout);
    }
  }
};

int run(const std::filesystem::path& file) {
  std::string problem;
  const auto pcm = readPcm(file, problem);
  if (!pcm) {
    std::fprintf(stderr, "parlix-dictate: %s: %s\n", file.c_str(), problem.c_str());
    return 2;
  }
  std::printf("Dictating %s (%.1f s) through %s and %s, on-device recognition\n", file.filename().c_str(),
              static_cast<double>(pcm->size()) / (2.0 * kSampleRate), std::string(kNexiloName).c_str(),
              std::string(kTympanName).c_str());

  OrchestratorProxy nexilo(connectToService(kNexiloName));
  const std::string streamId = "parlix-dictate-" + std::to_string(::getpid());
  const nlohmann::json request{{"stream_id", streamId},
                               {"sample_rate", kSampleRate},
                               {"language", "en-US"},
                               {"selected_engines", {"apple_speech"}},
                               {"engine_configs", {{"apple_speech", {{"apiKey", ""}, {"language", "en-US"}}}}}};
  if (auto [_, error] = call<>([&](Reply<> r) { nexilo.startStream(dataFrom(request.dump()), std::move(r)); }); error) {
    std::fprintf(stderr, "parlix-dictate: could not start: %s\n", error->localizedDescription.c_str());
    return 1;
  }

  Transcript transcript;
  for (std::size_t at = 0; at < pcm->size(); at += kChunkBytes) {
    const bool last = at + kChunkBytes >= pcm->size();
    const std::vector<uint8_t> chunk(pcm->begin() + static_cast<std::ptrdiff_t>(at),
                                     pcm->begin() + static_cast<std::ptrdiff_t>(std::min(pcm->size(), at + kChunkBytes)));
    auto [values, error] = call<std::optional<Data>>([&](Reply<std::optional<Data>> r) {
      nexilo.pushAudioRaw(streamId, chunk, last, last ? 3000 : -1, std::move(r));
    });
    if (error) {
      std::fprintf(stderr, "\nparlix-dictate: %s\n", error->localizedDescription.c_str());
      return 1;
    }
    transcript.show(std::get<0>(values));
    if (!last) std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the speed of speech
  }
  call<>([&](Reply<> r) { nexilo.stopStream(streamId, std::move(r)); });
  nexilo.connection()->invalidate();
  std::printf("\r\033[KFinal text: %s\n", transcript.finals.empty() ? "(nothing recognised)" : transcript.finals.c_str());
  return 0;
}

}  // namespace
}  // namespace parlix

int main(int argc, char** argv) {
  const std::filesystem::path file = argc > 1 ? argv[1] : parlix::kDefaultRecording;
  if (argc < 2 && !std::filesystem::exists(file)) {
    std::fprintf(stderr, "parlix-dictate: give a 16 kHz mono WAV file (pocketsphinx-testdata is not installed)\n");
    return 2;
  }
  return parlix::run(file);
}
