// Golden-file comparison for the JSON tests: files hold the two-space indented encoding
// followed by a line feed, so they stay readable and compare byte for byte.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace parlix::test {

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing golden file " << path;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string goldenText(const nlohmann::json& value) { return value.dump(2) + "\n"; }

// On a mismatch the actual text is printed whole, ready to replace the file after review.
inline void expectGolden(const nlohmann::json& actual, const std::string& path) {
  const std::string expected = readFile(path);
  const std::string text = goldenText(actual);
  EXPECT_EQ(text, expected) << "actual content for " << path << ":\n" << text;
}

}  // namespace parlix::test
