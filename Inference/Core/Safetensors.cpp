// Bounds-checked safetensors header parsing and shard resolution.
#include "Inference/Core/Safetensors.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "Inference/Core/InferenceError.h"

namespace parlix::inference {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A header larger than this is not a weight file (real ones are a few hundred KiB).
constexpr uint64_t kMaxHeaderBytes = 100ull << 20;
constexpr int64_t kMaxElements = int64_t(1) << 48;

[[noreturn]] void fail(const fs::path& path, const std::string& why) {
  throw InferenceError("invalid safetensors file " + path.filename().string() + ": " + why);
}

}  // namespace

int64_t TensorView::elementCount() const {
  int64_t n = 1;
  for (int64_t d : shape) n *= d;
  return n;
}

SafetensorsFile::SafetensorsFile(const fs::path& path) : file_(path) {
  const auto bytes = file_.bytes();
  if (bytes.size() < 8) fail(path, "shorter than its 8-byte header length");
  uint64_t headerLen = 0;
  for (int i = 7; i >= 0; --i) headerLen = (headerLen << 8) | uint8_t(bytes[size_t(i)]);
  if (headerLen > bytes.size() - 8) fail(path, "header length exceeds the file size");
  if (headerLen > kMaxHeaderBytes) fail(path, "header length is implausibly large");
  const auto* headerBegin = reinterpret_cast<const char*>(bytes.data() + 8);
  json header = json::parse(headerBegin, headerBegin + headerLen, nullptr, false);
  if (header.is_discarded()) fail(path, "header is not valid JSON");
  if (!header.is_object()) fail(path, "header is not a JSON object");

  const size_t dataStart = 8 + size_t(headerLen);
  const uint64_t dataSize = bytes.size() - dataStart;
  std::vector<std::pair<uint64_t, uint64_t>> ranges;

  for (const auto& [name, entry] : header.items()) {
    if (name == "__metadata__") {
      if (!entry.is_object()) fail(path, "__metadata__ is not an object");
      for (const auto& [key, value] : entry.items()) {
        if (!value.is_string()) fail(path, "__metadata__ value of " + key + " is not a string");
        metadata_[key] = value.get<std::string>();
      }
      continue;
    }
    const std::string where = "tensor " + name + ": ";
    if (!entry.is_object()) fail(path, where + "entry is not an object");
    const auto dtypeIt = entry.find("dtype");
    if (dtypeIt == entry.end() || !dtypeIt->is_string()) fail(path, where + "dtype missing");
    const auto dtype = dtypeFromSafetensors(dtypeIt->get<std::string>());
    if (!dtype) fail(path, where + "unknown dtype " + dtypeIt->get<std::string>());
    const auto shapeIt = entry.find("shape");
    if (shapeIt == entry.end() || !shapeIt->is_array()) fail(path, where + "shape missing");
    TensorView view;
    view.name = name;
    view.dtype = *dtype;
    int64_t count = 1;
    for (const auto& dim : *shapeIt) {
      if (!dim.is_number_integer() || dim.get<int64_t>() < 0) fail(path, where + "shape has a bad dimension");
      const int64_t d = dim.get<int64_t>();
      if (d != 0 && count > kMaxElements / d) fail(path, where + "shape is too large");
      count *= d;
    }
    view.shape = shapeIt->get<std::vector<int64_t>>();
    const auto offsetsIt = entry.find("data_offsets");
    if (offsetsIt == entry.end() || !offsetsIt->is_array() || offsetsIt->size() != 2 ||
        !(*offsetsIt)[0].is_number_unsigned() || !(*offsetsIt)[1].is_number_unsigned())
      fail(path, where + "data_offsets must be two non-negative integers");
    const uint64_t begin = (*offsetsIt)[0].get<uint64_t>();
    const uint64_t end = (*offsetsIt)[1].get<uint64_t>();
    if (begin > end || end > dataSize) fail(path, where + "data_offsets lie outside the file");
    if (end - begin != uint64_t(count) * uint64_t(dtypeSize(*dtype)))
      fail(path, where + "byte size does not match dtype and shape");
    ranges.emplace_back(begin, end);
    view.bytes = bytes.subspan(dataStart + begin, end - begin);
    if (reinterpret_cast<uintptr_t>(view.bytes.data()) % uintptr_t(dtypeSize(*dtype)) != 0) {
      // The header length put this tensor off its element alignment: read it from a copy.
      auto copy = std::make_unique<std::byte[]>(view.bytes.size());
      std::memcpy(copy.get(), view.bytes.data(), view.bytes.size());
      view.bytes = {copy.get(), view.bytes.size()};
      alignedCopies_.push_back(std::move(copy));
    }
    tensors_.emplace(name, std::move(view));
  }
  std::sort(ranges.begin(), ranges.end());
  for (size_t i = 1; i < ranges.size(); ++i)
    if (ranges[i].first < ranges[i - 1].second) fail(path, "tensor data ranges overlap");
}

