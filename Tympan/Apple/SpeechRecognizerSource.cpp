// The system's speech recognisers.
#include "Tympan/Apple/SpeechRecognizerSource.h"

namespace parlix {

SpeechRecognizerSource SpeechRecognizerSource::system() {
  return {&platform::SpeechRecognizer::authorizationStatus,
          [](const std::string& locale) { return platform::SpeechRecognizer::make(locale); }};
}

}  // namespace parlix
