// The CJK test of whole texts.
#include "Shared/Text/ContainsCJK.h"

#include "Shared/Text/UnicodeText.h"

namespace parlix {

bool containsCJK(std::string_view text) {
  for (char32_t c : UnicodeText::scalars(text)) {
    if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
        (c >= 0xAC00 && c <= 0xD7AF)) {
      return true;
    }
  }
  return false;
}

}  // namespace parlix
