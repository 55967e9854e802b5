// Incremental detokenisation with a one-token context.
#include "Inference/Tokenizer/Tokenizer.h"

namespace parlix::inference {
namespace {

int sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xe0) == 0xc0) return lead >= 0xc2 ? 2 : 0;
  if ((lead & 0xf0) == 0xe0) return 3;
  if ((lead & 0xf8) == 0xf0) return lead <= 0xf4 ? 4 : 0;
  return 0;
}

bool validContinuation(std::string_view s, size_t i, int len) {
  const auto lead = static_cast<unsigned char>(s[i]);
  for (int k = 1; k < len; ++k)
    if ((static_cast<unsigned char>(s[i + size_t(k)]) & 0xc0) != 0x80) return false;
  if (len == 3) {
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if (lead == 0xe0 && b1 < 0xa0) return false;   // overlong
    if (lead == 0xed && b1 >= 0xa0) return false;  // surrogate
  }
  if (len == 4) {
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if (lead == 0xf0 && b1 < 0x90) return false;
    if (lead == 0xf4 && b1 >= 0x90) return false;
  }
  return true;
}

}  // namespace

std::string sanitizeUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const int len = sequenceLength(static_cast<unsigned char>(s[i]));
    if (len > 0 && i + size_t(len) <= s.size() && validContinuation(s, i, len)) {
      out.append(s.substr(i, size_t(len)));
      i += size_t(len);
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

std::string TextStreamDecoder::pendingText(bool final) {
  std::string text = tokenizer_.decode(window_, skipSpecial_);
  size_t contextBytes = 0;
  if (hasContext_) contextBytes = tokenizer_.decode(std::span(window_.data(), 1), skipSpecial_).size();
  // decode() replaces unfinished bytes with U+FFFD; hold back a trailing one unless final.
  std::string_view tail = std::string_view(text).substr(std::min(text.size(), contextBytes));
  if (!final) {
    while (tail.size() >= 3 && tail.substr(tail.size() - 3) == "\xEF\xBF\xBD") tail.remove_suffix(3);
  }
  if (tail.size() <= emitted_) return {};
  std::string piece(tail.substr(emitted_));
  emitted_ = tail.size();
  return piece;
}

std::string TextStreamDecoder::push(int32_t id) {
  window_.push_back(id);
  std::string piece = pendingText(false);
  const std::string full = tokenizer_.decode(window_, skipSpecial_);
  if (full.size() < 3 || full.substr(full.size() - 3) != "\xEF\xBF\xBD") {
    // Everything so far is complete: keep only the last token as context.
    window_.erase(window_.begin(), window_.end() - 1);
    hasContext_ = true;
    emitted_ = 0;
  }
  return piece;
}

std::string TextStreamDecoder::finish() {
  std::string piece = pendingText(true);
  window_.clear();
  hasContext_ = false;
  emitted_ = 0;
  return piece;
}

}  // namespace parlix::inference
