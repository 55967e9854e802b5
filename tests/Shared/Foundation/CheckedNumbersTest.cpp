// Checked conversions of outside numbers into 64-bit integers.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Shared/Foundation/CheckedNumbers.h"

namespace parlix {
namespace {

TEST(CheckedNumbersTest, SecondsToMillisecondsDropsWhatDoesNotFit) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double seconds;
    std::optional<int64_t> ms;
  } kCases[] = {
      {1.5, 1500},        {0.0004, 0},           {0.0005, 1},          {-0.0005, -1},
      {std::nan(""), {}}, {inf, {}},             {-inf, {}},           {9.3e15, {}},
      {-9.3e15, {}},      {9.2e15, 9200000000000000000},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(CheckedNumbers::millisecondsFromSeconds(c.seconds), c.ms);
  }
}

TEST(CheckedNumbersTest, ArithmeticAndJsonNumbersStayInRange) {
  EXPECT_EQ(CheckedNumbers::add(INT64_MAX, 1), std::nullopt);
  EXPECT_EQ(CheckedNumbers::add(INT64_MAX - 1, 1), INT64_MAX);
  EXPECT_EQ(CheckedNumbers::subtract(INT64_MIN, 1), std::nullopt);
  EXPECT_EQ(CheckedNumbers::exactInt64(9223372036854775808.0), std::nullopt);
  EXPECT_EQ(CheckedNumbers::exactInt64(-9223372036854775808.0), INT64_MIN);
  using json = nlohmann::json;
  EXPECT_EQ(CheckedNumbers::int64FromJson(json::parse("12")), 12);
  EXPECT_EQ(CheckedNumbers::int64FromJson(json::parse("12.0")), 12);
  EXPECT_EQ(CheckedNumbers::int64FromJson(json::parse("12.5")), std::nullopt);
  EXPECT_EQ(CheckedNumbers::int64FromJson(json::parse("18446744073709551615")), std::nullopt);
  EXPECT_EQ(CheckedNumbers::int64FromJson(json::parse("1e300")), std::nullopt);
  EXPECT_EQ(CheckedNumbers::int64FromJson(json::parse("\"12\"")), std::nullopt);
}

}  // namespace
}  // namespace parlix
