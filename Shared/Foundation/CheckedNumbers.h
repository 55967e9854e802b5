// Checked conversions of numbers that come from outside (providers, peers, files) into
// the 64-bit integers the code computes with: NaN, infinities and values that do not fit
// give nullopt instead of undefined behaviour.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include <nlohmann/json_fwd.hpp>

namespace parlix {

// Stateless; any thread.
struct CheckedNumbers {
  // The double as an int64 when it is finite, whole and inside the int64 range.
  static std::optional<int64_t> exactInt64(double value) {
    // 2^63 is exactly representable; every double below it converts without overflow.
    constexpr double kLimit = 9223372036854775808.0;
    if (!std::isfinite(value) || value < -kLimit || value >= kLimit || std::trunc(value) != value) {
      return std::nullopt;
    }
    return static_cast<int64_t>(value);
  }

  // Seconds to whole milliseconds, halves away from zero.
  static std::optional<int64_t> millisecondsFromSeconds(double seconds) {
    const double ms = seconds * 1000.0;
    if (!std::isfinite(ms)) return std::nullopt;
    return exactInt64(std::round(ms));
  }

  static std::optional<int64_t> add(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
    return sum;
  }

  static std::optional<int64_t> subtract(int64_t a, int64_t b) {
    int64_t difference = 0;
    if (__builtin_sub_overflow(a, b, &difference)) return std::nullopt;
    return difference;
  }

  // A JSON number as an int64: an integer in range, or a whole floating-point value in
  // range (12.0 reads as 12). Fractions, out-of-range values and non-numbers give nullopt.
  static std::optional<int64_t> int64FromJson(const nlohmann::json& value);
};

}  // namespace parlix