const TensorView* SafetensorsFile::find(std::string_view name) const {
  const auto it = tensors_.find(name);
  return it == tensors_.end() ? nullptr : &it->second;
}

WeightStore WeightStore::open(const fs::path& directory) {
  WeightStore store;
  const fs::path indexPath = directory / "model.safetensors.index.json";
  std::error_code ec;
  if (fs::exists(indexPath, ec)) {
    std::ifstream in(indexPath);
    std::stringstream text;
    text << in.rdbuf();
    json index = json::parse(text.str(), nullptr, false);
    if (index.is_discarded() || !index.is_object() || !index.contains("weight_map") ||
        !index["weight_map"].is_object())
      throw InferenceError("invalid model.safetensors.index.json: no weight_map object");
    std::map<std::string, std::vector<std::string>> byShard;
    for (const auto& [name, shard] : index["weight_map"].items()) {
      if (!shard.is_string()) throw InferenceError("invalid model.safetensors.index.json: shard of " + name + " is not a string");
      const std::string file = shard.get<std::string>();
      // Shard names come from the file: keep them to plain names inside the folder.
      if (file.empty() || file.find('/') != std::string::npos || file == "." || file == ".." ||
          !file.ends_with(".safetensors"))
        throw InferenceError("invalid model.safetensors.index.json: bad shard name " + file);
      byShard[file].push_back(name);
    }
    for (const auto& [file, names] : byShard) {
      auto shard = std::make_unique<SafetensorsFile>(directory / file);
      for (const auto& name : names)
        if (!shard->find(name))
          throw InferenceError("tensor " + name + " listed in the index is missing from " + file);
      store.add(std::move(shard));
    }
    return store;
  }
  if (fs::exists(directory / "model.safetensors", ec)) {
    store.add(std::make_unique<SafetensorsFile>(directory / "model.safetensors"));
    return store;
  }
  std::set<fs::path> files;
  for (const auto& entry : fs::directory_iterator(directory, ec))
    if (entry.path().extension() == ".safetensors") files.insert(entry.path());
  if (files.empty()) throw InferenceError("no .safetensors weights in " + directory.filename().string());
  for (const auto& file : files) store.add(std::make_unique<SafetensorsFile>(file));
  return store;
}

WeightStore WeightStore::openFile(const fs::path& file) {
  WeightStore store;
  store.add(std::make_unique<SafetensorsFile>(file));
  return store;
}

void WeightStore::add(std::unique_ptr<SafetensorsFile> file) {
  for (const auto& [name, view] : file->tensors())
    if (!index_.emplace(name, &view).second)
      throw InferenceError("tensor " + name + " appears in more than one weight file");
  files_.push_back(std::move(file));
}

const TensorView* WeightStore::find(std::string_view name) const {
  const auto it = index_.find(name);
  return it == index_.end() ? nullptr : it->second;
}

const TensorView& WeightStore::require(std::string_view name) const {
  const TensorView* view = find(name);
  if (!view) throw InferenceError("missing tensor " + std::string(name));
  return *view;
}

}  // namespace parlix::inference
