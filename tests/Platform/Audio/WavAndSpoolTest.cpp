// The WAV header the system writes, and the unnamed, private spool file.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Audio/AudioError.h"
#include "Platform/Audio/PcmSpoolFile.h"
#include "Platform/Audio/WavFile.h"

namespace parlix::platform {
namespace {

uint32_t u32(const std::vector<uint8_t>& b, std::size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t u16(const std::vector<uint8_t>& b, std::size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
std::string tag(const std::vector<uint8_t>& b, std::size_t at) {
  return std::string(b.begin() + at, b.begin() + at + 4);
}

TEST(WavFileTest, ThreeSecondsOfSpeechFormatHaveTheCanonicalHeader) {
  std::vector<uint8_t> pcm(96000);
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = uint8_t(i * 7);
  const auto wav = WavFile::make(pcm, 1, 16000.9);
  ASSERT_EQ(wav.size(), 96044u);
  EXPECT_EQ(tag(wav, 0), "RIFF");
  EXPECT_EQ(u32(wav, 4), 96036u);
  EXPECT_EQ(tag(wav, 8), "WAVE");
  EXPECT_EQ(tag(wav, 12), "fmt ");
  EXPECT_EQ(u32(wav, 16), 16u);
  EXPECT_EQ(u16(wav, 20), 1);
  EXPECT_EQ(u16(wav, 22), 1);
  EXPECT_EQ(u32(wav, 24), 16000u);  // truncated
  EXPECT_EQ(u32(wav, 28), 32000u);
  EXPECT_EQ(u16(wav, 32), 2);
  EXPECT_EQ(u16(wav, 34), 16);
  EXPECT_EQ(tag(wav, 36), "data");
  EXPECT_EQ(u32(wav, 40), 96000u);
  EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), wav.begin() + 44));
}

TEST(WavFileTest, EmptyAndOddDataGetNoPaddingAndOversizedFieldsAreRefused) {
  const auto empty = WavFile::make({}, 1, 16000);
  EXPECT_EQ(empty.size(), 44u);
  EXPECT_EQ(u32(empty, 4), 36u);
  EXPECT_EQ(u32(empty, 40), 0u);
  const std::vector<uint8_t> odd{1, 2, 3};
  EXPECT_EQ(WavFile::make(odd, 1, 16000).size(), 47u);
  EXPECT_THROW(WavFile::make(odd, 70000, 16000), AudioError);
  EXPECT_THROW(WavFile::make(odd, 2, 5e9), AudioError);
  EXPECT_THROW(WavFile::make(odd, 60000, 48000), AudioError);  // byte rate beyond 32 bits
}

TEST(PcmSpoolFileTest, KeepsEveryAppendInOrderInAPrivateFileWithoutAName) {
  const auto dir = std::filesystem::temp_directory_path() / "spool-test";
  std::filesystem::create_directories(dir);
  PcmSpoolFile spool(dir);
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  struct stat st {};
  ASSERT_EQ(::fstat(spool.descriptor(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_nlink, 0u);

  EXPECT_TRUE(spool.readAll().empty());
  const std::vector<uint8_t> a{1, 2, 3}, b{4, 5};
  spool.append(a);
  spool.append(b);
  EXPECT_EQ(spool.byteCount(), 5);
  EXPECT_EQ(spool.readAll().toVector(), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(spool.readCopy().toVector(), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
}

TEST(PcmSpoolFileTest, AFailedWriteLeavesTheCountAndTheLaterWritesInPlace) {
  ::signal(SIGXFSZ, SIG_IGN);
  PcmSpoolFile spool;
  spool.append(std::vector<uint8_t>(100, 1));
  rlimit limit{150, 150};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  EXPECT_THROW(spool.append(std::vector<uint8_t>(100, 2)), AudioError);
  EXPECT_EQ(spool.byteCount(), 100);
  spool.append(std::vector<uint8_t>(40, 3));
  const auto all = spool.readAll().toVector();
  ASSERT_EQ(all.size(), 140u);
  EXPECT_EQ(all[99], 1);
  EXPECT_EQ(all[100], 3);
}

}  // namespace
}  // namespace parlix::platform
