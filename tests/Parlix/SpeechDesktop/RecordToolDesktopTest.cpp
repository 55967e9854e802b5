// parlix-record as a user runs it: the default microphone into a WAV file.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "Parlix/Speech/AudioRecorder.h"
#include "tests/Parlix/SpeechDesktop/DesktopAudio.h"

namespace parlix {
namespace {

std::filesystem::path tool() { return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "parlix-record"; }

std::vector<int16_t> wavSamples(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  if (bytes.size() < 44) return {};
  std::vector<int16_t> samples((bytes.size() - 44) / 2);
  std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
  return samples;
}

// Runs the tool for `seconds` with the clip fed once it records; returns its last line.
std::string record(const std::filesystem::path& out, double seconds, const std::vector<int16_t>& clip) {
  FILE* child = ::popen(
      ("'" + tool().string() + "' --seconds " + std::to_string(seconds) + " --out '" + out.string() + "'").c_str(),
      "r");
  if (child == nullptr) return "no child";
  char line[256] = {};
  // The first line says the capture runs; only then does the microphone get the clip.
  if (std::fgets(line, sizeof line, child) == nullptr || !std::string(line).starts_with("recording ")) {
    ::pclose(child);
    return std::string("unexpected first line: ") + line;
  }
  std::vector<int16_t> fed(1600, 0);
  fed.insert(fed.end(), clip.begin(), clip.end());
  fed.resize(fed.size() + 16000, 0);  // more than asked: the tool stops at its length
  test::FifoWriter microphone(test::microphoneFifo());
  microphone.write(fed);
  std::string last;
  while (std::fgets(line, sizeof line, child) != nullptr) last = line;
  const int status = ::pclose(child);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "failed: " + last;
  return last;
}

TEST(RecordToolDesktopTest, AnM4ARecordingReadsBackAtItsCapturedLength) {
  const auto clip = test::spokenClip("stored as compressed audio");
  const auto out = test::sessionFolder() / "recording.m4a";
  const std::string last = record(out, double(clip.size() + 3200) / 16000, clip);
  ASSERT_TRUE(last.starts_with("wrote ")) << last;
  const auto open = last.find('(');
  ASSERT_NE(open, std::string::npos);
  const long frames = std::stol(last.substr(open + 1));
  std::ifstream in(out, std::ios::binary);
  const std::vector<uint8_t> m4a((std::istreambuf_iterator<char>(in)), {});
  const auto wav = AudioRecorder::transcodeToWAV(m4a);
  ASSERT_TRUE(wav);
  EXPECT_NEAR(double(wav->size() - 44) / 2, double(frames), 1.0);
  std::vector<int16_t> samples((wav->size() - 44) / 2);
  std::memcpy(samples.data(), wav->data() + 44, samples.size() * 2);
  const std::size_t at = test::alignment(samples, clip);
  EXPECT_LT(
      std::abs(20 * std::log10(test::rms(samples.data() + at, clip.size()) / test::rms(clip.data(), clip.size()))),
      1.0);
}

TEST(RecordToolDesktopTest, RecordsTheDefaultMicrophoneIntoAWavFile) {
  const auto clip = test::spokenClip("one two three four");
  const auto out = test::sessionFolder() / "recording.wav";
  const std::string last = record(out, double(clip.size() + 3200) / 16000, clip);
  ASSERT_TRUE(last.starts_with("wrote ")) << last;
  EXPECT_EQ(std::filesystem::status(out).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const auto recorded = wavSamples(out);
  ASSERT_GE(recorded.size(), clip.size() + 3200);
  const std::size_t at = test::alignment(recorded, clip);
  std::size_t differing = 0;
  for (std::size_t i = 0; i < clip.size(); ++i) differing += recorded[at + i] != clip[i];
  EXPECT_EQ(differing, 0u);
}

}  // namespace
}  // namespace parlix
