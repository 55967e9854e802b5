// CloudTympan: the silence gate in front of Groq uploads and the spacing clean-up of
// Deepgram's Chinese transcripts.
#include <fmt/format.h>

#include <cmath>
#include <cstring>

#include "Parlix/Speech/CloudTympan.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Stream/PCM16FloatConverter.h"
#include "Shared/Text/RegexHelpers.h"

namespace parlix {
namespace {

uint16_t u16(std::span<const uint8_t> b, std::size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
uint32_t u32(std::span<const uint8_t> b, std::size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}
bool tagAt(std::span<const uint8_t> b, std::size_t at, const char* tag) {
  return std::memcmp(b.data() + at, tag, 4) == 0;
}

}  // namespace

bool CloudTympan::isLikelySilentWAV(std::span<const uint8_t> wav) {
  // Too short to read: passed on to the provider, which decides (the gate only ever saves
  // an upload it is sure of).
  if (wav.size() < 46) return false;
  if (!tagAt(wav, 0, "RIFF") || !tagAt(wav, 8, "WAVE") || !tagAt(wav, 12, "fmt ")) return false;
  const uint16_t channels = u16(wav, 22);
  const uint32_t sampleRate = u32(wav, 24);
  const uint16_t bits = u16(wav, 34);
  if (bits != 16 || channels == 0 || sampleRate == 0) return false;
  const double duration = static_cast<double>((wav.size() - 44) / (channels * 2u)) / sampleRate;
  if (duration < 0.3) {
    AppLogger::asr().notice(fmt::format("[Groq/VAD] Duration 门命中：{:.3f}s < 0.3s", duration));
    return true;
  }
  const std::vector<float> samples = PCM16FloatConverter::convert(wav.subspan(44));
  if (samples.empty()) return false;
  float sum = 0;
  for (const float sample : samples) sum += sample * sample;
  const float rms = std::sqrt(sum / static_cast<float>(samples.size()));
  const double level = 20 * std::log10(std::max(static_cast<double>(rms), 0.000001));
  if (level < -50) {
    AppLogger::asr().notice(
        fmt::format("[Groq/VAD] RMS 门命中：{:.1f}dB < -50.0dB (duration={:.2f}s)", level, duration));
    return true;
  }
  return false;
}

std::string CloudTympan::normalizeCJKSpacing(std::string_view text) {
  static const char* const kPatterns[] = {
      R"(([\p{Han}])[\p{Zs}\t\n\r]+([\p{Han}]))",
      R"(([\p{Han}])[\p{Zs}\t\n\r]+([，。！？、；：“”‘’（）【】《》]))",
      R"(([，。！？、；：“”‘’（）【】《》])[\p{Zs}\t\n\r]+([\p{Han}]))",
      R"(([0-9])[\p{Zs}\t\n\r]+([0-9]))",
  };
  static const std::vector<std::optional<RegularExpression>> expressions = [] {
    std::vector<std::optional<RegularExpression>> out;
    for (const char* pattern : kPatterns) out.push_back(RegularExpression::make(pattern));
    return out;
  }();
  std::string previous;
  std::string current(text);
  // Matches do not overlap, so "我 们 好" needs a second pass; ten passes at most.
  for (int pass = 0; current != previous && pass < 10; ++pass) {
    previous = current;
    for (const auto& expression : expressions) current = RegexHelpers::replacingMatches(expression, current, "$1$2");
  }
  return current;
}

}  // namespace parlix
