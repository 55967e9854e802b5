// parlix-dictate: dictates a recorded audio file through the real services, as the app
// will: the orchestrator (started on demand) forwards the audio, at the speed it was
// spoken, to the speech service, whose on-device recogniser returns live partial text and
// the final text.
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Audio/AudioFileDecoder.h"
#include "Shared/Protocols/OrchestratorProtocol.h"
#include "Shared/Protocols/ServiceNames.h"

namespace parlix {
namespace {

constexpr const char* kDefaultRecording =
    "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0930.wav";
constexpr int kSampleRate = 16000;
constexpr std::size_t kChunkSamples = kSampleRate / 10;  // 100 ms
constexpr auto kReplyTimeout = std::chrono::seconds(30);

// Exit statuses, as --help lists them.
constexpr int kExitRecognised = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitIncomplete = 3;

const char* kUsage =
    "Usage: parlix-dictate [FILE]\n"
    "Dictates a recorded audio file through the Parlix services, at the speed it was spoken,\n"
    "with on-device recognition: live text while it plays, then the final text.\n"
    "\n"
    "FILE is any common audio file (WAV, FLAC, MP3, Ogg, M4A/AAC, ...; any rate, any number\n"
    "of channels). Without FILE, a sentence from Debian's pocketsphinx-testdata is used.\n"
    "\n"
    "Options:\n"
    "  -h, --help   show this text and exit\n"
    "\n"
    "Exit status: 0 recognised, 1 failed, 2 bad arguments or unreadable file,\n"
    "3 recognised but part of the audio was lost when a service restarted.\n";

template <class... T, class F>
std::pair<std::tuple<T...>, std::optional<ErrorObject>> call(F send) {
  auto promise = std::make_shared<std::promise<std::pair<std::tuple<T...>, std::optional<ErrorObject>>>>();
  auto future = promise->get_future();
  send(Reply<T...>([promise](T... values, std::optional<ErrorObject> error) {
    promise->set_value({std::make_tuple(std::move(values)...), std::move(error)});
  }));
  if (future.wait_for(kReplyTimeout) != std::future_status::ready) return {{}, SharedError::xpcTimeout().nsError()};
  return future.get();
}

// Columns a UTF-8 text takes on a terminal (wide characters two, combining marks none).
std::size_t displayWidth(std::string_view text) {
  std::mbstate_t state{};
  std::size_t width = 0;
  for (std::size_t at = 0; at < text.size();) {
    wchar_t c = 0;
    const std::size_t n = std::mbrtowc(&c, text.data() + at, text.size() - at, &state);
    if (n == 0 || n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
      state = {};
      ++at;
      ++width;
      continue;
    }
    const int w = ::wcwidth(c);
    width += w > 0 ? static_cast<std::size_t>(w) : 0;
    at += n;
  }
  return width;
}

// The end of `text` that fits in `columns`, whole UTF-8 characters only, marked "…" when cut.
std::string tailFitting(const std::string& text, std::size_t columns) {
  if (displayWidth(text) <= columns) return text;
  std::size_t at = 0;
  while (at < text.size() && displayWidth(std::string_view(text).substr(at)) + 1 > columns) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return "…" + text.substr(at);
}

// Shows the live text and collects the final text. On a terminal the live text stays on
// one line that is redrawn in place (its end, when it is wider than the window);
// elsewhere each new live text is a plain line of its own.
class Display {
 public:
  Display() : terminal_(::isatty(STDOUT_FILENO) == 1) {}

  void show(const std::optional<Data>& reply) {
    if (!reply) return;
    const auto results = nlohmann::json::parse(textOf(*reply), nullptr, false);
    if (!results.is_array()) return;
    for (const auto& result : results) {
      if (!result.is_object()) continue;
      const auto text = result.value("text", std::string());
      if (const auto metadata = result.find("metadata"); metadata != result.end() && metadata->is_object()) {
        const auto lost = metadata->find(std::string(kAudioLostMetadataKey));
        if (lost != metadata->end() && lost->is_string()) lostMs_ = std::atoll(lost->get<std::string>().c_str());
      }
      if (result.value("is_partial", false)) {
        live(text);
      } else if (!text.empty()) {
        finalText_ = text;
      }
    }
  }

  // Clears the live line before other output.
  void clear() {
    if (terminal_ && !shown_.empty()) std::printf("\r\033[K");
    shown_.clear();
    std::fflush(stdout);
  }

  const std::string& finalText() const { return finalText_; }
  std::int64_t lostMs() const { return lostMs_; }

 private:
  void live(const std::string& text) {
    if (text.empty() || text == shown_) return;
    shown_ = text;
    if (terminal_) {
      std::printf("\r\033[K… %s", tailFitting(text, columns() - 3).c_str());
    } else {
      std::printf("… %s\n", text.c_str());
    }
    std::fflush(stdout);
  }

  static std::size_t columns() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 10) return size.ws_col;
    return 80;
  }

