// The executor and the one HTTP client that the app's language-model requests share, so
// that a prewarmed connection serves the run that follows.
#pragma once

#include <memory>

#include "Platform/Net/HttpClient.h"
#include "Shared/Foundation/Asio.h"

namespace parlix {

// The app installs the executor once, before the first use of the shared runner or
// provider service. Any thread.
class AIProviderNetwork {
 public:
  static void install(asio::any_io_executor executor);
  // Throws std::logic_error when nothing was installed.
  static asio::any_io_executor executor();
  // Made on first use on the installed executor; lives for the process.
  static std::shared_ptr<platform::HttpClient> httpClient();
};

}  // namespace parlix
