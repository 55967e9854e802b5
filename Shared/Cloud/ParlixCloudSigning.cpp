// Signed-message construction, HTTP dates and failure codes of the maker's cloud.
#include "Shared/Cloud/ParlixCloudSigning.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <cctype>

#include <fmt/format.h>

#include "Platform/System/BundleInfo.h"
#include "Platform/System/ProcessInfo.h"
#include "Shared/Foundation/EnumTable.h"

namespace parlix {
namespace {

constexpr EnumTable<ParlixCloudPurpose, 3> kPurposes{{{
    {ParlixCloudPurpose::meeting, "meeting"},
    {ParlixCloudPurpose::minutes, "minutes"},
    {ParlixCloudPurpose::background, "background"},
}}};

constexpr EnumTable<ParlixCloudFailure, 7> kFailures{{{
    {ParlixCloudFailure::insufficientCredit, "insufficient_credit"},
    {ParlixCloudFailure::deactivated, "invalid_api_key"},
    {ParlixCloudFailure::regionUnavailable, "region_unavailable"},
    {ParlixCloudFailure::accountFrozen, "account_frozen"},
    {ParlixCloudFailure::rateLimited, "rate_limited"},
    {ParlixCloudFailure::dailyLimit, "daily_limit"},
    {ParlixCloudFailure::unavailable, "upstream_unavailable"},
}}};

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percentDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// Characters a URL may hold unescaped (RFC 3986 unreserved, reserved and '%').
bool isUrlCharacter(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(static_cast<char>(c)) != std::string_view::npos;
}

bool hasValidEscapes(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size()) return false;
    if (hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) return false;
    i += 2;
  }
  return true;
}

}  // namespace

std::string ParlixCloudSigning::sha256Hex(std::span<const uint8_t> bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  std::string hex;
  hex.reserve(64);
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

std::string ParlixCloudSigning::signingMessage(std::string_view method, std::string_view path,
                                               std::string_view timestamp, std::span<const uint8_t> body) {
  std::string message;
  message.append(method).append("\n").append(path).append("\n").append(timestamp).append("\n");
  message += sha256Hex(body);
  return message;
}

std::string ParlixCloudSigning::signingPath(std::string_view url) {
  std::string_view rest = url;
  const auto fragment = rest.find('#');
  if (fragment != std::string_view::npos) rest = rest.substr(0, fragment);
  const auto query = rest.find('?');
  std::string_view beforeQuery = rest.substr(0, query);
  std::string_view queryText = query == std::string_view::npos ? std::string_view() : rest.substr(query + 1);
  std::string_view path = beforeQuery;
  if (const auto scheme = beforeQuery.find("://"); scheme != std::string_view::npos) {
    const auto slash = beforeQuery.find('/', scheme + 3);
    path = slash == std::string_view::npos ? std::string_view() : beforeQuery.substr(slash);
  }
  bool splits = hasValidEscapes(url);
  for (unsigned char c : url) splits = splits && isUrlCharacter(c);
  if (!splits) return percentDecode(path).value_or(std::string(path));
  std::string signed_(path);
  if (!queryText.empty()) signed_.append("?").append(queryText);
  return signed_;
}

std::optional<std::chrono::system_clock::time_point> ParlixCloudSigning::httpDate(std::string_view s) {
  static constexpr std::array<std::string_view, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // "EEE, dd MMM yyyy HH:mm:ss zzz"
  if (s.size() < 29 || s[3] != ',' || s[4] != ' ' || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' || s[19] != ':' ||
      s[22] != ':' || s[25] != ' ')
    return std::nullopt;
  bool dayKnown = false;
  for (auto d : kDays) dayKnown = dayKnown || s.substr(0, 3) == d;
  if (!dayKnown) return std::nullopt;
  auto number = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  int month = 0;
  for (std::size_t m = 0; m < kMonths.size(); ++m) {
    if (s.substr(8, 3) == kMonths[m]) month = static_cast<int>(m) + 1;
  }
  const auto day = number(5, 2), year = number(12, 4), hour = number(17, 2), minute = number(20, 2),
             second = number(23, 2);
  const std::string_view zone = s.substr(26);
  if (!month || !day || !year || !hour || !minute || !second) return std::nullopt;
  if (zone != "GMT" && zone != "UTC") return std::nullopt;
  using namespace std::chrono;
  const year_month_day ymd{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(month)),
                           std::chrono::day(static_cast<unsigned>(*day))};
  if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  return time_point_cast<system_clock::duration>(sys_days(ymd) + hours(*hour) + minutes(*minute) +
                                                 std::chrono::seconds(*second));
}

