// Helpers of the speech-model tests: the generated Qwen3-ASR folders and their references,
// and reading a runtime's event streams.
#pragma once

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Inference/Speech/SpeechEventStream.h"

namespace parlix::inference::test {

inline std::filesystem::path asrFixture(const std::string& name) {
  return std::filesystem::path(PARLIX_INFERENCE_FIXTURES) / name;
}

inline std::vector<float> readFloats(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<float> out(bytes.size() / sizeof(float));
  std::copy(bytes.begin(), bytes.begin() + std::ptrdiff_t(out.size() * sizeof(float)), reinterpret_cast<char*>(out.data()));
  return out;
}

inline nlohmann::json readJson(const std::filesystem::path& file) { return nlohmann::json::parse(std::ifstream(file)); }

// The largest |a − b| relative to the largest |b|.
inline double relativeError(const float* a, const std::vector<float>& b, size_t first, size_t count) {
  double worst = 0, scale = 1e-12;
  for (size_t i = 0; i < count; ++i) {
    worst = std::max(worst, double(std::fabs(a[i] - b[first + i])));
    scale = std::max(scale, double(std::fabs(b[first + i])));
  }
  return worst / scale;
}

// Every event of the stream until it ends, read on ex.
template <class T>
std::vector<T> drain(asio::any_io_executor ex, std::shared_ptr<SpeechEventStream<T>> stream) {
  auto read = [](std::shared_ptr<SpeechEventStream<T>> stream) -> awaitable<std::vector<T>> {
    std::vector<T> out;
    while (auto event = co_await stream->next()) out.push_back(std::move(*event));
    co_return out;
  };
  return asio::co_spawn(ex, read(std::move(stream)), asio::use_future).get();
}

inline double largestDifference(const std::vector<float>& a, const std::vector<float>& b) {
  double worst = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, double(std::fabs(a[i] - b[i])));
  return worst;
}

}  // namespace parlix::inference::test
