// Word error rate and repeatability of the on-device recogniser on Debian's
// pocketsphinx-testdata recordings (with their reference transcripts): each file decoded
// cold (a fresh process, a newly loaded decoder) and warm (five rounds over all files in
// one process, decoders reused between streams, in 100 ms buffers as the service feeds
// them), plus a minute of digital silence and a minute of faint noise, which should give
// no words and leave the next runs as they were.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/EditDistance.h"
#include "Platform/Audio/AudioFileDecoder.h"
#include "Platform/Speech/SpeechRecognizer.h"

namespace {

using namespace parlix;
namespace fs = std::filesystem;

const fs::path kData = "/usr/share/pocketsphinx/test/data";
constexpr int kWarmRounds = 5;

struct Recording {
  std::string id;
  fs::path file;
  std::vector<std::string> reference;
};

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '\'') {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!word.empty()) {
      out.push_back(word);
      word.clear();
    }
  }
  if (!word.empty()) out.push_back(word);
  return out;
}

// Lines "<s> words </s> (id)" of a transcription file, recordings at folder/id.wav.
std::vector<Recording> recordings(const fs::path& transcription, const fs::path& folder) {
  std::vector<Recording> out;
  std::ifstream in(transcription);
  const std::regex line(R"(^\s*(?:<s>)?\s*(.*?)\s*(?:</s>)?\s*\(([^)]+)\)\s*$)");
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    if (!std::regex_match(text, m, line)) continue;
    out.push_back({m[2], folder / (std::string(m[2]) + ".wav"), words(m[1])});
  }
  return out;
}

std::string decode(const platform::SpeechRecognizer& recognizer, const std::vector<int16_t>& samples) {
  auto request = std::make_shared<platform::SpeechAudioBufferRecognitionRequest>();
  auto finalText = std::make_shared<std::promise<std::string>>();
  auto done = finalText->get_future();
  auto task = recognizer.recognitionTask(request, [finalText](const auto& result, const auto& error) {
    if (error) finalText->set_value(std::string("error: ") + error->what());
    if (result && result->isFinal) finalText->set_value(result->bestTranscription.formattedString);
  });
  for (std::size_t at = 0; at < samples.size(); at += 1600) {
    const std::size_t n = std::min<std::size_t>(1600, samples.size() - at);
    platform::PcmBuffer buffer(*platform::PcmFormat::make(16000, 1), static_cast<uint32_t>(n));
    std::copy_n(samples.data() + at, n, buffer.int16ChannelData(0));
    buffer.setFrameLength(static_cast<uint32_t>(n));
    request->append(buffer);
  }
  request->endAudio();
  return done.get();
}

// The words of a final text; "error: No speech detected" and other failures have none.
std::vector<std::string> resultWords(const std::string& text) {
  return text.rfind("error:", 0) == 0 ? std::vector<std::string>{} : words(text);
}

std::vector<int16_t> load(const fs::path& file) { return platform::AudioFileDecoder::decodeFile(file).samples; }

// Decodes one file in a child process: the decoder there is loaded for it alone.
std::string decodeCold(const fs::path& self, const fs::path& file) {
  int pipe[2];
  if (::pipe(pipe) != 0) return "error: pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe[1], STDOUT_FILENO);
    ::close(pipe[0]);
    ::execl(self.c_str(), self.c_str(), "--cold", file.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return text;
}

double wer(std::size_t errors, std::size_t referenceWords) {
  return referenceWords ? static_cast<double>(errors) / static_cast<double>(referenceWords) : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
  auto recognizer = platform::SpeechRecognizer::make("en-US");
  if (!recognizer || !recognizer->isAvailable()) {
    std::fprintf(stderr, "the en-US speech model is not installed (package pocketsphinx-en-us)\n");
    return 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "--cold") == 0) {
    std::fputs(decode(*recognizer, load(argv[2])).c_str(), stdout);
    return 0;
  }
  auto all = recordings(kData / "librivox" / "transcription", kData / "librivox");
  const auto cards = recordings(kData / "cards" / "cards.transcription", kData / "cards");
  for (auto r : cards) {
    r.id = "cards-" + r.id;
    all.push_back(std::move(r));
  }
  if (all.empty()) {
    std::fprintf(stderr, "no recordings found (package pocketsphinx-testdata)\n");
    return 1;
  }
  const fs::path self = fs::read_symlink("/proc/self/exe");

  std::size_t referenceWords = 0, coldErrors = 0;
  std::map<std::string, std::vector<int16_t>> audio;
  for (const auto& r : all) {
    audio[r.id] = load(r.file);
    referenceWords += r.reference.size();
    const std::string text = decodeCold(self, r.file);
    coldErrors += bench::editDistance(resultWords(text), r.reference);
    std::printf("cold  %-42s %s\n", r.id.c_str(), text.c_str());
  }

  // Warm: one process, rounds over every file; a minute of zeros and of faint noise in
  // the middle of them, as a muted or quiet microphone would send.
  std::map<std::string, std::set<std::string>> texts;
  std::size_t warmErrors = 0;
  std::vector<int16_t> zeros(60 * 16000, 0);
  std::vector<int16_t> noise(60 * 16000);
  std::mt19937 random(7);
  std::normal_distribution<double> gaussian(0.0, 30.0);  // about -60 dBFS
  for (auto& s : noise) s = static_cast<int16_t>(std::clamp(gaussian(random), -32768.0, 32767.0));
  std::size_t silenceWords = 0, noiseWords = 0;
  for (int round = 0; round < kWarmRounds; ++round) {
    for (const auto& r : all) {
      const std::string text = decode(*recognizer, audio[r.id]);
      texts[r.id].insert(text);
      warmErrors += bench::editDistance(resultWords(text), r.reference);
      if (round == 0) std::printf("warm  %-42s %s\n", r.id.c_str(), text.c_str());
    }
    if (round == 1) {
      const std::string z = decode(*recognizer, zeros);
      const std::string n = decode(*recognizer, noise);
      silenceWords = resultWords(z).size();
      noiseWords = resultWords(n).size();
      std::printf("zeros 60 s: \"%s\"\nnoise 60 s: \"%s\"\n", z.c_str(), n.c_str());
    }
  }
  std::size_t mostTexts = 0;
  for (const auto& [id, set] : texts) mostTexts = std::max(mostTexts, set.size());
  for (const auto& [id, set] : texts) {
    if (set.size() > 1) std::printf("varies: %s gave %zu different texts\n", id.c_str(), set.size());
  }

  std::printf("recordings: %zu (%zu reference words); warm runs: %d rounds\n", all.size(), referenceWords, kWarmRounds);
  std::printf("wer_cold: %.3f\n", wer(coldErrors, referenceWords));
  std::printf("wer_warm: %.3f\n", wer(warmErrors, referenceWords * static_cast<std::size_t>(kWarmRounds)));
  std::printf("most_texts_per_file_warm: %zu\n", mostTexts);
  std::printf("words_from_60s_zeros: %zu\n", silenceWords);
  std::printf("words_from_60s_faint_noise: %zu\n", noiseWords);
  return 0;
}
