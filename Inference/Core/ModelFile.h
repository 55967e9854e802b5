// Reading the small text files of a model folder (configs, tokenizer settings).
#pragma once

#include <filesystem>
#include <string>

namespace parlix::inference {

// The whole of directory/name. Throws InferenceError "no <name> in <folder>" when it
// cannot be read.
std::string readModelFile(const std::filesystem::path& directory, const std::string& name);

}  // namespace parlix::inference
