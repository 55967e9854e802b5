// Pieces of the maker's cloud protocol that several processes need: the signed message,
// request purposes, and the gateway's failure codes carried through error texts.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/Foundation/SharedError.h"

namespace parlix {

// Stateless. Any thread. The device key never passes through here: callers sign the
// message bytes with it elsewhere.
class ParlixCloudSigning {
 public:
  // method, path, timestamp and the lower-case hex SHA-256 of the body, joined by line
  // feeds (no final one), as UTF-8 bytes.
  static std::string signingMessage(std::string_view method, std::string_view path, std::string_view timestamp,
                                    std::span<const uint8_t> body);
  // The percent-encoded path of a URL plus "?query" when the query is not empty; the
  // percent-decoded path when the text cannot be split into URL parts.
  static std::string signingPath(std::string_view url);
  // An HTTP Date header ("Sun, 06 Nov 1994 08:49:37 GMT"); nullopt for anything else.
  static std::optional<std::chrono::system_clock::time_point> httpDate(std::string_view text);
  // "Parlix/<appVersion> (Linux <osVersion>)".
  static std::string userAgent(std::string_view appVersion, std::string_view osVersion);
  // The running program's user agent (its short version, else "0"; the kernel release).
  static std::string userAgent();
  // Base64 with '-' for '+', '_' for '/', and no padding.
  static std::string base64url(std::span<const uint8_t> bytes);
  static std::string sha256Hex(std::span<const uint8_t> bytes);
};

enum class ParlixCloudPurpose { meeting, minutes, background };

struct ParlixCloudPurposes {
  static constexpr std::string_view headerField = "X-Parlix-Purpose";
  static std::string_view rawValue(ParlixCloudPurpose purpose);
  static std::optional<ParlixCloudPurpose> fromRawValue(std::string_view raw);
};

enum class ParlixCloudFailure {
  insufficientCredit, deactivated, regionUnavailable, accountFrozen, rateLimited, dailyLimit, unavailable,
};

struct ParlixCloudFailures {
  static const std::vector<ParlixCloudFailure>& allCases();
  static std::string_view rawValue(ParlixCloudFailure failure);
  static std::optional<ParlixCloudFailure> fromRawValue(std::string_view raw);  // exact, case-sensitive
  // A known code wins; else 401 without a code → deactivated, 402 → insufficientCredit,
  // 429 → rateLimited, anything else → unavailable.
  static ParlixCloudFailure fromStatus(int status, std::optional<std::string_view> code);
  // The code of the first "[parlix_cloud:<code>]" marker in the error's description.
  static std::optional<ParlixCloudFailure> fromError(std::exception_ptr error);
  static std::optional<ParlixCloudFailure> fromDescription(std::string_view description);
  // "[parlix_cloud:<raw value>]"
  static std::string marker(ParlixCloudFailure failure);
  // SharedError::asrRecognitionFailed("Parlix Cloud " + marker)
  static SharedError asrError(ParlixCloudFailure failure);
};

}  // namespace parlix