  const bool terminal_;
  std::string shown_;
  std::string finalText_;
  std::int64_t lostMs_ = 0;
};

std::vector<std::uint8_t> pcmBytes(const std::vector<std::int16_t>& samples, std::size_t at, std::size_t count) {
  std::vector<std::uint8_t> bytes(count * 2);
  std::memcpy(bytes.data(), samples.data() + at, bytes.size());
  return bytes;
}

int run(const std::filesystem::path& file) {
  platform::DecodedAudio audio;
  try {
    audio = platform::AudioFileDecoder::decodeFile(file);
  } catch (const platform::AudioFileError& e) {
    std::fprintf(stderr, "parlix-dictate: %s\n", e.what());
    return kExitUsage;
  }
  if (audio.samples.empty()) {
    std::fprintf(stderr, "parlix-dictate: %s: the recording is empty\n", file.c_str());
    return kExitUsage;
  }
  std::printf("Dictating %s (%.1f s) through %s and %s, on-device recognition\n", file.filename().c_str(),
              audio.seconds(), std::string(kNexiloName).c_str(), std::string(kTympanName).c_str());
  std::fflush(stdout);

  OrchestratorProxy nexilo(connectToService(kNexiloName));
  // The orchestrator going away ends its stream: say so rather than "stream not found".
  std::atomic<bool> restarted{false};
  nexilo.connection()->setInterruptionHandler([&restarted] { restarted = true; });
  const std::string streamId = "parlix-dictate-" + std::to_string(::getpid());
  const nlohmann::json request{{"stream_id", streamId},
                               {"sample_rate", kSampleRate},
                               {"language", "en-US"},
                               {"selected_engines", {"apple_speech"}},
                               {"engine_configs", {{"apple_speech", {{"apiKey", ""}, {"language", "en-US"}}}}}};
  if (auto [_, error] = call<>([&](Reply<> r) { nexilo.startStream(dataFrom(request.dump()), std::move(r)); }); error) {
    std::fprintf(stderr, "parlix-dictate: could not start: %s\n", error->localizedDescription.c_str());
    return kExitFailed;
  }

  Display display;
  const auto& samples = audio.samples;
  const auto started = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < samples.size(); at += kChunkSamples) {
    const std::size_t count = std::min(kChunkSamples, samples.size() - at);
    const bool last = at + count >= samples.size();
    auto [values, error] = call<std::optional<Data>>([&](Reply<std::optional<Data>> r) {
      nexilo.pushAudioRaw(streamId, pcmBytes(samples, at, count), last, last ? 3000 : -1, std::move(r));
    });
    if (error) {
      display.clear();
      const double atSeconds = static_cast<double>(at) / kSampleRate;
      if (restarted) {
        std::fprintf(stderr,
                     "parlix-dictate: the orchestrator service restarted at %.1f s and lost the dictation (%s)\n",
                     atSeconds, error->localizedDescription.c_str());
      } else {
        std::fprintf(stderr, "parlix-dictate: failed at %.1f s: %s\n", atSeconds, error->localizedDescription.c_str());
      }
      nexilo.connection()->invalidate();
      return kExitFailed;
    }
    display.show(std::get<0>(values));
    // The speed of speech: each chunk leaves when its audio would have been spoken.
    if (!last) std::this_thread::sleep_until(started + std::chrono::milliseconds((at + count) * 1000 / kSampleRate));
  }
  call<>([&](Reply<> r) { nexilo.stopStream(streamId, std::move(r)); });
  nexilo.connection()->invalidate();
  display.clear();
  const std::string& text = display.finalText();
  std::printf("Final text: %s\n", text.empty() ? "(nothing recognised)" : text.c_str());
  if (display.lostMs() > 0) {
    std::fprintf(stderr, "parlix-dictate: a service restarted and the first %.1f s of the audio are missing\n",
                 static_cast<double>(display.lostMs()) / 1000.0);
    return kExitIncomplete;
  }
  return kExitRecognised;
}

}  // namespace
}  // namespace parlix

int main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "");
  std::vector<std::string_view> files;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(parlix::kUsage, stdout);
      return parlix::kExitRecognised;
    }
    if (arg == "--") {
      for (++i; i < argc; ++i) files.emplace_back(argv[i]);
      break;
    }
    if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "parlix-dictate: unknown option %s\n%s", argv[i], parlix::kUsage);
      return parlix::kExitUsage;
    }
    files.push_back(arg);
  }
  if (files.size() > 1) {
    std::fprintf(stderr, "parlix-dictate: give one file at a time\n%s", parlix::kUsage);
    return parlix::kExitUsage;
  }
  if (files.empty() && !std::filesystem::exists(parlix::kDefaultRecording)) {
    std::fprintf(stderr, "parlix-dictate: give an audio file (pocketsphinx-testdata, the default, is not installed)\n");
    return parlix::kExitUsage;
  }
  return parlix::run(files.empty() ? std::filesystem::path(parlix::kDefaultRecording) : std::filesystem::path(files[0]));
}
