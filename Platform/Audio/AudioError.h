// The error of the audio stand-ins: the sound server, its devices and streams, codecs.
#pragma once

#include <stdexcept>
#include <string>

namespace parlix::platform {

// A value; what() is a sentence fit for a log line. status() is the sound server's or
// codec library's own error number when one caused the failure, else 0.
class AudioError : public std::runtime_error {
 public:
  enum class Code {
    serverUnavailable,  // no sound server answers, or it went away
    noSuchDevice,       // the named source or sink does not exist (any more)
    streamFailed,       // a stream could not be created, connected or kept running
    invalidFormat,      // a sample format, rate or channel count that cannot be used
    converterFailed,    // the resampler could not be made or failed midway
    codecFailed,        // encoding or decoding a compressed file failed
    fileFailed,         // a temporary or spool file could not be made, written or read
  };

  AudioError(Code code, const std::string& message, int status = 0)
      : std::runtime_error(message), code_(code), status_(status) {}
  Code code() const { return code_; }
  int status() const { return status_; }

 private:
  Code code_;
  int status_;
};

}  // namespace parlix::platform
