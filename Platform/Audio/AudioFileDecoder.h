// Reads a recorded audio file of any common format (WAV in its plain, extensible or
// streamed forms, FLAC, MP3, Ogg Vorbis or Opus, M4A/AAC, ...) as 16-bit mono PCM at the
// rate speech recognition takes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace parlix::platform {

class AudioFileError : public std::runtime_error {
 public:
  enum class Code {
    notFound,         // no such file
    notAFile,         // a directory or another kind of file
    unreadable,       // no permission, or a read failed
    notAudio,         // no container format recognised the bytes
    noAudioStream,    // a media file without sound
    decodingFailed,   // the sound could not be decoded
    tooLong,          // longer than the caller allows
  };
  AudioFileError(Code code, std::string message) : std::runtime_error(std::move(message)), code_(code) {}
  Code code() const { return code_; }

 private:
  Code code_;
};

struct DecodedAudio {
  std::vector<std::int16_t> samples;  // mono, at `sampleRate`
  int sampleRate = 16000;
  std::string formatName;  // the container, as FFmpeg names it ("wav", "mp3", "mov,mp4,m4a,...")
  double seconds() const { return static_cast<double>(samples.size()) / sampleRate; }
};

// Stateless. Any thread. Decoding reads only the bytes given: a file that names other
// files or addresses (playlists, concatenation lists) is refused, never followed.
class AudioFileDecoder {
 public:
  struct Options {
    int sampleRate = 16000;
    std::chrono::seconds maxDuration = std::chrono::hours(3);
    // An audio stream that holds no sound at all gives no samples instead of an error.
    bool acceptEmpty = false;
  };

  // Throws AudioFileError; the message names the file and says what is wrong with it.
  static DecodedAudio decodeFile(const std::filesystem::path& file, Options options);
  static DecodedAudio decodeFile(const std::filesystem::path& file) { return decodeFile(file, Options{}); }
  // The same from bytes in memory.
  static DecodedAudio decodeBytes(std::span<const std::uint8_t> bytes, Options options);
};

}  // namespace parlix::platform
