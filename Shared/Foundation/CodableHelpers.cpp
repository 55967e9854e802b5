// ISO 8601 dates and type names for CodableHelpers.
#include "Shared/Foundation/CodableHelpers.h"

#include <cctype>
#include <ctime>

#include <fmt/format.h>

namespace parlix {

namespace type_name_detail {

std::string unqualified(std::string_view text) {
  std::string out;
  std::size_t segmentStart = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':' && i + 1 < text.size() && text[i + 1] == ':') {
      out.resize(segmentStart);  // drop the qualifier written so far
      ++i;
      continue;
    }
    out.push_back(c);
    const bool partOfName = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '{' || c == '}';
    if (!partOfName) segmentStart = out.size();
  }
  return out;
}

}  // namespace type_name_detail

std::string CodableHelpers::iso8601(std::chrono::system_clock::time_point date) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(date);
  const std::time_t t = std::chrono::system_clock::to_time_t(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::optional<std::chrono::system_clock::time_point> CodableHelpers::parseIso8601(std::string_view s) {
  // yyyy-MM-ddTHH:mm:ss followed by Z or ±hh:mm
  auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    if (at + n > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  auto sep = [&](std::size_t at, char c) { return at < s.size() && s[at] == c; };
  if (s.size() < 20) return std::nullopt;
  const auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
  const auto hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (!sep(4, '-') || !sep(7, '-') || !sep(10, 'T') || !sep(13, ':') || !sep(16, ':')) return std::nullopt;
  int offsetSeconds = 0;
  if (s.size() == 20 && s[19] == 'Z') {
  } else if (s.size() == 25 && (s[19] == '+' || s[19] == '-') && sep(22, ':')) {
    const auto oh = digits(20, 2), om = digits(23, 2);
    if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
    offsetSeconds = (*oh * 3600 + *om * 60) * (s[19] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  using namespace std::chrono;
  const year_month_day ymd{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                           std::chrono::day(static_cast<unsigned>(*day))};
  if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  const auto tp = sys_days(ymd) + hours(*hour) + minutes(*minute) + std::chrono::seconds(*second) -
                  std::chrono::seconds(offsetSeconds);
  return time_point_cast<system_clock::duration>(tp);
}

std::chrono::system_clock::time_point CodableHelpers::dateFromJson(const nlohmann::json& value) {
  if (!value.is_string()) throw SharedError::decodingFailed("Date: expected an ISO 8601 string");
  auto parsed = parseIso8601(value.get_ref<const std::string&>());
  if (!parsed) throw SharedError::decodingFailed("Date: not an ISO 8601 date: " + value.get<std::string>());
  return *parsed;
}

}  // namespace parlix
