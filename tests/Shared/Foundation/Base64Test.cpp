// Strict standard Base64.
#include <gtest/gtest.h>

#include "Shared/Foundation/Base64.h"

namespace parlix {
namespace {

TEST(Base64Test, RoundTripsAndRejectsMalformedText) {
  const std::vector<uint8_t> bytes = {0x00, 0xFF, 0x10, 0x80, 0x7F};
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    const std::span<const uint8_t> part(bytes.data(), n);
    EXPECT_EQ(Base64::decode(Base64::encode(part)), std::vector<uint8_t>(part.begin(), part.end()));
  }
  EXPECT_EQ(Base64::encode(std::vector<uint8_t>{'h', 'i'}), "aGk=");
  for (const char* bad : {"aGk", "a=Gk", "aGk=aGk=", "aG!=", "aGl=", "====", "aGk= "}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Base64::decode(bad), std::nullopt);
  }
}

}  // namespace
}  // namespace parlix
