// Engine and string lists as log lines print them.
#include "Tympan/Service/EngineListText.h"

namespace parlix {

std::string quotedListText(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"' + items[i] + '"';
  }
  return out + "]";
}

std::string engineListText(const std::vector<EngineType>& engines) {
  std::vector<std::string> raw;
  for (EngineType e : engines) raw.emplace_back(EngineTypes::rawValue(e));
  return quotedListText(raw);
}

std::string joinedEngineText(const std::vector<EngineType>& engines, const std::string& separator) {
  std::string out;
  for (std::size_t i = 0; i < engines.size(); ++i) {
    if (i > 0) out += separator;
    out += EngineTypes::rawValue(engines[i]);
  }
  return out;
}

}  // namespace parlix
