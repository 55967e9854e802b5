// What every stored record shares: how dates are coded, how fields compare, and how
// numbers JSON cannot hold are kept out of an encoding.
//
// Dates follow the date coding of the thread's current scope. The default is ISO 8601
// with whole seconds (CodableHelpers); a reader or writer that needs another form opens
// a scope around its call:
//   DateCodingScope scope(DateCoding::secondsSince1970);
//   nlohmann::json j = record;
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace parlix {

using Date = std::chrono::system_clock::time_point;

enum class DateCoding {
  iso8601,           // "2025-03-01T08:30:00Z", whole seconds
  secondsSince1970,  // JSON number, fraction kept
  secondsSince2001,  // JSON number, fraction kept (seconds since 2001-01-01T00:00:00Z)
  nanosecondsSince1970,  // JSON integer, the exact instant (for copies kept inside one process)
};

// Sets the date coding of this thread for its lifetime; scopes nest.
class DateCodingScope {
 public:
  explicit DateCodingScope(DateCoding coding);
  ~DateCodingScope();
  DateCodingScope(const DateCodingScope&) = delete;
  DateCodingScope& operator=(const DateCodingScope&) = delete;

  static DateCoding current();

 private:
  DateCoding previous_;
};

// Seconds since 1970 as stored in databases and JSON numbers. Reading rounds to whole
// microseconds, so a date that went through a double once reads back as the same
// instant every later time; values beyond what a Date holds are clamped to its range,
// and a value that is not a number reads as 1970.
double secondsSince1970(Date date);
Date dateFromSecondsSince1970(double seconds);
// The earliest instant a Date holds; stands for "long ago" wherever a date is missing.
Date distantPastDate();

nlohmann::json dateToJson(Date date);
// Throws SharedError::decodingFailed for a value of the wrong form.
Date dateFromJson(const nlohmann::json& value);
Date requiredDate(const nlohmann::json& j, const char* key);
std::optional<Date> optionalDate(const nlohmann::json& j, const char* key);
void putOptionalDate(nlohmann::json& j, const char* key, const std::optional<Date>& date);

// An optional 64-bit float is written only when present and finite: a value JSON cannot
// hold would otherwise come back as null, or make the whole record unreadable.
void putFiniteOptional(nlohmann::json& j, const char* key, const std::optional<double>& value);
// Replaces every number JSON cannot hold (not a number, infinite) anywhere in `j` by 0.
void replaceNonFiniteNumbers(nlohmann::json& j);
// True when `j` holds such a number anywhere.
bool containsNonFiniteNumber(const nlohmann::json& j);

// Field-by-field equality with the record conventions: texts are equal when canonically
// equivalent, lists compare element by element, maps by canonically equal keys and values.
namespace record_equality {

bool fieldEquals(const std::string& a, const std::string& b);
bool fieldEquals(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b);
template <class T>
bool fieldEquals(const T& a, const T& b);
template <class T>
bool fieldEquals(const std::optional<T>& a, const std::optional<T>& b);
template <class T>
bool fieldEquals(const std::vector<T>& a, const std::vector<T>& b);

template <class T>
bool fieldEquals(const T& a, const T& b) {
  return a == b;
}

template <class T>
bool fieldEquals(const std::optional<T>& a, const std::optional<T>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || fieldEquals(*a, *b);
}

template <class T>
bool fieldEquals(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!fieldEquals(a[i], b[i])) return false;
  }
  return true;
}

}  // namespace record_equality

}  // namespace parlix
