// What the desktop session offers audio tests: its virtual microphone fed through a FIFO,
// its sound server driven with pactl, and spoken test clips from espeak-ng.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Audio/SpeechFormatConverter.h"

namespace parlix::test {

inline std::filesystem::path sessionFolder() {
  const char* folder = std::getenv("PARLIX_DESKTOP_SESSION");
  if (folder == nullptr) throw std::runtime_error("not inside scripts/desktop-session");
  return folder;
}

// Runs a shell command in the session (pactl, espeak-ng); true when it succeeded.
inline bool shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Writes 16-bit samples into a FIFO source, all of them, on a thread of its own (a FIFO
// holds 64 KiB; the rest is taken as the sound server reads).
class FifoWriter {
 public:
  explicit FifoWriter(std::filesystem::path fifo) : fifo_(std::move(fifo)) {}
  ~FifoWriter() { join(); }
  void write(std::vector<int16_t> samples) {
    join();
    thread_ = std::thread([fifo = fifo_, samples = std::move(samples)] {
      const int fd = ::open(fifo.c_str(), O_WRONLY);
      if (fd < 0) return;
      const auto* bytes = reinterpret_cast<const char*>(samples.data());
      std::size_t done = 0;
      while (done < samples.size() * 2) {
        const ssize_t n = ::write(fd, bytes + done, samples.size() * 2 - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::filesystem::path fifo_;
  std::thread thread_;
};

inline std::filesystem::path microphoneFifo() { return std::getenv("PARLIX_DESKTOP_MIC_FIFO"); }

// `text` spoken by espeak-ng, as 16 kHz mono 16-bit samples.
inline std::vector<int16_t> spokenClip(const std::string& text) {
  const auto file = sessionFolder() / "clip.wav";
  if (!shell("espeak-ng -v en-us -w '" + file.string() + "' '" + text + "'"))
    throw std::runtime_error("espeak-ng failed");
  std::ifstream in(file, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  // espeak-ng writes a canonical header: 22 050 Hz, mono, 16-bit; data from byte 44.
  uint32_t rate = 0;
  std::memcpy(&rate, bytes.data() + 24, 4);
  platform::SpeechFormatConverter converter({platform::SampleType::int16, int(rate), 1});
  auto pcm = converter.convert(std::as_bytes(std::span(bytes).subspan(44)));
  const auto tail = converter.flush();
  pcm.insert(pcm.end(), tail.begin(), tail.end());
  std::vector<int16_t> samples(pcm.size() / 2);
  std::memcpy(samples.data(), pcm.data(), samples.size() * 2);
  return samples;
}

inline double rms(const int16_t* samples, std::size_t count) {
  double sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += double(samples[i]) * samples[i];
  return std::sqrt(sum / double(count));
}

// Where `clip` lies in `recording`: the offset of the largest normalised cross-correlation
// of the clip's loudest quarter second with the recording.
inline std::size_t alignment(const std::vector<int16_t>& recording, const std::vector<int16_t>& clip) {
  const std::size_t window = std::min<std::size_t>(4000, clip.size());
  std::size_t anchor = 0;
  double loudest = -1;
  for (std::size_t at = 0; at + window <= clip.size(); at += 400) {
    const double level = rms(clip.data() + at, window);
    if (level > loudest) {
      loudest = level;
      anchor = at;
    }
  }
  std::vector<double> squares(recording.size() + 1, 0.0);
  for (std::size_t i = 0; i < recording.size(); ++i) squares[i + 1] = squares[i] + double(recording[i]) * recording[i];
  std::size_t best = 0;
  double bestScore = -1e300;
  for (std::size_t offset = 0; offset + clip.size() <= recording.size(); ++offset) {
    const int16_t* r = recording.data() + offset + anchor;
    const int16_t* c = clip.data() + anchor;
    double dot = 0;
    for (std::size_t i = 0; i < window; ++i) dot += double(r[i]) * c[i];
    const double energy = squares[offset + anchor + window] - squares[offset + anchor];
    const double score = energy > 0 ? dot / std::sqrt(energy) : -1e300;
    if (score > bestScore) {
      bestScore = score;
      best = offset;
    }
  }
  return best;
}

}  // namespace parlix::test
