// The error the speech recogniser and analyser report.
#pragma once

#include <stdexcept>
#include <string>

namespace parlix::platform {

// A value; what() is a sentence fit for a log line or an error reply.
class SpeechError : public std::runtime_error {
 public:
  enum class Code {
    unsupportedLocale,  // no model for the locale, and none can be had
    modelNotInstalled,  // a model exists for the locale but its package is not installed
    modelLoadFailed,    // the model files are there but the decoder could not use them
    invalidGrammar,     // a recognition grammar the decoder could not read
    decodingFailed,     // the decoder gave up in the middle of the audio
    invalidAudio,       // a buffer in a format the decoder does not take
    noSpeech,           // the audio ended without any recognised word
    invalidState,       // audio after its end, a second start, …
  };

  SpeechError(Code code, const std::string& message) : std::runtime_error(message), code_(code) {}
  Code code() const { return code_; }

 private:
  Code code_;
};

}  // namespace parlix::platform
