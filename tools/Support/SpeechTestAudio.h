// Real speech for the recognition tests and benchmarks: the recordings of Debian's
// PocketSphinx test data, and English speech synthesised on the spot.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Speech/PcmBuffer.h"

extern char** environ;

namespace parlix::test {

inline std::filesystem::path pocketSphinxTestData() { return "/usr/share/pocketsphinx/test/data"; }

// A grammar of short spoken commands, for decoding that must give exact words.
inline constexpr const char* kCommandGrammar = R"(#JSGF V1.0;
grammar commands;
public <command> = go <direction> <number> meters | open the <window> window | hello world;
<direction> = forward | backward;
<window> = settings | history;
<number> = one | two | three | four | five | six | seven | eight | nine | ten;
)";

inline std::vector<char> readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), {}};
}

inline std::vector<int16_t> samplesFromBytes(const char* data, size_t size) {
  std::vector<int16_t> samples(size / 2);
  std::memcpy(samples.data(), data, samples.size() * 2);
  return samples;
}

// Headerless 16 kHz mono 16-bit audio.
inline std::vector<int16_t> readRawSamples(const std::filesystem::path& path) {
  const auto bytes = readBytes(path);
  return samplesFromBytes(bytes.data(), bytes.size());
}

// The samples of a 16-bit PCM WAV file (the test data's are 16 kHz mono).
inline std::vector<int16_t> readWavSamples(const std::filesystem::path& path) {
  const auto bytes = readBytes(path);
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
      return samplesFromBytes(bytes.data() + at + 8, std::min<size_t>(size, bytes.size() - at - 8));
    }
    at += 8 + size + (size & 1);
  }
  throw std::runtime_error("no data chunk in " + path.string());
}

inline void runTool(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start " + args[0]);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(args[0] + " failed");
}

// English speech for `text`, as 16 kHz mono samples, with silence before and after.
inline std::vector<int16_t> synthesizeSpeech(const std::string& text, double leadSeconds = 0.3,
                                             double tailSeconds = 0.3, int wordsPerMinute = 150) {
  const auto folder = std::filesystem::temp_directory_path() /
                      ("speech-" + std::to_string(::getpid()) + "-" + std::to_string(std::hash<std::string>{}(text)));
  std::filesystem::create_directories(folder);
  const auto wav = (folder / "voice.wav").string();
  const auto raw = (folder / "voice.raw").string();
  runTool({"espeak-ng", "-v", "en-us", "-s", std::to_string(wordsPerMinute), "-w", wav, text});
  runTool({"sox", wav, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", raw, "pad",
           std::to_string(leadSeconds), std::to_string(tailSeconds)});
  auto samples = readRawSamples(raw);
  std::filesystem::remove_all(folder);
  return samples;
}

inline platform::PcmBuffer monoBuffer(std::span<const int16_t> samples, double sampleRate = 16000) {
  platform::PcmBuffer buffer(*platform::PcmFormat::make(sampleRate, 1), static_cast<uint32_t>(samples.size()));
  std::copy(samples.begin(), samples.end(), buffer.int16ChannelData(0));
  buffer.setFrameLength(static_cast<uint32_t>(samples.size()));
  return buffer;
}

// Consecutive pieces of `samples`, `size` long (the last may be shorter): 1600 is 100 ms.
inline std::vector<std::span<const int16_t>> chunks(const std::vector<int16_t>& samples, size_t size = 1600) {
  std::vector<std::span<const int16_t>> out;
  for (size_t at = 0; at < samples.size(); at += size) {
    out.emplace_back(samples.data() + at, std::min(size, samples.size() - at));
  }
  return out;
}

inline std::vector<int16_t> silence(double seconds) { return std::vector<int16_t>(static_cast<size_t>(seconds * 16000)); }

// Word error rate of `hypothesis` against `reference`, both lower-case words.
inline double wordErrorRate(const std::string& reference, const std::string& hypothesis) {
  auto split = [](const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
      if (c == ' ') {
        if (!word.empty()) words.push_back(std::move(word));
        word.clear();
      } else if (c != '.') {
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
    }
    if (!word.empty()) words.push_back(word);
    return words;
  };
  const auto ref = split(reference);
  const auto hyp = split(hypothesis);
  std::vector<size_t> row(hyp.size() + 1);
  for (size_t j = 0; j <= hyp.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= ref.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= hyp.size(); ++j) {
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (ref[i - 1] == hyp[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return ref.empty() ? 0.0 : static_cast<double>(row[hyp.size()]) / static_cast<double>(ref.size());
}

}  // namespace parlix::test
