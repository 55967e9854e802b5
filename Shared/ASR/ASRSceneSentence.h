// The key/value facts of a session's context as one short Simplified-Chinese sentence.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/ASR/ASRContextGeneralItem.h"

namespace parlix {

// Stateless; any thread.
struct ASRSceneSentence {
  static constexpr std::size_t maxCharacters = 200;
  static constexpr std::array<std::string_view, 5> orderedKeys = {"application", "project", "task", "person",
                                                                  "domain"};

  // "当前应用：X；项目：Y。" from the first item of each ordered key (its key compared in
  // lower case) whose trimmed value is not empty; nullopt when no clause forms. Cut to
  // maxCharacters characters, which may drop the final full stop.
  static std::optional<std::string> render(const std::vector<ASRContextGeneralItem>& items);
};

}  // namespace parlix
