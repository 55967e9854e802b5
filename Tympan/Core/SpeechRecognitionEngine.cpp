// Default behaviour of SpeechRecognitionEngine.
#include "Tympan/Core/SpeechRecognitionEngine.h"

namespace parlix {

awaitable<void> SpeechRecognitionEngine::setResultCallback(ResultCallback) { co_return; }

}  // namespace parlix
