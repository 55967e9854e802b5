// The key/value facts of a session's context as one short Simplified-Chinese sentence, and
// the Chinese name of a scenario's domain.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/ASR/ASRContextGeneralItem.h"
#include "Shared/Perception/Scenario.h"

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
  // "电子邮件", "即时通讯", "软件开发", "笔记", "会议", "翻译", "通用".
  static std::string_view domain(Scenario scenario);
};

}  // namespace parlix
