// Where the platform recogniser engines get their recognisers: the system's, or a
// stand-in a test puts in its place.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Platform/Speech/SpeechRecognizer.h"

namespace parlix {

// A value; copies share the functions. Any thread.
struct SpeechRecognizerSource {
  std::function<platform::SpeechAuthorizationStatus()> authorizationStatus;
  // A recogniser for a locale identifier, or nullptr when the locale is not supported.
  std::function<std::shared_ptr<platform::SpeechRecognizer>(const std::string& locale)> makeRecognizer;

  static SpeechRecognizerSource system();
};

}  // namespace parlix
