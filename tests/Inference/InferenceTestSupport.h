// Helpers of the inference tests: fixture folders, scratch folders, file writing.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace parlix::inference::test {

inline std::filesystem::path fixture(std::string_view name) {
  return std::filesystem::path(PARLIX_INFERENCE_FIXTURES) / std::string(name);
}

// A fresh folder under the test's private home, removed with it.
inline std::filesystem::path scratchDir(std::string_view name) {
  const std::filesystem::path dir = std::filesystem::path(std::getenv("HOME")) / std::string(name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs fn and returns the InferenceError text it threw, or "" when it threw nothing.
template <class F>
std::string errorOf(F&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

}  // namespace parlix::inference::test
