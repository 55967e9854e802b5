// Reader of safetensors weight files: one file, or a folder of shards with an index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Inference/Core/DType.h"
#include "Inference/Core/MappedFile.h"

namespace parlix::inference {

// One stored tensor: its type, shape and bytes inside a mapped file (or an aligned copy
// when the file placed it at an address its element type cannot be read from).
struct TensorView {
  std::string name;
  DType dtype = DType::f32;
  std::vector<int64_t> shape;
  std::span<const std::byte> bytes;

  int64_t elementCount() const;
  template <class T>
  const T* data() const { return reinterpret_cast<const T*>(bytes.data()); }
};

// One .safetensors file, mapped read-only. Every header field is checked against the file
// size before any tensor is handed out, so a damaged or hostile file gives an
// InferenceError naming the file and the fault. Immutable after construction; any thread.
class SafetensorsFile {
 public:
  explicit SafetensorsFile(const std::filesystem::path& path);

  const TensorView* find(std::string_view name) const;
  const std::map<std::string, TensorView, std::less<>>& tensors() const { return tensors_; }
  const std::map<std::string, std::string, std::less<>>& metadata() const { return metadata_; }
  const std::filesystem::path& path() const { return file_.path(); }

 private:
  MappedFile file_;
  std::map<std::string, TensorView, std::less<>> tensors_;
  std::map<std::string, std::string, std::less<>> metadata_;
  std::vector<std::unique_ptr<std::byte[]>> alignedCopies_;
};

// All weights of a model folder: the shards named by model.safetensors.index.json, else
// model.safetensors, else every *.safetensors file in the folder. Immutable; any thread.
class WeightStore {
 public:
  // Throws InferenceError for a missing or invalid index, shard or tensor.
  static WeightStore open(const std::filesystem::path& directory);
  // A single file as a store.
  static WeightStore openFile(const std::filesystem::path& file);

  const TensorView* find(std::string_view name) const;
  // Throws InferenceError "missing tensor <name>".
  const TensorView& require(std::string_view name) const;
  const std::map<std::string, const TensorView*, std::less<>>& tensors() const { return index_; }

 private:
  void add(std::unique_ptr<SafetensorsFile> file);

  std::vector<std::unique_ptr<SafetensorsFile>> files_;
  std::map<std::string, const TensorView*, std::less<>> index_;
};

}  // namespace parlix::inference
