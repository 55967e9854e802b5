// Reading a model folder's text files.
#include "Inference/Core/ModelFile.h"

#include <fstream>
#include <iterator>

#include "Inference/Core/InferenceError.h"

namespace parlix::inference {

std::string readModelFile(const std::filesystem::path& directory, const std::string& name) {
  std::ifstream in(directory / name, std::ios::binary);
  if (!in) throw InferenceError("no " + name + " in " + directory.filename().string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace parlix::inference
