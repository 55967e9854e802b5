// Display texts of ModelSetupState.
#include "Shared/ASR/ModelSetupState.h"

namespace parlix {

std::string ModelSetupState::displayText() const {
  struct Text {
    std::string operator()(const Downloading& s) const { return s.phase; }
    std::string operator()(const Installing& s) const { return s.phase; }
    std::string operator()(const Failed& s) const { return "安装失败: " + s.message; }
    std::string operator()(const NotInstalled&) const { return "未安装"; }
    std::string operator()(const Checking&) const { return "检查中..."; }
    std::string operator()(const Ready&) const { return "已安装"; }
  };
  return std::visit(Text{}, value_);
}

}  // namespace parlix
