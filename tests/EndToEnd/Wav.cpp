// WAV writing and reading, and cutting audio into chunks.
#include "tests/EndToEnd/Wav.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>

namespace parlix::test {
namespace {

void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
std::uint32_t get32(const std::string& in, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(in.at(at + i));
  return v;
}
std::uint16_t get16(const std::string& in, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(in.at(at)) | (static_cast<std::uint8_t>(in.at(at + 1)) << 8));
}

}  // namespace

std::vector<std::int16_t> testSignal(double seconds, int sampleRate) {
  std::mt19937 noise(42);
  std::uniform_int_distribution<int> jitter(-800, 800);
  std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * sampleRate));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double tone = 6000.0 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / sampleRate);
    samples[i] = static_cast<std::int16_t>(tone + jitter(noise));
  }
  return samples;
}

void writeWav(const std::filesystem::path& file, const std::vector<std::int16_t>& samples, int sampleRate) {
  const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::string out = "RIFF";
  put32(out, 36 + dataBytes);
  out += "WAVEfmt ";
  put32(out, 16);
  put16(out, 1);  // PCM
  put16(out, 1);  // one channel
  put32(out, static_cast<std::uint32_t>(sampleRate));
  put32(out, static_cast<std::uint32_t>(sampleRate * 2));
  put16(out, 2);
  put16(out, 16);
  out += "data";
  put32(out, dataBytes);
  for (std::int16_t s : samples) put16(out, static_cast<std::uint16_t>(s));
  std::ofstream(file, std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
}

WavAudio readWav(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 8, "WAVEfmt ") != 0 ||
      get16(bytes, 20) != 1 || get16(bytes, 22) != 1 || get16(bytes, 34) != 16 || bytes.compare(36, 4, "data") != 0) {
    throw std::runtime_error("not a 16-bit mono PCM WAV: " + file.string());
  }
  const std::uint32_t size = get32(bytes, 40);
  if (44 + static_cast<std::size_t>(size) > bytes.size()) throw std::runtime_error("truncated WAV: " + file.string());
  WavAudio audio;
  audio.sampleRate = static_cast<int>(get32(bytes, 24));
  audio.pcm.assign(bytes.begin() + 44, bytes.begin() + 44 + size);
  return audio;
}

std::vector<std::vector<std::uint8_t>> chunksOf(const WavAudio& audio, int milliseconds) {
  const std::size_t step = static_cast<std::size_t>(audio.sampleRate) * 2 * milliseconds / 1000;
  std::vector<std::vector<std::uint8_t>> chunks;
  for (std::size_t at = 0; at < audio.pcm.size(); at += step) {
    chunks.emplace_back(audio.pcm.begin() + at, audio.pcm.begin() + std::min(audio.pcm.size(), at + step));
  }
  return chunks;
}

}  // namespace parlix::test
