// Model folders made on disk by the tests: files of a given size (sparse, so gigabytes
// cost nothing), safetensors files with a real header, hub-cache and LM Studio layouts.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace parlix::test {

namespace fs = std::filesystem;

inline void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file of exactly `bytes` bytes, holes included.
inline void writeSized(const fs::path& path, int64_t bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).close();
  fs::resize_file(path, static_cast<uintmax_t>(bytes));
}

// A safetensors file whose one tensor holds dataBytes bytes; `fileBytes` cuts or pads the
// file (default: exactly what the header declares).
inline int64_t writeSafetensors(const fs::path& path, int64_t dataBytes, int64_t fileBytes = -1) {
  std::string header = R"({"w":{"dtype":"U8","shape":[)" + std::to_string(dataBytes) + R"(],"data_offsets":[0,)" +
                       std::to_string(dataBytes) + "]}}";
  while (header.size() % 8) header += ' ';
  std::string prefix(8, '\0');
  for (int i = 0; i < 8; ++i) prefix[i] = static_cast<char>((header.size() >> (8 * i)) & 0xFF);
  writeText(path, prefix + header);
  const int64_t whole = static_cast<int64_t>(8 + header.size()) + dataBytes;
  fs::resize_file(path, static_cast<uintmax_t>(fileBytes < 0 ? whole : fileBytes));
  return whole;
}

// A small loadable-looking model folder: config.json with the type, a tokenizer and one
// whole weight file.
inline void writeModelFolder(const fs::path& folder, const std::string& modelType = "qwen3", int64_t weightBytes = 64) {
  writeText(folder / "config.json", R"({"model_type":")" + modelType + R"("})");
  writeText(folder / "tokenizer.json", "{}");
  writeSafetensors(folder / "model.safetensors", weightBytes);
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

inline fs::path home() { return fs::path(std::getenv("HOME")); }

}  // namespace parlix::test