std::string ParlixCloudSigning::userAgent(std::string_view appVersion, std::string_view osVersion) {
  return fmt::format("Parlix/{} (Linux {})", appVersion, osVersion);
}

std::string ParlixCloudSigning::userAgent() {
  const auto v = platform::ProcessInfo::operatingSystemVersion();
  return userAgent(platform::BundleInfo::main().shortVersion.value_or("0"),
                   fmt::format("{}.{}.{}", v.major, v.minor, v.patch));
}

std::string ParlixCloudSigning::base64url(std::span<const uint8_t> bytes) {
  std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  encoded.resize(static_cast<std::size_t>(n));
  std::string out;
  out.reserve(encoded.size());
  for (char c : encoded) {
    if (c == '+') out.push_back('-');
    else if (c == '/') out.push_back('_');
    else if (c != '=') out.push_back(c);
  }
  return out;
}

std::string_view ParlixCloudPurposes::rawValue(ParlixCloudPurpose p) { return kPurposes.raw(p); }
std::optional<ParlixCloudPurpose> ParlixCloudPurposes::fromRawValue(std::string_view raw) {
  return kPurposes.parse(raw);
}

const std::vector<ParlixCloudFailure>& ParlixCloudFailures::allCases() {
  static const std::vector<ParlixCloudFailure> all = [] {
    std::vector<ParlixCloudFailure> v;
    for (const auto& [f, name] : kFailures.entries) v.push_back(f);
    return v;
  }();
  return all;
}

std::string_view ParlixCloudFailures::rawValue(ParlixCloudFailure f) { return kFailures.raw(f); }
std::optional<ParlixCloudFailure> ParlixCloudFailures::fromRawValue(std::string_view raw) {
  return kFailures.parse(raw);
}

ParlixCloudFailure ParlixCloudFailures::fromStatus(int status, std::optional<std::string_view> code) {
  if (code) {
    if (auto known = fromRawValue(*code)) return *known;
  }
  if (status == 401 && !code) return ParlixCloudFailure::deactivated;
  if (status == 402) return ParlixCloudFailure::insufficientCredit;
  if (status == 429) return ParlixCloudFailure::rateLimited;
  return ParlixCloudFailure::unavailable;
}

std::optional<ParlixCloudFailure> ParlixCloudFailures::fromDescription(std::string_view text) {
  constexpr std::string_view kOpen = "[parlix_cloud:";
  const auto start = text.find(kOpen);
  if (start == std::string_view::npos) return std::nullopt;
  const auto codeStart = start + kOpen.size();
  const auto close = text.find(']', codeStart);
  if (close == std::string_view::npos) return std::nullopt;
  return fromRawValue(text.substr(codeStart, close - codeStart));
}

std::optional<ParlixCloudFailure> ParlixCloudFailures::fromError(std::exception_ptr error) {
  if (!error) return std::nullopt;
  return fromDescription(describe(error));
}

std::string ParlixCloudFailures::marker(ParlixCloudFailure f) {
  return "[parlix_cloud:" + std::string(rawValue(f)) + "]";
}

SharedError ParlixCloudFailures::asrError(ParlixCloudFailure f) {
  return SharedError::asrRecognitionFailed("Parlix Cloud " + marker(f));
}

}  // namespace parlix
