// The HTTP status check of the cloud runner's replies and the classification of a failed
// reply into the shared error values callers understand.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Parlix/Settings/AIProvider.h"
#include "Platform/Net/NetTypes.h"
#include "Shared/Foundation/SharedError.h"

namespace parlix {

// Stateless; any thread.
struct ProviderHttpFailures {
  // The status of a 2xx reply. Throws "无效的 HTTP 响应" without an HTTP head; for the own
  // cloud a ParlixCloudError (status, "X-Parlix-Error") without reading the body; for
  // everyone else httpFailure().
  // `apiKey`, when given, never appears in what is logged or thrown, even where a
  // provider's message repeats it.
  static int checkReplyStatus(const platform::HttpResponseHead& head, const std::string& body, AIProvider provider,
                              const std::string& model, std::string_view apiKey = {});
  // Logs one "[AI-ENH] http_error" warning (the detail of a 401 or 403 body is never
  // logged) and returns the error: 429 rate limited, 403 failed with the status, 404 and
  // missing-model phrases model not available, 401 auth failed, 402 and quota phrases
  // quota exceeded, any other status failed with the status and the provider's message.
  static SharedError httpFailure(int statusCode, std::string_view body, AIProvider provider, const std::string& model,
                                 std::string_view apiKey = {});
  // The provider's own message from a JSON body ("error.message", else "message"), on one
  // line with single blanks, at most 500 characters.
  static std::optional<std::string> errorDetail(std::string_view body);
  static bool bodyMentionsMissingModel(std::string_view lowercasedBody);
  static bool bodyMentionsQuota(std::string_view lowercasedBody);
};

}  // namespace parlix
