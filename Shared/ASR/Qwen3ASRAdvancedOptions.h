// The option of the local Qwen3-ASR engine: the language it is told to expect.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "Shared/ASR/OptionValues.h"

namespace parlix {

// A plain value; JSON {"language": ...}. An empty language counts as set.
struct Qwen3ASRAdvancedOptions {
  std::optional<std::string> language{};

  bool isEmpty() const { return !language; }
  bool operator==(const Qwen3ASRAdvancedOptions& other) const { return OptionValues::sameText(language, other.language); }
};

void to_json(nlohmann::json& j, const Qwen3ASRAdvancedOptions& o);
void from_json(const nlohmann::json& j, Qwen3ASRAdvancedOptions& o);

}  // namespace parlix
