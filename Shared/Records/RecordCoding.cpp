// Date coding scopes, non-finite number handling and record field equality.
#include "Shared/Records/RecordCoding.h"

#include <cmath>

#include "Shared/Foundation/CodableHelpers.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

thread_local DateCoding tCurrentCoding = DateCoding::iso8601;

constexpr double kSeconds1970To2001 = 978307200.0;

}  // namespace

double secondsSince1970(Date date) {
  // Whole seconds and the fraction apart: a count of nanoseconds is too long for a double.
  const auto whole = std::chrono::floor<std::chrono::seconds>(date.time_since_epoch());
  const auto fraction = std::chrono::duration_cast<std::chrono::nanoseconds>(date.time_since_epoch() - whole);
  return static_cast<double>(whole.count()) + static_cast<double>(fraction.count()) / 1e9;
}

Date dateFromSecondsSince1970(double seconds) {
  using std::chrono::microseconds;
  if (std::isnan(seconds)) return Date{};
  constexpr double kLimit = 9.2e9;  // inside the ±292 years a nanosecond clock holds
  if (seconds >= kLimit) return std::chrono::floor<microseconds>(Date::max());
  if (seconds <= -kLimit) return std::chrono::ceil<microseconds>(Date::min());
  const double whole = std::floor(seconds);
  const auto micros = static_cast<int64_t>(whole) * 1'000'000 + std::llround((seconds - whole) * 1e6);
  return Date(microseconds(micros));
}

Date distantPastDate() { return std::chrono::ceil<std::chrono::microseconds>(Date::min()); }

DateCodingScope::DateCodingScope(DateCoding coding) : previous_(tCurrentCoding) { tCurrentCoding = coding; }
DateCodingScope::~DateCodingScope() { tCurrentCoding = previous_; }
DateCoding DateCodingScope::current() { return tCurrentCoding; }

nlohmann::json dateToJson(Date date) {
  switch (tCurrentCoding) {
    case DateCoding::iso8601: return CodableHelpers::iso8601(date);
    case DateCoding::secondsSince1970: return secondsSince1970(date);
    case DateCoding::secondsSince2001: return secondsSince1970(date) - kSeconds1970To2001;
    case DateCoding::nanosecondsSince1970:
      return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(date.time_since_epoch()).count());
  }
  return CodableHelpers::iso8601(date);
}

Date dateFromJson(const nlohmann::json& value) {
  if (tCurrentCoding == DateCoding::iso8601) return CodableHelpers::dateFromJson(value);
  if (tCurrentCoding == DateCoding::nanosecondsSince1970) {
    if (!value.is_number_integer()) throw SharedError::decodingFailed("Date: expected whole nanoseconds");
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::nanoseconds(value.get<int64_t>())));
  }
  if (!value.is_number()) throw SharedError::decodingFailed("Date: expected a number of seconds");
  const double seconds = value.get<double>();
  if (!std::isfinite(seconds)) throw SharedError::decodingFailed("Date: not a finite number");
  return dateFromSecondsSince1970(tCurrentCoding == DateCoding::secondsSince2001 ? seconds + kSeconds1970To2001
                                                                                 : seconds);
}

Date requiredDate(const nlohmann::json& j, const char* key) {
  if (!j.is_object()) throw SharedError::decodingFailed("expected an object");
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) throw SharedError::decodingFailed(std::string("missing key \"") + key + "\"");
  try {
    return dateFromJson(*it);
  } catch (const SharedError& e) {
    throw SharedError::decodingFailed(std::string("key \"") + key + "\": " + e.message());
  }
}

std::optional<Date> optionalDate(const nlohmann::json& j, const char* key) {
  if (!j.is_object()) throw SharedError::decodingFailed("expected an object");
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  return requiredDate(j, key);
}

void putOptionalDate(nlohmann::json& j, const char* key, const std::optional<Date>& date) {
  if (date) j[key] = dateToJson(*date);
}

void putFiniteOptional(nlohmann::json& j, const char* key, const std::optional<double>& value) {
  if (value && std::isfinite(*value)) j[key] = *value;
}

void replaceNonFiniteNumbers(nlohmann::json& j) {
  if (j.is_number_float()) {
    if (!std::isfinite(j.get<double>())) j = 0.0;
  } else if (j.is_structured()) {
    for (auto& element : j) replaceNonFiniteNumbers(element);
  }
}

bool containsNonFiniteNumber(const nlohmann::json& j) {
  if (j.is_number_float()) return !std::isfinite(j.get<double>());
  if (j.is_structured()) {
    for (const auto& element : j) {
      if (containsNonFiniteNumber(element)) return true;
    }
  }
  return false;
}

namespace record_equality {

bool fieldEquals(const std::string& a, const std::string& b) { return UnicodeText::canonicallyEqual(a, b); }

bool fieldEquals(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
  if (a.size() != b.size()) return false;
  bool sameInOrder = true;
  for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
    if (ia->first != ib->first || !UnicodeText::canonicallyEqual(ia->second, ib->second)) {
      sameInOrder = false;
      break;
    }
  }
  if (sameInOrder) return true;
  // Keys that differ only in their normal form sort differently: compare normalised maps.
  auto normalized = [](const std::map<std::string, std::string>& m) {
    std::map<std::string, std::string> out;
    for (const auto& [key, value] : m) out[UnicodeText::nfc(key)] = UnicodeText::nfc(value);
    return out;
  };
  return normalized(a) == normalized(b);
}

}  // namespace record_equality

}  // namespace parlix
