// parlix-record as a user runs it: the default microphone into a WAV file.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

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

TEST(RecordToolDesktopTest, RecordsTheDefaultMicrophoneIntoAWavFile) {
  const auto clip = test::spokenClip("one two three four");
  const auto out = test::sessionFolder() / "recording.wav";
  const double seconds = double(clip.size() + 3200) / 16000;
  FILE* child = ::popen(("'" + tool().string() + "' --seconds " + std::to_string(seconds) + " --out '" + out.string() + "'").c_str(), "r");
  ASSERT_NE(child, nullptr);
  char line[256] = {};
  // The first line says the capture runs; only then does the microphone get the clip.
  ASSERT_NE(std::fgets(line, sizeof line, child), nullptr);
  EXPECT_TRUE(std::string(line).starts_with("recording ")) << line;
  std::vector<int16_t> fed(1600, 0);
  fed.insert(fed.end(), clip.begin(), clip.end());
  fed.resize(fed.size() + 16000, 0);  // more than asked: the tool stops at its length
  test::FifoWriter microphone(test::microphoneFifo());
  microphone.write(fed);
  while (std::fgets(line, sizeof line, child) != nullptr) {
  }
  const int status = ::pclose(child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(std::filesystem::status(out).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  const auto recorded = wavSamples(out);
  ASSERT_GE(recorded.size(), clip.size() + 3200);
  const std::size_t at = test::alignment(recorded, clip);
  std::size_t differing = 0;
  for (std::size_t i = 0; i < clip.size(); ++i) differing += recorded[at + i] != clip[i];
  EXPECT_EQ(differing, 0u);
}

}  // namespace
}  // namespace parlix
